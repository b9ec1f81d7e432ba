// Column types and cardinalities of the columnar (fast-field) format, with
// their one-byte codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::columnar {

enum class ColumnType : uint8_t {
  kI64 = 0,
  kU64 = 1,
  kF64 = 2,
  kBytes = 3,
  kStr = 4,
  kBool = 5,
  kIpAddr = 6,
  kDateTime = 7,
};

inline constexpr uint8_t kMaxColumnTypeCode = 7;

// "I64", "U64", "F64", "Bytes", "Str", "Bool", "IpAddr", "DateTime".
const char* ColumnTypeName(ColumnType t);
inline bool IsNumerical(ColumnType t) {
  return t == ColumnType::kI64 || t == ColumnType::kU64 || t == ColumnType::kF64;
}
// Types whose values are stored as u64 (numerical, Bool, DateTime).
inline bool IsU64Mapped(ColumnType t) {
  return IsNumerical(t) || t == ColumnType::kBool || t == ColumnType::kDateTime;
}
inline bool IsDictionaryEncoded(ColumnType t) {
  return t == ColumnType::kBytes || t == ColumnType::kStr;
}

enum class Cardinality : uint8_t { kFull = 0, kOptional = 1, kMultivalued = 2 };

// The numerical category's three types.
enum class NumericalType : uint8_t { kI64 = 0, kU64 = 1, kF64 = 2 };
inline ColumnType ToColumnType(NumericalType t) { return static_cast<ColumnType>(t); }

// A numerical value as recorded.
struct NumericalValue {
  NumericalType type;
  union {
    int64_t i64;
    uint64_t u64;
    double f64;
  };
  static NumericalValue I64(int64_t v) { NumericalValue n{NumericalType::kI64, {}}; n.i64 = v; return n; }
  static NumericalValue U64(uint64_t v) { NumericalValue n{NumericalType::kU64, {}}; n.u64 = v; return n; }
  static NumericalValue F64(double v) { NumericalValue n{NumericalType::kF64, {}}; n.f64 = v; return n; }

  // Converts to `target` when the value is exactly representable there.
  std::optional<NumericalValue> convert_to(NumericalType target) const;
  // The order-preserving u64 of the value in its own type.
  uint64_t to_sortable_u64() const;
};

// The magic and version of the columnar file.
inline constexpr uint8_t kColumnarMagic[4] = {0x02, 0x71, 0x77, 0x42};
inline constexpr uint32_t kColumnarVersion = 2;

}  // namespace quarnel::columnar
