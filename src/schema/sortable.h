// Order-preserving mappings of fixed-width values to unsigned 64-bit numbers:
// comparing the mapped numbers (or their 8 big-endian bytes) gives the order
// of the values. Terms and fast-field columns both rely on them.
#pragma once

#include <bit>
#include <cstdint>

namespace quarnel {

inline constexpr uint64_t kSignBit = uint64_t{1} << 63;

constexpr uint64_t I64ToSortable(int64_t v) { return static_cast<uint64_t>(v) ^ kSignBit; }
constexpr int64_t SortableToI64(uint64_t v) { return static_cast<int64_t>(v ^ kSignBit); }

// Negative numbers have all bits inverted, others only the sign bit flipped:
// -inf < ... < -1e-300 < 0.0 < ... < +inf, NaNs at the ends by their sign.
// -0.0 maps as +0.0: the two are equal numbers, so they make one term, one
// column value and one bound (a -0 price is found by price:0 and [0 TO 10]).
constexpr uint64_t F64ToSortable(double v) {
  if (v == 0.0) v = 0.0;
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  return (bits & kSignBit) ? ~bits : bits ^ kSignBit;
}
constexpr double SortableToF64(uint64_t v) {
  return std::bit_cast<double>((v & kSignBit) ? v ^ kSignBit : ~v);
}

constexpr uint64_t BoolToSortable(bool v) { return v ? 1 : 0; }

}  // namespace quarnel
