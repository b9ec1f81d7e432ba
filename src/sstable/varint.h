// The sorted string table's own varint: unsigned LEB128, 7 bits per byte,
// low group first, bit 7 set on every byte except the last (at most 10 bytes
// for 64 bits). This is the opposite convention of common/vint.h; the two are
// never interchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quarnel::sstable {

inline void WriteVarint(uint64_t v, std::vector<uint8_t>& out) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

inline size_t VarintLen(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) { v >>= 7; ++n; }
  return n;
}

// Reads one varint from [*p, end) and advances *p; nullopt when the data
// ends first or the value takes more than 10 bytes.
inline std::optional<uint64_t> ReadVarint(const uint8_t** p, const uint8_t* end) {
  uint64_t v = 0;
  unsigned shift = 0;
  const uint8_t* q = *p;
  for (int i = 0; i < 10 && q < end; ++i) {
    uint8_t b = *q++;
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      *p = q;
      return v;
    }
    shift += 7;
  }
  return std::nullopt;
}

}  // namespace quarnel::sstable
