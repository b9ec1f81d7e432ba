// The alive bit set of a segment (the ".del" file body):
//
//   u32 LE n (the segment's max doc) | ceil(n / 64) u64 LE words
//
// Bit (d mod 64) of word floor(d / 64) is 1 when document d is alive; bits
// at positions >= n are 0. The file ends with the usual footer, which the
// managed directory strips before the body reaches AliveBitSet::Open.
#pragma once

#include <cstdint>
#include <vector>

#include "common/io.h"
#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel {

// Read side: a view over the file body, without copying.
class AliveBitSet {
 public:
  // Checks the length against n; a mismatch is a data-corruption error.
  static Result<AliveBitSet> Open(OwnedBytes body);
  // From one flag per document (true: alive).
  static AliveBitSet FromAliveFlags(const std::vector<bool>& alive);

  uint32_t num_bits() const { return num_bits_; }
  // Documents beyond num_bits() are not alive.
  bool is_alive(uint32_t doc) const {
    if (doc >= num_bits_) return false;
    return (LoadU64Le(words_.data() + 8 * (doc / 64)) >> (doc % 64)) & 1;
  }
  bool is_deleted(uint32_t doc) const { return !is_alive(doc); }
  uint32_t num_alive_docs() const { return num_alive_; }
  uint32_t num_deleted_docs() const { return num_bits_ - num_alive_; }

 private:
  OwnedBytes words_;
  uint32_t num_bits_ = 0;
  uint32_t num_alive_ = 0;
};

// Write side: starts with every document alive.
class AliveBitSetBuilder {
 public:
  explicit AliveBitSetBuilder(uint32_t max_doc);
  // Marks `doc` deleted (ignored beyond max_doc).
  void remove(uint32_t doc);
  bool is_alive(uint32_t doc) const;
  uint32_t num_alive_docs() const;
  // The body of the .del file (without footer).
  Status Write(ByteWriter& out) const;

 private:
  uint32_t num_bits_;
  std::vector<uint64_t> words_;
};

}  // namespace quarnel
