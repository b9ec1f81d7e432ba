// Expull: an append-only byte list living in a MemoryArena, made of a chain
// of blocks that double in size (8, 16, ..., 16384, then 32768 bytes of
// data), each followed by a 4-byte link to the next block. The 12-byte
// header is a plain record stored inside a hash-map value; the postings
// recorders stream their variable-length integers into it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <span>
#include <vector>

#include "stacker/memory_arena.h"

namespace quarnel {

class Expull {
 public:
  Expull() = default;

  // Appends bytes. Returns false (and leaves the arena exhausted) when the
  // arena has no page left; the list then holds a prefix of the bytes.
  bool write_bytes(MemoryArena& arena, std::span<const uint8_t> bytes) {
    return write_bytes(arena, bytes.data(), bytes.size());
  }
  bool write_bytes(MemoryArena& arena, const uint8_t* data, size_t len) {
    if (len == 0) return true;
    // Fast path: the bytes fit the current block.
    if (len <= remaining_) {
      std::memcpy(arena.ptr(tail_), data, len);
      tail_ += static_cast<uint32_t>(len);
      remaining_ = static_cast<uint16_t>(remaining_ - len);
      return true;
    }
    return write_bytes_slow(arena, data, len);
  }

  // Appends a variable-length 32-bit integer: 7-bit groups, least
  // significant first, bit 7 set on the last byte only (1 to 5 bytes).
  bool write_u32_vint(MemoryArena& arena, uint32_t v) {
    uint8_t buf[5];
    size_t n = 0;
    while (v >= 0x80) {
      buf[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    }
    buf[n++] = static_cast<uint8_t>(v | 0x80);
    return write_bytes(arena, buf, n);
  }

  // Appends every byte of the list, in write order, to `out`.
  void read_all(const MemoryArena& arena, std::vector<uint8_t>& out) const;

  ArenaAddress head() const { return head_; }
  ArenaAddress tail() const { return tail_; }
  uint16_t remaining() const { return remaining_; }
  uint16_t block_counter() const { return block_num_; }

  static constexpr uint32_t BlockDataLen(uint32_t counter) {
    return 1u << (counter < 15 ? counter : 15);
  }

 private:
  bool write_bytes_slow(MemoryArena& arena, const uint8_t* data, size_t len);

  ArenaAddress head_ = kNullAddress;
  ArenaAddress tail_ = kNullAddress;
  uint16_t remaining_ = 0;
  uint16_t block_num_ = 2;
};

static_assert(sizeof(Expull) == 12);
static_assert(std::is_trivially_copyable_v<Expull>);

}  // namespace quarnel
