// Numeric range bounds placed in a numerical column's value space.
//
// A column holds its values in one numerical type (I64, U64 or F64), but the
// bounds of a range may be of another: a JSON path whose segment holds
// fractions has an F64 column while "attrs.f:>0" gives an integer bound, and
// one whose segment holds only integers has an I64 column for a bound of
// 0.25. Converting a bound to the column's type first and applying its
// inclusivity afterwards loses the values between the two (0.25 truncated to
// 0 makes ">0" skip 0.25 itself). Instead each bound is compared as the exact
// number it is, and becomes the first (lower) or last (upper) value of the
// column's type that lies within it.
#pragma once

#include <optional>
#include <utility>

#include "columnar/column_type.h"

namespace quarnel {

struct NumberBound {
  columnar::NumericalValue value;
  bool inclusive = true;
};

// The inclusive range [lo, hi] in the order-preserving u64 space (sortable.h)
// of `column` that holds exactly the values of that type lying within
// `lower` and `upper` (absent: unbounded); nothing when no value does. An
// F64 bound on an F64 column is placed by its order-preserving bits, as the
// values are (NaN at the ends by its sign); a NaN bound on an integer column
// admits no value.
std::optional<std::pair<uint64_t, uint64_t>> NumericRangeInColumn(const std::optional<NumberBound>& lower,
                                                                  const std::optional<NumberBound>& upper,
                                                                  columnar::NumericalType column);

}  // namespace quarnel
