// PositionsReader: random access, by absolute index, into one term's stream
// of position values in the .pos file: VInt(number of full blocks), one
// width byte per full block, the bit-packed blocks of 128 values, then the
// remaining values as VInts. Reading forward is cheap; reading before the
// last decoded block restarts from the term's beginning.
#pragma once

#include <cstdint>

#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel {

class PositionsReader {
 public:
  PositionsReader() = default;
  // Over the term's positions bytes (positions start to end in the field's
  // .pos section). Fails on a corrupt header.
  static Result<PositionsReader> Open(OwnedBytes positions);

  // Copies the `count` values starting at index `index` of the stream into
  // `out`. Fails (with out partly written) when the stream is shorter.
  Status read(uint64_t index, uint32_t count, uint32_t* out);

  // The `count` values from `index` on when they all lie in the block
  // decoded last (no decoding, no copy); null otherwise.
  const uint32_t* decoded(uint64_t index, uint32_t count) const {
    if (index < buffer_start_ || buffer_start_ == UINT64_MAX) return nullptr;
    const uint64_t slot = index - buffer_start_;
    return slot + count <= buffer_len_ ? buffer_ + slot : nullptr;
  }

  // True when the stream holds no value at all (a term stored without
  // frequencies has no positions).
  bool empty() const { return num_blocks_ == 0 && data_.empty(); }
  // An upper bound of the number of values in the stream.
  uint64_t max_values() const { return uint64_t{num_blocks_} * 128 + data_.size(); }

 private:
  void restart();
  Status decode_at_anchor();

  OwnedBytes widths_;
  OwnedBytes data_;
  uint32_t num_blocks_ = 0;

  // The block the anchor designates: its first index, its width index and
  // its byte offset in data_.
  uint64_t anchor_ = 0;
  uint32_t anchor_block_ = 0;
  size_t anchor_offset_ = 0;

  alignas(16) uint32_t buffer_[128];  // unaligned kernels: plain operator new suffices
  uint64_t buffer_start_ = UINT64_MAX;  // index of buffer_[0]; none decoded yet
  uint32_t buffer_len_ = 0;
};

}  // namespace quarnel
