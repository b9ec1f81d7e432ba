// MurmurHash2, 32-bit variant, as used to hash the keys of the arena hash map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarnel {

inline constexpr uint32_t kArenaHashSeed = 0xC13F64AFu;

inline uint32_t MurmurHash2(const uint8_t* data, size_t len, uint32_t seed = kArenaHashSeed) {
  constexpr uint32_t m = 0x5BD1E995u;
  constexpr int r = 24;
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  while (len >= 4) {
    uint32_t k;
    std::memcpy(&k, data, 4);  // little-endian hosts only
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    len -= 4;
  }
  switch (len) {
    case 3: h ^= static_cast<uint32_t>(data[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<uint32_t>(data[1]) << 8; [[fallthrough]];
    case 1:
      h ^= data[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace quarnel
