// The block addresses of a sorted string table index: for each block its
// byte range and the ordinal of its first key, stored in groups of 128 as a
// 36-byte meta (reference address, slopes, widths) plus bit-packed
// residuals, so that a block's address is decoded without loading the rest.
//
// Meta (little-endian): u64 residual offset, u64 reference byte start, u64
// reference ordinal, u32 byte-start slope, u32 ordinal slope, u8 ordinal
// width, u8 byte-start width, u16 (block count - 1). Residual stream of a
// group: for blocks 1..n-1 a byte start then an ordinal, then the end of the
// last block. Stored x at position i decodes to
// reference + x + i * slope - (2^w / 2).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel::sstable {

struct BlockAddr {
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;
  uint64_t first_ordinal = 0;
  bool operator==(const BlockAddr&) const = default;
};

inline constexpr size_t kBlockMetaLen = 36;
inline constexpr size_t kBlocksPerGroup = 128;

// Collects block addresses (contiguous, in order) and serializes them.
class BlockAddrStoreWriter {
 public:
  void add(const BlockAddr& addr) { addrs_.push_back(addr); }
  size_t size() const { return addrs_.size(); }
  // Fills the metas and the residual data.
  void serialize(std::vector<uint8_t>& metas, std::vector<uint8_t>& data) const;

 private:
  std::vector<BlockAddr> addrs_;
};

class BlockAddrStore {
 public:
  BlockAddrStore() = default;
  // Checks every meta; the residuals are read on demand.
  static Result<BlockAddrStore> Open(OwnedBytes metas, OwnedBytes data);

  uint64_t num_blocks() const { return num_blocks_; }
  // Precondition: block < num_blocks().
  BlockAddr get(uint64_t block) const;
  // The block holding `ordinal`: the last one whose first ordinal is <= it.
  uint64_t block_of_ordinal(uint64_t ordinal) const;

 private:
  struct Meta {
    uint64_t offset, ref_start, ref_ord;
    uint32_t start_slope, ord_slope;
    uint8_t ord_width, start_width;
    uint32_t count;
  };
  Meta meta(uint64_t group) const;
  uint64_t first_ordinal(const Meta& m, uint32_t i) const;
  uint64_t byte_start(const Meta& m, uint32_t i) const;

  OwnedBytes metas_;
  OwnedBytes data_;
  uint64_t num_blocks_ = 0;
};

}  // namespace quarnel::sstable
