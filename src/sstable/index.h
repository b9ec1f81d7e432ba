// The block index of a sorted string table: locates the block of a key (the
// first block whose separator key is >= the key) and the block of an
// ordinal, and gives every block's address.
//
// Version 3 (written): an FST map from separator keys to block numbers, u64
// metas length, the block metas, the address residuals, u64 FST length.
// Version 2 (read only): a sequence of blocks whose keys are the last keys
// of the data blocks and whose values are the block addresses.
// A table with fewer than 2 blocks has no index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/owned_bytes.h"
#include "common/result.h"
#include "fst/fst.h"
#include "sstable/block_addr_store.h"

namespace quarnel::sstable {

// Separator key of a block whose last key is `last`, followed by a block
// starting with `next`: a key s with last <= s < next, short when possible.
std::string SeparatorKey(std::string_view last, std::string_view next);

// Builds the version 3 index.
class IndexBuilder {
 public:
  void add_block(std::string separator, const BlockAddr& addr);
  size_t num_blocks() const { return addrs_.size(); }
  // Appends the index bytes (the u64 0 alone when there are < 2 blocks).
  Status serialize(std::vector<uint8_t>& out) const;

 private:
  std::vector<std::string> separators_;
  BlockAddrStoreWriter addrs_;
};

class SSTableIndex {
 public:
  SSTableIndex() = default;
  static Result<SSTableIndex> OpenV3(OwnedBytes index);
  static Result<SSTableIndex> OpenV2(OwnedBytes index);

  // True when the table has no index: its blocks are read in sequence.
  bool is_empty() const { return !v3_ && v2_addrs_.empty(); }
  uint64_t num_blocks() const;

  // First block whose separator is >= key; nullopt when the key is above
  // every separator.
  Result<std::optional<uint64_t>> locate_key(std::string_view key) const;
  // Block holding `ordinal` (precondition: ordinal below the key count).
  uint64_t locate_ordinal(uint64_t ordinal) const;
  // Precondition: block < num_blocks().
  BlockAddr block_addr(uint64_t block) const;

 private:
  bool v3_ = false;
  fst::Fst key_map_;
  BlockAddrStore addr_store_;
  // Version 2: last key and address of every block, in memory.
  std::vector<std::string> v2_keys_;
  std::vector<BlockAddr> v2_addrs_;
};

}  // namespace quarnel::sstable
