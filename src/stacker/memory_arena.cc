#include "stacker/memory_arena.h"

namespace quarnel {

namespace {
std::unique_ptr<uint8_t[]> NewPage() {
  // Not zero-filled: untouched parts of a page then cost no physical memory.
  return std::unique_ptr<uint8_t[]>(new uint8_t[MemoryArena::kPageSize]);
}
}  // namespace

MemoryArena::MemoryArena() { pages_.push_back(NewPage()); }

ArenaAddress MemoryArena::allocate_in_new_page(uint32_t len) {
  if (len > kPageSize || pages_.size() >= kMaxPages) {
    exhausted_ = true;
    return kNullAddress;
  }
  uint32_t page_id = static_cast<uint32_t>(pages_.size());
  pages_.push_back(NewPage());
  used_ = len;
  return page_id << kPageBits;
}

}  // namespace quarnel
