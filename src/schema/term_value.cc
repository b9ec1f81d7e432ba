/*
 * Appends typed values to a byte buffer in the form used for index terms. AppendFieldTermValue
 * encodes for a field of known kind and writes no type code. AppendJsonTermLeaf goes by the kind
 * the leaf itself has and puts the type code in front, sending unsigned numbers through
 * AppendJsonUnsignedLeaf. Both return false and leave the buffer as it was when they do not encode
 * the value.
 */
#include "schema/term_value.h"

#include <cstdint>

namespace quarnel {

bool AppendFieldTermValue(std::vector<uint8_t>& out, FieldKind kind, const OwnedValue& value) {
  switch (kind) {
    case FieldKind::kU64: {
      const uint64_t* x = value.u64_if();
      if (x != nullptr) AppendU64TermValue(out, *x);
      return x != nullptr;
    }
    case FieldKind::kI64: {
      const int64_t* x = value.i64_if();
      if (x != nullptr) AppendI64TermValue(out, *x);
      return x != nullptr;
    }
    case FieldKind::kF64: {
      const double* x = value.f64_if();
      if (x != nullptr) AppendF64TermValue(out, *x);
      return x != nullptr;
    }
    case FieldKind::kBool: {
      const bool* x = value.bool_if();
      if (x != nullptr) AppendBoolTermValue(out, *x);
      return x != nullptr;
    }
    case FieldKind::kDate: {
      const DateTime* x = value.date_if();
      if (x != nullptr) AppendDateTermValue(out, *x);
      return x != nullptr;
    }
    case FieldKind::kBytes: {
      const std::vector<uint8_t>* x = value.bytes_if();
      // No length is written, so an empty byte value appends nothing and still returns true.
      if (x != nullptr) out.insert(out.end(), x->begin(), x->end());
      return x != nullptr;
    }
    case FieldKind::kIpAddr: {
      const Ipv6Addr* x = value.ip_addr_if();
      if (x != nullptr) AppendIpAddrTermValue(out, *x);
      return x != nullptr;
    }
    // These kinds are refused whatever the value holds, so a caller must not read false as a type
    // mismatch alone.
    case FieldKind::kStr:
    case FieldKind::kFacet:
    case FieldKind::kJsonObject:
      return false;
  }
  return false;
}

void AppendJsonUnsignedLeaf(std::vector<uint8_t>& out, uint64_t v) {
  // Up to 2^63 - 1 the signed form is used, so 5 gives the same bytes from an unsigned or a signed
  // source; 2^63 no longer fits and takes the U64 code.
  if (v <= static_cast<uint64_t>(INT64_MAX)) {
    out.push_back(static_cast<uint8_t>(ValueType::kI64));
    AppendI64TermValue(out, static_cast<int64_t>(v));
  } else {
    out.push_back(static_cast<uint8_t>(ValueType::kU64));
    AppendU64TermValue(out, v);
  }
}

bool AppendJsonTermLeaf(std::vector<uint8_t>& out, const OwnedValue& leaf) {
  switch (leaf.kind()) {
    case ValueKind::kU64:
      AppendJsonUnsignedLeaf(out, leaf.as_u64());
      return true;
    case ValueKind::kI64:
      out.push_back(static_cast<uint8_t>(ValueType::kI64));
      AppendI64TermValue(out, leaf.as_i64());
      return true;
    case ValueKind::kF64:
      out.push_back(static_cast<uint8_t>(ValueType::kF64));
      AppendF64TermValue(out, leaf.as_f64());
      return true;
    case ValueKind::kBool:
      out.push_back(static_cast<uint8_t>(ValueType::kBool));
      AppendBoolTermValue(out, leaf.as_bool());
      return true;
    case ValueKind::kDate:
      out.push_back(static_cast<uint8_t>(ValueType::kDate));
      AppendDateTermValue(out, leaf.as_date());
      return true;
    default:
      return false;
  }
}

}  // namespace quarnel
