#include "query/numeric_range.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "schema/sortable.h"

namespace quarnel {
namespace {

using columnar::NumericalType;
using columnar::NumericalValue;
using i128 = __int128;

constexpr i128 kI64Min = std::numeric_limits<int64_t>::min();
constexpr i128 kI64Max = std::numeric_limits<int64_t>::max();
constexpr i128 kU64Max = std::numeric_limits<uint64_t>::max();

// Doubles beyond this magnitude lie outside every integer column anyway; the
// clamp keeps their conversion to i128 defined.
constexpr double kIntegerClamp = 0x1p100;

i128 IntegerOf(const NumericalValue& v) {
  return v.type == NumericalType::kI64 ? i128{v.i64} : i128{v.u64};
}

// An integer bound on an integer column: the first integer of the range
// (lower) or the last (upper), unclamped; nothing when no integer satisfies
// the bound (NaN, or +inf as a lower bound); `unbounded` set when every
// integer does (-inf as a lower bound, +inf as an upper).
struct IntegerEnd {
  std::optional<i128> value;
  bool unbounded = false;
};

IntegerEnd IntegerLower(const NumberBound& b) {
  if (b.value.type != NumericalType::kF64) {
    const i128 n = IntegerOf(b.value);
    return {b.inclusive ? n : n + 1};
  }
  const double d = b.value.f64;
  if (std::isnan(d) || d == std::numeric_limits<double>::infinity()) return {};
  if (d == -std::numeric_limits<double>::infinity()) return {std::nullopt, true};
  const double c = std::ceil(std::clamp(d, -kIntegerClamp, kIntegerClamp));
  const i128 n = static_cast<i128>(c);
  return {!b.inclusive && c == d ? n + 1 : n};
}

IntegerEnd IntegerUpper(const NumberBound& b) {
  if (b.value.type != NumericalType::kF64) {
    const i128 n = IntegerOf(b.value);
    return {b.inclusive ? n : n - 1};
  }
  const double d = b.value.f64;
  if (std::isnan(d) || d == -std::numeric_limits<double>::infinity()) return {};
  if (d == std::numeric_limits<double>::infinity()) return {std::nullopt, true};
  const double f = std::floor(std::clamp(d, -kIntegerClamp, kIntegerClamp));
  const i128 n = static_cast<i128>(f);
  return {!b.inclusive && f == d ? n - 1 : n};
}

std::optional<std::pair<uint64_t, uint64_t>> IntegerRange(const std::optional<NumberBound>& lower,
                                                          const std::optional<NumberBound>& upper,
                                                          NumericalType column) {
  const bool is_i64 = column == NumericalType::kI64;
  i128 lo = is_i64 ? kI64Min : 0;
  i128 hi = is_i64 ? kI64Max : kU64Max;
  if (lower) {
    const IntegerEnd e = IntegerLower(*lower);
    if (!e.value && !e.unbounded) return std::nullopt;
    if (e.value) lo = std::max(lo, *e.value);
  }
  if (upper) {
    const IntegerEnd e = IntegerUpper(*upper);
    if (!e.value && !e.unbounded) return std::nullopt;
    if (e.value) hi = std::min(hi, *e.value);
  }
  if (lo > hi) return std::nullopt;
  auto mapped = [&](i128 v) {
    return is_i64 ? I64ToSortable(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
  };
  return std::pair{mapped(lo), mapped(hi)};
}

// The double nearest to an integer bound, moved to the first double within
// the bound (lower) or the last (upper). Integers of 64 bits lie far inside
// the double range, so the neighbour always exists and is finite.
double DoubleLower(const NumberBound& b) {
  const i128 n = IntegerOf(b.value);
  double d = static_cast<double>(n);
  const i128 back = static_cast<i128>(d);  // exact: d is integral and below 2^65
  if (back < n || (!b.inclusive && back == n)) d = std::nextafter(d, std::numeric_limits<double>::infinity());
  return d;
}

double DoubleUpper(const NumberBound& b) {
  const i128 n = IntegerOf(b.value);
  double d = static_cast<double>(n);
  const i128 back = static_cast<i128>(d);
  if (back > n || (!b.inclusive && back == n)) d = std::nextafter(d, -std::numeric_limits<double>::infinity());
  return d;
}

std::optional<std::pair<uint64_t, uint64_t>> DoubleRange(const std::optional<NumberBound>& lower,
                                                         const std::optional<NumberBound>& upper) {
  uint64_t lo = 0;
  uint64_t hi = UINT64_MAX;
  if (lower) {
    if (lower->value.type == NumericalType::kF64) {
      // In the column's own order: the next mapped value past an exclusive one.
      const uint64_t v = F64ToSortable(lower->value.f64);
      if (!lower->inclusive && v == UINT64_MAX) return std::nullopt;
      lo = lower->inclusive ? v : v + 1;
    } else {
      lo = F64ToSortable(DoubleLower(*lower));
    }
  }
  if (upper) {
    if (upper->value.type == NumericalType::kF64) {
      const uint64_t v = F64ToSortable(upper->value.f64);
      if (!upper->inclusive && v == 0) return std::nullopt;
      hi = upper->inclusive ? v : v - 1;
    } else {
      hi = F64ToSortable(DoubleUpper(*upper));
    }
  }
  if (lo > hi) return std::nullopt;
  return std::pair{lo, hi};
}

}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> NumericRangeInColumn(const std::optional<NumberBound>& lower,
                                                                  const std::optional<NumberBound>& upper,
                                                                  NumericalType column) {
  if (column == NumericalType::kF64) return DoubleRange(lower, upper);
  return IntegerRange(lower, upper, column);
}

}  // namespace quarnel
