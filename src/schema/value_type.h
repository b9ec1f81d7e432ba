// ValueType: the one-byte code that tags the value of a term.
#pragma once

#include <cstdint>
#include <optional>

namespace quarnel {

enum class ValueType : uint8_t {
  kStr = 's',
  kU64 = 'u',
  kI64 = 'i',
  kF64 = 'f',
  kBool = 'o',
  kDate = 'd',
  kFacet = 'h',
  kBytes = 'b',
  kJson = 'j',
  kIpAddr = 'p',
};

// The type of a code byte, or nothing for any other byte.
std::optional<ValueType> ValueTypeFromCode(uint8_t code);
// "Str", "U64", "I64", "F64", "Bool", "Date", "Facet", "Bytes", "Json", "IpAddr".
const char* ValueTypeName(ValueType t);

inline constexpr const char* kInvalidTypeCode = "The term has an invalid type code";

}  // namespace quarnel
