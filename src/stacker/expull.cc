/*
 * Covers appends that overflow the current block, and reading a whole list back. No lengths are
 * stored: writer and reader both derive each block's size from its counter. They must also agree
 * that the link sits right after a block's data.
 */
#include "stacker/expull.h"

namespace quarnel {

bool Expull::write_bytes_slow(MemoryArena& arena, const uint8_t* data, size_t len) {
  while (len > 0) {
    if (remaining_ == 0) {
      // The counter is 16 bits wide; a list of 65,533 blocks (about 2 GiB)
      // cannot describe itself any further, so it is treated like a full arena.
      if (block_num_ == 0xFFFF) {
        arena.mark_exhausted();
        return false;
      }
      const uint32_t size = BlockDataLen(block_num_ + 1u);
      ArenaAddress block = arena.allocate(size + 4);
      if (block == kNullAddress) return false;
      ++block_num_;
      if (head_ == kNullAddress) {
        head_ = block;
      } else {
        // tail_ has moved past the full block's last data byte, so it points at that block's link
        // slot.
        arena.write_address(tail_, block);
      }
      tail_ = block;
      remaining_ = static_cast<uint16_t>(size);
    }
    const size_t n = len < remaining_ ? len : remaining_;
    std::memcpy(arena.ptr(tail_), data, n);
    tail_ += static_cast<uint32_t>(n);
    remaining_ = static_cast<uint16_t>(remaining_ - n);
    data += n;
    len -= n;
  }
  return true;
}

void Expull::read_all(const MemoryArena& arena, std::vector<uint8_t>& out) const {
  if (head_ == kNullAddress) return;
  ArenaAddress a = head_;
  // Counters start at 3, the first 8-byte block. The last block has no link yet and may be partly
  // filled.
  for (uint32_t k = 3; k < block_num_; ++k) {
    const uint32_t len = BlockDataLen(k);
    const uint8_t* p = arena.ptr(a);
    out.insert(out.end(), p, p + len);
    a = arena.read_address(a + len);
  }
  const uint32_t last_len = BlockDataLen(block_num_) - remaining_;
  const uint8_t* p = arena.ptr(a);
  out.insert(out.end(), p, p + last_len);
}

}  // namespace quarnel
