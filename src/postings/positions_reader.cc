/*
 * Reads runs of position values by absolute index, decoding one block of 128 at a time into a
 * buffer. The anchor marks a block's first index, width index and byte offset; it moves forward by
 * adding packed lengths, since blocks vary in size and cannot be located directly.
 * decode_at_anchor fills the buffer from there, and read copies out of it, crossing into following
 * blocks as needed. An index before the anchor sends it back to the start.
 */
#include "postings/positions_reader.h"

#include <algorithm>
#include <span>

#include "bitpacker/bitpacker.h"
#include "common/vint.h"

namespace quarnel {

Result<PositionsReader> PositionsReader::Open(OwnedBytes positions) {
  PositionsReader r;
  std::span<const uint8_t> in = positions.span();
  ASSIGN_OR_RETURN(uint64_t n, ReadVInt(in));
  if (n > in.size()) return Error::DataCorruption("positions block widths run past the end");
  const size_t header = positions.size() - in.size();
  r.widths_ = positions.slice(header, header + n);
  r.data_ = positions.slice_from(header + n);
  r.num_blocks_ = static_cast<uint32_t>(n);
  // Widths are checked once here, so read can add up packed lengths without checking them again.
  for (uint32_t i = 0; i < r.num_blocks_; ++i) {
    if (r.widths_[i] > 32) return Error::DataCorruption("positions block width above 32");
  }
  return r;
}

void PositionsReader::restart() {
  anchor_ = 0;
  anchor_block_ = 0;
  anchor_offset_ = 0;
  // UINT64_MAX marks the buffer as holding nothing, which forces the next read to decode.
  buffer_start_ = UINT64_MAX;
  buffer_len_ = 0;
}

Status PositionsReader::decode_at_anchor() {
  // Set before any failure: a later read in this range then finds buffer_len_ too short and
  // reports corruption instead of returning old values.
  buffer_start_ = anchor_;
  if (anchor_block_ < num_blocks_) {
    const uint32_t bits = widths_[anchor_block_];
    if (anchor_offset_ + bitpacker::PackedLen(bits) > data_.size()) {
      buffer_len_ = 0;
      return Error::DataCorruption("positions block runs past the end");
    }
    bitpacker::UnpackBlock(data_.data() + anchor_offset_, bits, buffer_);
    buffer_len_ = 128;
    return OkStatus();
  }
  // The VInt tail: up to 128 values, until the data ends.
  buffer_len_ = 0;
  if (anchor_offset_ > data_.size()) return Error::DataCorruption("positions run past the end");
  std::span<const uint8_t> in = data_.span().subspan(anchor_offset_);
  while (buffer_len_ < 128 && !in.empty()) {
    ASSIGN_OR_RETURN(uint64_t v, ReadVInt(in));
    buffer_[buffer_len_++] = static_cast<uint32_t>(v);
  }
  return OkStatus();
}

Status PositionsReader::read(uint64_t index, uint32_t count, uint32_t* out) {
  if (index < anchor_) restart();
  if (buffer_start_ == UINT64_MAX || index < buffer_start_ || index >= buffer_start_ + 128) {
    // Skip whole blocks up to the one holding `index`.
    uint64_t skip = (index - anchor_) / 128;
    while (skip > 0) {
      // Only full blocks have a width to skip by; the tail is the last block.
      if (anchor_block_ >= num_blocks_) {
        return Error::DataCorruption("position index past the end of the positions");
      }
      anchor_offset_ += bitpacker::PackedLen(widths_[anchor_block_]);
      ++anchor_block_;
      anchor_ += 128;
      --skip;
    }
    RETURN_IF_ERROR(decode_at_anchor());
  }
  uint32_t slot = static_cast<uint32_t>(index - buffer_start_);
  if (uint64_t{slot} + count <= buffer_len_) {
    // The common case: every value in the decoded block.
    std::copy(buffer_ + slot, buffer_ + slot + count, out);
    return OkStatus();
  }
  for (uint32_t i = 0; i < count; ++i) {
    // A run may cross blocks: 20 values from slot 120 take 8 here and 12 from the next block.
    if (slot == 128) {
      if (anchor_block_ >= num_blocks_) {
        return Error::DataCorruption("position index past the end of the positions");
      }
      anchor_offset_ += bitpacker::PackedLen(widths_[anchor_block_]);
      ++anchor_block_;
      anchor_ += 128;
      RETURN_IF_ERROR(decode_at_anchor());
      slot = 0;
    }
    if (slot >= buffer_len_) {
      return Error::DataCorruption("position index past the end of the positions");
    }
    out[i] = buffer_[slot++];
  }
  return OkStatus();
}

}  // namespace quarnel
