// Compact-space codec for 128-bit column values (IP addresses).
//
// Distinct values are covered by a few ranges; large gaps between values are
// cut out and the remaining ranges are laid end to end in a 32-bit code
// space starting at code 1. Each value is stored as its bit-packed code.
// Layout: packed codes, footer, u32 LE footer length. Footer: u64 LE
// reserved, VInt128 min, VInt128 max, VInt128 value count, u8 bit width,
// VInt range count, then per range VInt128(start - previous end) and
// VInt128(end - start).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "columnar/column_values/bit_packing.h"
#include "common/io.h"
#include "common/owned_bytes.h"
#include "common/result.h"

namespace quarnel::column_values {

using u128 = unsigned __int128;

// VInt of 128-bit numbers: 7-bit groups, least significant first, the last
// byte carrying bit 7 (at most 19 bytes).
void WriteVInt128(u128 v, std::vector<uint8_t>& out);
Result<u128> ReadVInt128(std::span<const uint8_t>& data);

// A range of values [start, end] and the first code assigned to it.
struct CompactRange {
  u128 start = 0;
  u128 end = 0;
  uint32_t first_code = 0;
};

// Chooses the ranges for a sorted list of distinct values: every value is
// covered, codes stay within 32 bits, and a gap is cut when the bits saved
// over `num_values` values outweigh the cost of one more range.
std::vector<CompactRange> BuildCompactRanges(std::span<const u128> sorted_distinct,
                                             uint64_t num_values);

Result<std::vector<uint8_t>> EncodeU128Values(std::span<const u128> values);
Status SerializeU128Values(std::span<const u128> values, ByteWriter& out);

// Random access to a compact-space block. Immutable; positions below
// num_vals().
class CompactSpaceReader {
 public:
  static Result<std::shared_ptr<const CompactSpaceReader>> Open(OwnedBytes bytes);

  u128 get_val(uint32_t pos) const { return decode(code_at(pos)); }
  void get_vals(std::span<const uint32_t> positions, std::span<u128> out) const {
    for (size_t i = 0; i < positions.size(); ++i) out[i] = get_val(positions[i]);
  }
  // Appends, in increasing order, every position in [pos_start, pos_end)
  // whose value v satisfies lo <= v <= hi. Evaluated on codes.
  void get_positions_for_value_range(u128 lo, u128 hi, uint32_t pos_start, uint32_t pos_end,
                                     std::vector<uint32_t>& out) const;

  u128 min_value() const { return min_; }
  u128 max_value() const { return max_; }
  uint32_t num_vals() const { return num_vals_; }
  const std::vector<CompactRange>& ranges() const { return ranges_; }

  uint32_t code_at(uint32_t pos) const {
    return static_cast<uint32_t>(unpacker_.get(pos, data_.data(), data_.size()));
  }
  // Value of a code; codes outside every range (corrupt data) decode as the
  // minimum value.
  u128 decode(uint32_t code) const;

 private:
  CompactSpaceReader() = default;

  OwnedBytes data_;
  BitUnpacker unpacker_;
  u128 min_ = 0, max_ = 0;
  uint32_t num_vals_ = 0;
  std::vector<CompactRange> ranges_;
};

}  // namespace quarnel::column_values
