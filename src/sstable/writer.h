// SSTableWriter: writes a sorted string table, keys in strictly increasing
// byte order, each with a value of the table's kind.
//
// Layout: the blocks, u32 0 (end marker), the block index, then u64 index
// offset, u64 key count and u32 version (3). Keys are delta-encoded in
// blocks of about `block_len` bytes of keys; block contents above 2048 bytes
// are compressed with Zstandard when that makes them smaller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/io.h"
#include "common/result.h"
#include "sstable/block.h"
#include "sstable/index.h"

namespace quarnel::sstable {

inline constexpr size_t kDefaultBlockLen = 4000;
inline constexpr uint32_t kSSTableVersion = 3;

class SSTableWriter {
 public:
  // `out` must outlive the writer; offsets are relative to the bytes it has
  // written when the writer is created.
  SSTableWriter(ByteWriter* out, ValueKind kind, size_t block_len = kDefaultBlockLen);

  // Adds a key greater than the previous one. For byte ranges, a value must
  // start where the previous one ended within a block (ranges are
  // contiguous). Violations are refused with an error and change nothing.
  Status insert(std::string_view key, ByteRange value = {});

  // Flushes the last block and writes the end marker, index and footer.
  Status finish();

  uint64_t num_terms() const { return num_terms_; }

 private:
  Status flush_block();
  uint64_t offset() const { return out_->written() - base_; }

  ByteWriter* out_;
  uint64_t base_;
  ValueKind kind_;
  size_t block_len_;
  std::vector<uint8_t> keys_;
  std::vector<uint64_t> bounds_;  // byte ranges of the current block
  std::string prev_key_;          // last key inserted (across blocks)
  bool has_prev_ = false;
  bool block_empty_ = true;
  uint64_t num_terms_ = 0;
  uint64_t block_first_ord_ = 0;
  uint64_t last_range_end_ = 0;
  // The last flushed block waits for the next block's first key to derive
  // its separator.
  bool pending_ = false;
  std::string pending_last_key_;
  BlockAddr pending_addr_;
  IndexBuilder index_;
  std::vector<uint8_t> scratch_;
  bool finished_ = false;
};

}  // namespace quarnel::sstable
