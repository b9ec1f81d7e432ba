// The binary encoding of stored documents.
//
// A serialized document is VInt(number of values) followed by, per value,
// the field number (u32 little-endian) and the value: a one-byte type code
// and its payload. Values nest (arrays, objects). The same encoding is the
// payload of every document in a store block, so a serialized document can
// be copied from one store to another without decoding it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/result.h"
#include "schema/field_type.h"
#include "schema/schema.h"
#include "schema/value.h"

namespace quarnel {

// Store format versions: version 1 kept dates in microseconds, version 2 (the
// one written) in nanoseconds.
inline constexpr uint32_t kStoreVersion1 = 1;
inline constexpr uint32_t kStoreVersion = 2;

// One value of one field of a stored document.
struct StoredFieldValue {
  Field field = 0;
  OwnedValue value;
  bool operator==(const StoredFieldValue&) const = default;
};

// A document as read back from the store: its stored values in the order
// they were written (a field may repeat).
using StoredDocument = std::vector<StoredFieldValue>;

// Type codes of the binary value encoding.
enum class StoredTypeCode : uint8_t {
  kText = 0,
  kU64 = 1,
  kI64 = 2,
  kFacet = 3,
  kBytes = 4,
  kDate = 5,
  kF64 = 6,
  kExtended = 7,
  kJsonObjectText = 8,  // older form, only read
  kBool = 9,
  kIpAddr = 10,
  kNull = 11,
  kArray = 12,
  kObject = 13,
};
inline constexpr uint8_t kExtendedPreTokenized = 0;

// Nesting beyond this depth is refused when writing and reported as corrupt
// when reading, so that decoding never recurses without bound.
inline constexpr size_t kMaxStoredValueDepth = 1000;

// The order-preserving unsigned mapping of a double (sign bit set: all bits
// inverted; otherwise only the sign bit flipped) and its inverse. Bit-exact
// for -0.0 and every NaN.
uint64_t F64ToOrderedU64(double v);
double OrderedU64ToF64(uint64_t v);

// Appends one value (type code and payload). Fails only on nesting deeper
// than kMaxStoredValueDepth (an invalid-argument error).
Status AppendStoredValue(const OwnedValue& value, std::vector<uint8_t>& out);

// Appends the serialized document made of the values of `values` whose field
// is stored in `schema`, in order. `values` is any range of elements with
// members `field` and `value` (StoredFieldValue) or of pairs (Field, OwnedValue).
template <typename Range>
Status SerializeStoredDocument(const Range& values, const Schema& schema,
                               std::vector<uint8_t>& out);

// Appends the serialized document of all of `values` (no schema filter).
Status SerializeDocument(std::span<const StoredFieldValue> values, std::vector<uint8_t>& out);

// Decodes a serialized document of a store of format `version` (dates of
// version 1 are microseconds and are read as nanoseconds). All decode
// problems are I/O errors of the call: unknown codes, bad booleans,
// truncation, bytes left over after the last value.
Result<StoredDocument> DeserializeDocument(std::span<const uint8_t> bytes,
                                           uint32_t version = kStoreVersion);

// The length in bytes of the serialized document at the start of `bytes`
// (both store versions share the layout), read without building values;
// nothing when `bytes` end inside it or it is not well formed. Lets a reader
// find a document in the decoded front of a block, before the block's own
// table of offsets at its end.
std::optional<size_t> SerializedDocumentLength(std::span<const uint8_t> bytes);

// Rewrites a serialized document of a version-1 store into the current
// encoding (dates scaled to nanoseconds); documents of the current version
// are appended unchanged.
Status TranscodeDocument(std::span<const uint8_t> bytes, uint32_t version,
                         std::vector<uint8_t>& out);

namespace store_internal {
// Elements with members `field` and `value` (StoredFieldValue and the like)
// or pairs (field, value).
template <typename T>
Field FieldOf(const T& fv) {
  if constexpr (requires { fv.field; }) {
    return fv.field;
  } else {
    return fv.first;
  }
}
template <typename T>
const OwnedValue& ValueOf(const T& fv) {
  if constexpr (requires { fv.value; }) {
    return fv.value;
  } else {
    return fv.second;
  }
}
inline bool IsStored(const Schema& schema, Field field) {
  return field < schema.num_fields() && schema.entry(field).type.is_stored();
}
void AppendVInt(uint64_t v, std::vector<uint8_t>& out);
void AppendFieldNumber(Field field, std::vector<uint8_t>& out);
}  // namespace store_internal

template <typename Range>
Status SerializeStoredDocument(const Range& values, const Schema& schema,
                               std::vector<uint8_t>& out) {
  using namespace store_internal;
  uint64_t count = 0;
  for (const auto& fv : values) count += IsStored(schema, FieldOf(fv)) ? 1 : 0;
  const size_t start = out.size();
  AppendVInt(count, out);
  for (const auto& fv : values) {
    if (!IsStored(schema, FieldOf(fv))) continue;
    AppendFieldNumber(FieldOf(fv), out);
    Status st = AppendStoredValue(ValueOf(fv), out);
    if (!st.ok()) {
      out.resize(start);
      return st;
    }
  }
  return OkStatus();
}

}  // namespace quarnel
