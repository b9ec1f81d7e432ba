// MemoryArena: the paged bump allocator that holds everything a segment
// writer accumulates per term. Memory is addressed by 32-bit ArenaAddress
// values (page number in the high 12 bits, offset in the 1 MiB page in the
// low 20 bits) and is never freed piecemeal: the arena is dropped as a whole.
//
// The arena has at most 4096 pages (4 GiB). An allocation that would need a
// page beyond that returns kNullAddress and leaves the arena "exhausted";
// callers turn that into an internal error instead of aborting.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "common/error.h"

namespace quarnel {

using ArenaAddress = uint32_t;
inline constexpr ArenaAddress kNullAddress = 0xFFFFFFFFu;

class MemoryArena {
 public:
  static constexpr uint32_t kPageBits = 20;
  static constexpr uint32_t kPageSize = 1u << kPageBits;
  static constexpr uint32_t kOffsetMask = kPageSize - 1;
  static constexpr uint32_t kMaxPages = 4096;

  // An arena with one empty page.
  MemoryArena();
  MemoryArena(MemoryArena&&) noexcept = default;
  MemoryArena& operator=(MemoryArena&&) noexcept = default;

  // Bump-allocates `len` bytes (len <= kPageSize). When the last page has no
  // room a new page is started and the rest of the old page stays unused.
  // Returns kNullAddress when no page is left (see exhausted()).
  ArenaAddress allocate(uint32_t len) {
    if (len <= kPageSize - used_) {
      ArenaAddress addr = (static_cast<uint32_t>(pages_.size() - 1) << kPageBits) | used_;
      used_ += len;
      return addr;
    }
    return allocate_in_new_page(len);
  }

  // True once an allocation failed for lack of pages.
  bool exhausted() const { return exhausted_; }
  // Marks the arena unusable (a structure inside it ran out of room).
  void mark_exhausted() { exhausted_ = true; }
  // The error that describes exhaustion.
  static Error ExhaustedError() { return Error::Internal("assertion failed: page_id < 4096"); }

  uint8_t* ptr(ArenaAddress addr) {
    return pages_[addr >> kPageBits].get() + (addr & kOffsetMask);
  }
  const uint8_t* ptr(ArenaAddress addr) const {
    return pages_[addr >> kPageBits].get() + (addr & kOffsetMask);
  }
  std::span<uint8_t> slice(ArenaAddress addr, uint32_t len) { return {ptr(addr), len}; }
  std::span<const uint8_t> slice(ArenaAddress addr, uint32_t len) const {
    return {ptr(addr), len};
  }
  // From `addr` to the end of its page.
  std::span<uint8_t> slice_from(ArenaAddress addr) {
    return {ptr(addr), kPageSize - (addr & kOffsetMask)};
  }

  // Plain records are read and written by copying their bytes.
  template <typename T>
  T read(ArenaAddress addr) const {
    T v;
    std::memcpy(&v, ptr(addr), sizeof(T));
    return v;
  }
  template <typename T>
  void write(ArenaAddress addr, const T& v) {
    std::memcpy(ptr(addr), &v, sizeof(T));
  }
  void write_address(ArenaAddress at, ArenaAddress value) { write<ArenaAddress>(at, value); }
  ArenaAddress read_address(ArenaAddress at) const { return read<ArenaAddress>(at); }

  size_t num_pages() const { return pages_.size(); }
  // Pages x 1 MiB.
  size_t mem_usage() const { return pages_.size() * static_cast<size_t>(kPageSize); }

 private:
  ArenaAddress allocate_in_new_page(uint32_t len);

  std::vector<std::unique_ptr<uint8_t[]>> pages_;
  uint32_t used_ = 0;  // used length of the last page
  bool exhausted_ = false;
};

}  // namespace quarnel
