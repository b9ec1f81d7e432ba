// Term values: the bytes a value takes after the term header (or, in a JSON
// term, after the path), written so that byte-wise order is value order
// (layout in term.h). This is the one encoder of term values: Term's setters
// and JSON leaf appenders, and the segment writer (into its reusable key
// buffer) write through it, so the term a query builds for a value and the
// term indexed for it are the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "schema/datetime.h"
#include "schema/field_type.h"
#include "schema/ip_addr.h"
#include "schema/sortable.h"
#include "schema/value.h"
#include "schema/value_type.h"

namespace quarnel {

// The instant an indexed date term holds: whole seconds, toward zero,
// whatever the field's precision (its column keeps that precision).
inline DateTime DateTermInstant(DateTime v) { return v.truncate(DatePrecision::kSeconds); }

// Fixed-width values: the 8 big-endian bytes of their order-preserving
// mapping (sortable.h).
inline void AppendU64TermValue(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  out.insert(out.end(), b, b + 8);
}
inline void AppendI64TermValue(std::vector<uint8_t>& out, int64_t v) {
  AppendU64TermValue(out, I64ToSortable(v));
}
inline void AppendF64TermValue(std::vector<uint8_t>& out, double v) {
  AppendU64TermValue(out, F64ToSortable(v));
}
inline void AppendBoolTermValue(std::vector<uint8_t>& out, bool v) {
  AppendU64TermValue(out, BoolToSortable(v));
}
// The nanosecond count of DateTermInstant(v), as an I64.
inline void AppendDateTermValue(std::vector<uint8_t>& out, DateTime v) {
  AppendI64TermValue(out, DateTermInstant(v).timestamp_nanos());
}
// The 16 address bytes.
inline void AppendIpAddrTermValue(std::vector<uint8_t>& out, const Ipv6Addr& ip) {
  out.insert(out.end(), ip.octets.begin(), ip.octets.end());
}

// The value bytes of a value of a field indexed as one term per value (u64,
// i64, f64, bool, date, bytes, IP address). False, with nothing appended,
// when the value is not of `kind` or `kind` is not one of those.
bool AppendFieldTermValue(std::vector<uint8_t>& out, FieldKind kind, const OwnedValue& value);

// A JSON number leaf: an unsigned value up to 2^63 - 1 is written as an I64
// leaf, a larger one as a U64 leaf (type code, then value bytes).
void AppendJsonUnsignedLeaf(std::vector<uint8_t>& out, uint64_t v);

// A JSON leaf that is not text (u64, i64, f64, bool, date): its type code
// and value bytes. False, with nothing appended, for any other kind.
bool AppendJsonTermLeaf(std::vector<uint8_t>& out, const OwnedValue& leaf);

}  // namespace quarnel
