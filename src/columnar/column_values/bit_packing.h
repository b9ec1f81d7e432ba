// Fixed-width bit packing of column values.
//
// Value i of width w occupies bits [i*w, (i+1)*w) of one little-endian bit
// stream stored low bits first; the last partial byte is completed with zero
// bits and nothing follows. Widths are 0..56 or exactly 64, so that any value
// can be fetched with a single unaligned 8-byte load and a shift.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/result.h"

namespace quarnel::column_values {

inline constexpr const char* kInvalidBitWidth =
    "assertion failed: num_bits <= 7 * 8 || num_bits == 64";

// Width needed for values up to `max_value`: its significant bits, raised to
// 64 when it needs more than 56.
inline uint8_t BitWidthFor(uint64_t max_value) {
  if (max_value == 0) return 0;
  uint8_t bits = static_cast<uint8_t>(64 - __builtin_clzll(max_value));
  return bits > 56 ? 64 : bits;
}

inline bool IsValidBitWidth(uint32_t w) { return w <= 56 || w == 64; }

// Bytes taken by `count` values of width `w`.
inline uint64_t PackedLen(uint64_t count, uint32_t w) {
  // count * w may exceed 64 bits only for absurd counts; compute in 128 bits.
  unsigned __int128 bits = static_cast<unsigned __int128>(count) * w;
  return static_cast<uint64_t>((bits + 7) / 8);
}

// Appends values of one width to a byte vector.
class BitPacker {
 public:
  explicit BitPacker(std::vector<uint8_t>& out) : out_(out) {}

  // Precondition: w is a valid width and `v` fits in w bits.
  void put(uint64_t v, uint32_t w) {
    if (w == 0) return;
    mini_ |= v << off_;  // off_ < 64 between calls
    off_ += w;
    if (off_ >= 64) {
      flush_word();
      off_ -= 64;
      mini_ = off_ == 0 ? 0 : v >> (w - off_);
    }
  }

  // Writes the pending partial word (whole bytes only). The packer can be
  // reused afterwards for an independent stream.
  void close() {
    size_t n = (off_ + 7) / 8;
    for (size_t i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(mini_ >> (8 * i)));
    mini_ = 0;
    off_ = 0;
  }

 private:
  void flush_word() {
    uint8_t b[8];
    std::memcpy(b, &mini_, 8);
    out_.insert(out_.end(), b, b + 8);
  }

  std::vector<uint8_t>& out_;
  uint64_t mini_ = 0;
  uint32_t off_ = 0;
};

// Reads values of one width from a packed byte range.
class BitUnpacker {
 public:
  BitUnpacker() = default;
  // Precondition: IsValidBitWidth(w).
  explicit BitUnpacker(uint32_t w)
      : w_(w), mask_(w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1) {}

  uint32_t width() const { return w_; }
  uint64_t mask() const { return mask_; }

  // Value `i` of the stream in `data`; bits beyond the data read as zero.
  uint64_t get(uint64_t i, const uint8_t* data, size_t len) const {
    uint64_t bit = i * w_;
    uint64_t byte = bit >> 3;
    if (byte + 8 <= len) {
      uint64_t word;
      std::memcpy(&word, data + byte, 8);
      return (word >> (bit & 7)) & mask_;
    }
    return get_slow(bit, data, len);
  }

 private:
  uint64_t get_slow(uint64_t bit, const uint8_t* data, size_t len) const {
    uint64_t byte = bit >> 3;
    if (w_ == 0 || byte >= len) return 0;
    uint8_t buf[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(buf, data + byte, len - byte < 8 ? len - byte : 8);
    uint64_t word;
    std::memcpy(&word, buf, 8);
    return (word >> (bit & 7)) & mask_;
  }

  uint32_t w_ = 0;
  uint64_t mask_ = 0;
};

}  // namespace quarnel::column_values
