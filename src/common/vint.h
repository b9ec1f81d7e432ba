// VInt: unsigned integers in 7-bit groups, least significant group first;
// every byte but the last has bit 7 clear, the last byte has bit 7 set.
// (The sorted string table uses the opposite convention in its own unit.)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace quarnel {

inline constexpr const char* kVIntEndOfBuffer = "Reach end of buffer while reading VInt";

// Appends the encoding of `v` (1 to 10 bytes).
inline void WriteVInt(uint64_t v, std::vector<uint8_t>& out) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v & 0x7F));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v | 0x80));
}

// Encodes into `buf` (at least 10 bytes); returns the number of bytes written.
inline size_t EncodeVInt(uint64_t v, uint8_t* buf) {
  size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  }
  buf[n++] = static_cast<uint8_t>(v | 0x80);
  return n;
}

// Reads one VInt from the front of `data` and advances it past the value.
// Fails with an I/O error "Reach end of buffer while reading VInt" when the
// data ends before the terminating byte.
inline Result<uint64_t> ReadVInt(std::span<const uint8_t>& data) {
  uint64_t result = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t b = data[i];
    if (shift < 64) result |= static_cast<uint64_t>(b & 0x7F) << shift;
    shift += 7;
    if (b & 0x80) {
      data = data.subspan(i + 1);
      return result;
    }
  }
  return Error::Io(kVIntEndOfBuffer);
}

// Number of bytes VInt(v) takes.
inline size_t VIntLen(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) { v >>= 7; ++n; }
  return n;
}

}  // namespace quarnel
