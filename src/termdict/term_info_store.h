// The term-info store: the TermInfo of every term of a field, by ordinal.
//
// Terms are grouped in blocks of 256 ordinals. Each block has a 39-byte
// metadata record holding its first term's TermInfo in full and the bit
// widths of the block's packed records; the other terms take
// (postings offset, positions offset, doc freq) bits each, offsets relative
// to the first term. A term's ends are the next record's starts, so within a
// block the terms after the first must be contiguous in both files.
//
// Layout: M (u64), number of terms (u64), M bytes of block metadata, then the
// bit data of all blocks, each block starting on a byte boundary.
#pragma once

#include <cstdint>
#include <vector>

#include "common/io.h"
#include "common/owned_bytes.h"
#include "common/result.h"
#include "postings/term_info.h"

namespace quarnel {

inline constexpr uint64_t kTermInfoBlockLen = 256;
inline constexpr uint64_t kTermInfoBlockMetaLen = 39;

class TermInfoStoreWriter {
 public:
  TermInfoStoreWriter();
  // Appends the TermInfo of the next ordinal. Fails with an internal error
  // when the first term of a block has a postings or positions range of 4 GiB
  // or more, or when the term infos of a block are not contiguous.
  Status push(const TermInfo& info);
  uint64_t num_terms() const { return num_terms_; }
  // Packs the last partial block and writes the whole store; returns its
  // length in bytes.
  Result<uint64_t> serialize(ByteWriter* out);

 private:
  Status pack_block();

  std::vector<TermInfo> pending_;
  std::vector<uint8_t> meta_;
  std::vector<uint8_t> bits_;
  uint64_t num_terms_ = 0;
};

// Read side; immutable and cheap to copy.
class TermInfoStore {
 public:
  TermInfoStore() = default;
  // Checks the headers and every block's metadata against the bit data.
  static Result<TermInfoStore> Open(OwnedBytes bytes);

  uint64_t num_terms() const { return num_terms_; }
  // The TermInfo of ordinal `ord`; a data corruption error when `ord` is not
  // below num_terms().
  Result<TermInfo> get(uint64_t ord) const;

 private:
  OwnedBytes bytes_;
  uint64_t num_terms_ = 0;
  const uint8_t* meta_ = nullptr;
  const uint8_t* bits_ = nullptr;
  uint64_t bits_len_ = 0;
};

}  // namespace quarnel
