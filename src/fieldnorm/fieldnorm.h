// Field norms: the length of a field in one document (tokens for text, values
// for the other kinds), kept as a one-byte id per document. Ids 0-31 stand
// for themselves; id 8g + k (32 <= id <= 255, 0 <= k <= 7) stands for
// 24 + (8 + k) * 2^(g - 4). Lengths are rounded down to the nearest table
// value, so FieldNormFromId(FieldNormToId(n)) <= n.
#pragma once

#include <array>
#include <cstdint>

namespace quarnel {

namespace fieldnorm_internal {
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    if (i < 32) {
      t[i] = i;
    } else {
      uint32_t g = i / 8, k = i % 8;
      t[i] = 24 + ((8 + k) << (g - 4));
    }
  }
  return t;
}
}  // namespace fieldnorm_internal

// Decoded value of every fieldnorm id (strictly increasing).
inline constexpr std::array<uint32_t, 256> kFieldNormTable = fieldnorm_internal::MakeTable();

inline uint32_t FieldNormFromId(uint8_t id) { return kFieldNormTable[id]; }

// The largest id whose value is <= length (branch-free binary search).
inline uint8_t FieldNormToId(uint32_t length) {
  // The steps add up to 255, so cur + step never leaves the table.
  uint32_t cur = 0;
  for (uint32_t step = 128; step > 0; step >>= 1) {
    if (kFieldNormTable[cur + step] <= length) cur += step;
  }
  return static_cast<uint8_t>(cur);
}

}  // namespace quarnel
