/*
 * Names column types and moves numerical values between i64, u64 and f64. Conversion to an integer
 * type succeeds only when the value is kept exactly, while the sortable form maps a value to a u64
 * that orders like its own type.
 */
#include "columnar/column_type.h"

#include <cmath>

#include "schema/sortable.h"

namespace quarnel::columnar {

const char* ColumnTypeName(ColumnType t) {
  switch (t) {
    case ColumnType::kI64: return "I64";
    case ColumnType::kU64: return "U64";
    case ColumnType::kF64: return "F64";
    case ColumnType::kBytes: return "Bytes";
    case ColumnType::kStr: return "Str";
    case ColumnType::kBool: return "Bool";
    case ColumnType::kIpAddr: return "IpAddr";
    case ColumnType::kDateTime: return "DateTime";
  }
  // Reached when a code outside the enum was cast to ColumnType.
  return "Unknown";
}

std::optional<NumericalValue> NumericalValue::convert_to(NumericalType target) const {
  if (type == target) return *this;
  switch (target) {
    case NumericalType::kI64:
      if (type == NumericalType::kU64) {
        if (u64 > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return I64(static_cast<int64_t>(u64));
      }
      // f64 -> i64 only when integral and in range.
      if (std::trunc(f64) == f64 && f64 >= -9223372036854775808.0 && f64 < 9223372036854775808.0) {
        return I64(static_cast<int64_t>(f64));
      }
      // Fractions, infinities and NaN end here; NaN fails because it does not equal itself. The
      // upper bound 2^63 is excluded since INT64_MAX is 2^63 - 1.
      return std::nullopt;
    case NumericalType::kU64:
      if (type == NumericalType::kI64) {
        if (i64 < 0) return std::nullopt;
        return U64(static_cast<uint64_t>(i64));
      }
      // 2^64 is excluded because the largest u64 is one less; -0.0 passes and becomes 0.
      if (std::trunc(f64) == f64 && f64 >= 0 && f64 < 18446744073709551616.0) {
        return U64(static_cast<uint64_t>(f64));
      }
      return std::nullopt;
    case NumericalType::kF64:
      // Integers convert to the nearest double, as a JSON reader would.
      return F64(type == NumericalType::kI64 ? static_cast<double>(i64) : static_cast<double>(u64));
  }
  return std::nullopt;
}

uint64_t NumericalValue::to_sortable_u64() const {
  switch (type) {
    // The mapping depends on the type, so results are comparable only between values of one type.
    case NumericalType::kI64: return I64ToSortable(i64);
    case NumericalType::kU64: return u64;
    case NumericalType::kF64: return F64ToSortable(f64);
  }
  return 0;
}

}  // namespace quarnel::columnar
