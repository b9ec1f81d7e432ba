/*
 * Maps one-byte type codes to ValueType and ValueType to a display name. Decoding takes the ten
 * listed bytes and turns any other into an empty optional, so callers have to test the result
 * first.
 */
#include "schema/value_type.h"

namespace quarnel {

std::optional<ValueType> ValueTypeFromCode(uint8_t code) {
  switch (code) {
    case 's': return ValueType::kStr;
    case 'u': return ValueType::kU64;
    case 'i': return ValueType::kI64;
    case 'f': return ValueType::kF64;
    case 'o': return ValueType::kBool;
    case 'd': return ValueType::kDate;
    case 'h': return ValueType::kFacet;
    case 'b': return ValueType::kBytes;
    case 'j': return ValueType::kJson;
    case 'p': return ValueType::kIpAddr;
    default: return std::nullopt;
  }
}

const char* ValueTypeName(ValueType t) {
  switch (t) {
    case ValueType::kStr: return "Str";
    case ValueType::kU64: return "U64";
    case ValueType::kI64: return "I64";
    case ValueType::kF64: return "F64";
    case ValueType::kBool: return "Bool";
    case ValueType::kDate: return "Date";
    case ValueType::kFacet: return "Facet";
    case ValueType::kBytes: return "Bytes";
    case ValueType::kJson: return "Json";
    case ValueType::kIpAddr: return "IpAddr";
  }
  // Reached only by a value outside the enumerators, such as an unchecked byte cast to ValueType.
  return "?";
}

}  // namespace quarnel
