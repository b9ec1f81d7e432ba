/*
 * Encodes 128-bit column values as small bit-packed codes and answers lookups and range queries on
 * them. Encoding sorts and deduplicates the values, has BuildCompactRanges pick the ranges, swaps
 * each value for its code and appends a footer describing the ranges. Opening finds the footer
 * from the end of the block and rebuilds and checks the range table with the same running code
 * numbers. Codes rise in the same order as values, so value bounds can be turned into code bounds
 * by binary search and compared with packed codes directly.
 */
#include "columnar/column_values/compact_space.h"

#include <algorithm>

#include "columnar/column_values/bitpacked_scan.h"
#include "common/vint.h"

namespace quarnel::column_values {

namespace {

Error Corrupt(const char* what) { return Error::DataCorruption(what); }

// Approximate cost of one more range in the footer, in bits: two VInt128s
// of a few bytes each plus the binary-search step it adds.
constexpr uint64_t kRangeCostBits = 8 * 12;
constexpr u128 kMaxCode = UINT32_MAX;

uint32_t BitsOf(u128 v) {
  uint64_t hi = static_cast<uint64_t>(v >> 64), lo = static_cast<uint64_t>(v);
  // __builtin_clzll is undefined for 0, so each half is tested before it is counted; 0 itself
  // takes 0 bits and 991 takes 10.
  if (hi) return 128 - __builtin_clzll(hi);
  return lo ? 64 - __builtin_clzll(lo) : 0;
}

}  // namespace

void WriteVInt128(u128 v, std::vector<uint8_t>& out) {
  // 300 is written as 0x2C and then 0x82: the low seven bits first, then the remaining 2 with the
  // end bit set. Zero still takes one byte, 0x80.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v & 0x7F));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v | 0x80));
}

// On success data moves past the bytes that were read, so calls can be chained; on failure it
// stays where it was.
Result<u128> ReadVInt128(std::span<const uint8_t>& data) {
  u128 result = 0;
  unsigned shift = 0;
  for (size_t i = 0; i < data.size() && i < 19; ++i) {
    uint8_t b = data[i];
    if (shift < 128) result |= static_cast<u128>(b & 0x7F) << shift;
    shift += 7;
    if (b & 0x80) {
      data = data.subspan(i + 1);
      return result;
    }
  }
  return Error::Io(kVIntEndOfBuffer);
}

// Tries cutting the k largest gaps for every k, keeps the cheapest k and numbers the resulting
// ranges in value order. For values 10, 11, 1000 and 100 rows, no cut costs 10 * 100 = 1000 bits,
// while cutting the gap of 988 costs 2 * 100 + 96 = 296, so the result is [10, 11] from code 1 and
// [1000, 1000] from code 3. With 3 rows the costs are 30 and 102, and one range stays.
std::vector<CompactRange> BuildCompactRanges(std::span<const u128> values, uint64_t num_values) {
  std::vector<CompactRange> ranges;
  if (values.empty()) return ranges;
  // Gaps between neighbours, largest first. Cutting the gap after value i
  // removes (values[i+1] - values[i] - 1) codes.
  std::vector<uint32_t> gaps;
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i + 1] - values[i] > 1) gaps.push_back(static_cast<uint32_t>(i));
  }
  auto gap_size = [&](uint32_t i) { return values[i + 1] - values[i] - 1; };
  std::sort(gaps.begin(), gaps.end(), [&](uint32_t a, uint32_t b) {
    u128 ga = gap_size(a), gb = gap_size(b);
    return ga != gb ? ga > gb : a < b;
  });
  // With the k largest gaps cut, the largest code is amplitude - removed + 1.
  // Pick the k with the smallest total cost among those that fit 32 bits.
  const u128 amplitude = values.back() - values.front();
  u128 removed = 0;
  // Cutting every gap leaves one code per distinct value, which fits as long as there are at most
  // UINT32_MAX of them; EncodeU128Values checks this beforehand.
  size_t best_k = gaps.size();
  u128 best_cost = ~static_cast<u128>(0);
  for (size_t k = 0; k <= gaps.size(); ++k) {
    if (k > 0) removed += gap_size(gaps[k - 1]);
    u128 rest = amplitude - removed;
    if (rest >= kMaxCode) continue;
    u128 cost = static_cast<u128>(BitsOf(rest + 1)) * num_values + k * kRangeCostBits;
    if (cost < best_cost) {
      best_cost = cost;
      best_k = k;
    }
  }
  std::vector<uint32_t> cuts(gaps.begin(), gaps.begin() + best_k);
  // gaps is ordered by size, but close_range hands out codes as it goes and needs the cuts in
  // value order.
  std::sort(cuts.begin(), cuts.end());
  uint32_t next_code = 1;
  size_t range_start = 0;
  auto close_range = [&](size_t last) {
    CompactRange r{values[range_start], values[last], next_code};
    next_code += static_cast<uint32_t>(r.end - r.start) + 1;
    ranges.push_back(r);
  };
  for (uint32_t cut : cuts) {
    close_range(cut);
    range_start = cut + 1;
  }
  close_range(values.size() - 1);
  return ranges;
}

Result<std::vector<uint8_t>> EncodeU128Values(std::span<const u128> values) {
  if (values.size() > UINT32_MAX) return Error::InvalidArgument("too many values in column");
  std::vector<u128> distinct(values.begin(), values.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Ranges come from the distinct values, but the cost uses the full row count because duplicates
  // each store a code too.
  std::vector<CompactRange> ranges = BuildCompactRanges(distinct, values.size());
  uint32_t max_code = 0;
  if (!ranges.empty()) {
    max_code = ranges.back().first_code + static_cast<uint32_t>(ranges.back().end - ranges.back().start);
  }
  uint8_t w = BitWidthFor(max_code);
  std::vector<uint8_t> out;
  BitPacker packer(out);
  for (u128 v : values) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), v,
                               [](u128 x, const CompactRange& r) { return x < r.start; });
    if (it == ranges.begin() || v > (it - 1)->end) {
      return Error::Internal("Could not convert value to compact_space. This is a bug.");
    }
    --it;
    packer.put(static_cast<uint64_t>(v - it->start) + it->first_code, w);
  }
  packer.close();
  std::vector<uint8_t> footer;
  for (int i = 0; i < 8; ++i) footer.push_back(0);  // reserved
  WriteVInt128(distinct.empty() ? 0 : distinct.front(), footer);
  WriteVInt128(distinct.empty() ? 0 : distinct.back(), footer);
  WriteVInt128(values.size(), footer);
  footer.push_back(w);
  WriteVInt(ranges.size(), footer);
  u128 prev_end = 0;
  for (const CompactRange& r : ranges) {
    // Ranges [10, 11] and [1000, 1000] are written as 10, 1, 989, 0; the first delta is taken from
    // 0 and so is the start itself.
    WriteVInt128(r.start - prev_end, footer);
    WriteVInt128(r.end - r.start, footer);
    prev_end = r.end;
  }
  out.insert(out.end(), footer.begin(), footer.end());
  uint32_t len = static_cast<uint32_t>(footer.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
  return out;
}

Status SerializeU128Values(std::span<const u128> values, ByteWriter& out) {
  ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, EncodeU128Values(values));
  return out.write(bytes.data(), bytes.size());
}

Result<std::shared_ptr<const CompactSpaceReader>> CompactSpaceReader::Open(OwnedBytes bytes) {
  if (bytes.size() < 4) return Corrupt("compact space column is truncated");
  uint32_t footer_len = LoadU32Le(bytes.data() + bytes.size() - 4);
  if (footer_len > bytes.size() - 4 || footer_len < 8) {
    return Corrupt("compact space column is truncated");
  }
  size_t data_len = bytes.size() - 4 - footer_len;
  std::span<const uint8_t> f = bytes.span().subspan(data_len + 8, footer_len - 8);
  std::shared_ptr<CompactSpaceReader> r(new CompactSpaceReader());
  ASSIGN_OR_RETURN(r->min_, ReadVInt128(f));
  ASSIGN_OR_RETURN(r->max_, ReadVInt128(f));
  ASSIGN_OR_RETURN(u128 num_vals, ReadVInt128(f));
  if (num_vals > UINT32_MAX) return Corrupt("too many values in column");
  r->num_vals_ = static_cast<uint32_t>(num_vals);
  if (f.empty()) return Corrupt("compact space footer is truncated");
  uint8_t w = f[0];
  f = f.subspan(1);
  if (!IsValidBitWidth(w)) return Corrupt(kInvalidBitWidth);
  if (w > 32) return Corrupt("compact space codes wider than 32 bits");
  ASSIGN_OR_RETURN(uint64_t num_ranges, ReadVInt(f));
  // A range takes at least two bytes, so a count above the bytes left cannot be real; testing it
  // here also limits the reserve below.
  if (num_ranges > f.size()) return Corrupt("compact space footer is truncated");
  u128 prev_end = 0;
  uint64_t next_code = 1;
  r->ranges_.reserve(num_ranges);
  for (uint64_t i = 0; i < num_ranges; ++i) {
    ASSIGN_OR_RETURN(u128 delta, ReadVInt128(f));
    ASSIGN_OR_RETURN(u128 len, ReadVInt128(f));
    CompactRange range;
    range.start = prev_end + delta;
    range.end = range.start + len;
    // The sums can wrap at 128 bits, which shows as a start or end that went backwards. A later
    // range starting on the previous end would share that value, and the binary searches need
    // sorted, disjoint ranges.
    if (range.start < prev_end || range.end < range.start || (i > 0 && range.start == prev_end)) {
      return Corrupt("compact space ranges are not increasing");
    }
    // len is bounded first, so the cast to 64 bits loses nothing and the 64-bit sum cannot wrap.
    if (len >= kMaxCode || next_code + static_cast<uint64_t>(len) > UINT32_MAX) {
      return Corrupt("compact space codes exceed 32 bits");
    }
    range.first_code = static_cast<uint32_t>(next_code);
    next_code += static_cast<uint64_t>(len) + 1;
    prev_end = range.end;
    r->ranges_.push_back(range);
  }
  if (PackedLen(r->num_vals_, w) > data_len) return Corrupt("compact space data is truncated");
  r->data_ = bytes.slice(0, data_len);
  r->unpacker_ = BitUnpacker(w);
  return std::shared_ptr<const CompactSpaceReader>(std::move(r));
}

u128 CompactSpaceReader::decode(uint32_t code) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                             [](uint32_t c, const CompactRange& r) { return c < r.first_code; });
  if (it == ranges_.begin()) return min_;
  --it;
  u128 offset = code - it->first_code;
  // Ranges are contiguous in code space, so this only catches codes past the last one.
  if (offset > it->end - it->start) return min_;
  return it->start + offset;
}

void CompactSpaceReader::get_positions_for_value_range(u128 lo, u128 hi, uint32_t pos_start,
                                                       uint32_t pos_end,
                                                       std::vector<uint32_t>& out) const {
  pos_end = std::min(pos_end, num_vals_);
  if (pos_start >= pos_end || lo > hi || ranges_.empty()) return;
  // Smallest code whose value is >= lo: the first range ending at or after lo.
  auto lo_it = std::lower_bound(ranges_.begin(), ranges_.end(), lo,
                                [](const CompactRange& r, u128 x) { return r.end < x; });
  if (lo_it == ranges_.end()) return;
  // A lo inside a cut gap moves up to the start of the next range. With [10, 11] from code 1 and
  // [1000, 1000] from code 3, lo = 12 gives code 3 and lo = 11 gives code 2.
  uint32_t lo_code = lo <= lo_it->start
                         ? lo_it->first_code
                         : lo_it->first_code + static_cast<uint32_t>(lo - lo_it->start);
  // Largest code whose value is <= hi: the last range starting at or before hi.
  auto hi_it = std::upper_bound(ranges_.begin(), ranges_.end(), hi,
                                [](u128 x, const CompactRange& r) { return x < r.start; });
  if (hi_it == ranges_.begin()) return;
  --hi_it;
  uint32_t hi_code = hi >= hi_it->end
                         ? hi_it->first_code + static_cast<uint32_t>(hi_it->end - hi_it->start)
                         : hi_it->first_code + static_cast<uint32_t>(hi - hi_it->start);
  // Both bounds can fall into the same gap: 12 to 999 gives lo_code 3 and hi_code 2, so nothing
  // matches.
  if (lo_code > hi_code) return;
  if (unpacker_.width() == 0) return;  // no values
  ScanPackedRange(data_.data(), data_.size(), unpacker_, lo_code, hi_code, pos_start, pos_end, out);
}

}  // namespace quarnel::column_values
