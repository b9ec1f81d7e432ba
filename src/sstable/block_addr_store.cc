/*
 * Packs block addresses by predicting each value with a straight line through its group and
 * storing only the deviation in a fixed number of bits. The writer fits one line to the byte
 * starts and one to the ordinals of a group, then emits the bits and the meta. Open checks the
 * metas once; after that, lookups compute bit positions from the widths and decode single fields,
 * keeping no decoded state. Writer and reader must agree on bit order, field order and the
 * half-range offset.
 */
#include "sstable/block_addr_store.h"

#include <algorithm>
#include <cstring>

#include "common/io.h"

namespace quarnel::sstable {

namespace {

// Reads `w` (0..64) bits at bit offset `bit` of [data, data + len); bits past
// the end read as zero.
uint64_t ReadBits(const uint8_t* data, size_t len, uint64_t bit, uint32_t w) {
  if (w == 0) return 0;
  uint64_t byte = bit >> 3;
  uint8_t buf[16] = {};
  // A field starts up to 7 bits into its first byte, so 64 bits span at most 71 and 9 bytes
  // suffice.
  if (byte < len) std::memcpy(buf, data + byte, std::min<uint64_t>(9, len - byte));
  unsigned __int128 word = 0;
  for (int i = 8; i >= 0; --i) word = (word << 8) | buf[i];
  uint64_t v = static_cast<uint64_t>(word >> (bit & 7));
  // Shifting a 64-bit one by 64 is undefined, so the full width skips the mask.
  return w == 64 ? v : v & ((uint64_t{1} << w) - 1);
}

// Offset that makes signed residuals non-negative: width 5 maps -16..15 to 0..31.
uint64_t HalfRange(uint32_t w) { return w == 0 ? 0 : uint64_t{1} << (w - 1); }

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint64_t v, uint32_t w) {
    for (uint32_t i = 0; i < w; ++i) {
      // Bits fill each byte from the lowest up, the order in which ReadBits extracts them.
      if (off_ == 0) out_.push_back(0);
      out_.back() |= static_cast<uint8_t>(((v >> i) & 1) << off_);
      off_ = (off_ + 1) & 7;
    }
  }
  void close() { off_ = 0; }

 private:
  std::vector<uint8_t>& out_;
  uint32_t off_ = 0;
};

// Slope and width so that values[i] - (ref + i * slope) + 2^(w-1) fits w bits
// for every (i, value) pair.
void FitSlope(const std::vector<std::pair<uint32_t, uint64_t>>& points, uint64_t ref,
              uint32_t* slope, uint32_t* width) {
  *slope = 0;
  *width = 0;
  if (points.empty()) return;
  const auto& last = points.back();
  // The line runs from ref to the last point, rounded down. With ref 1000 and values 1100, 1210,
  // 1300 at 1..3 the slope is 100; the residuals 0, 10, 0 need width 5, as 10 is below 16 but not
  // below 8. The second is stored as 26 and decodes to 1000 + 26 + 200 - 16 = 1210.
  uint64_t s = last.first == 0 ? 0 : (last.second - ref) / last.first;
  *slope = static_cast<uint32_t>(std::min<uint64_t>(s, UINT32_MAX));
  // 128-bit signed arithmetic keeps differences of 64-bit values from wrapping.
  __int128 lo = 0, hi = 0;
  bool first = true;
  for (const auto& [i, v] : points) {
    __int128 r = static_cast<__int128>(v) - ref - static_cast<__int128>(i) * *slope;
    if (first || r < lo) lo = r;
    if (first || r > hi) hi = r;
    first = false;
  }
  // Evenly spaced values keep width 0 and take no residual bits.
  if (lo == 0 && hi == 0) return;
  uint32_t w = 1;
  while (w < 64 && !(lo >= -(static_cast<__int128>(1) << (w - 1)) &&
                     hi < (static_cast<__int128>(1) << (w - 1)))) {
    ++w;
  }
  if (w > 56) w = 64;
  *width = w;
}

}  // namespace

void BlockAddrStoreWriter::serialize(std::vector<uint8_t>& metas,
                                     std::vector<uint8_t>& data) const {
  for (size_t g = 0; g < addrs_.size(); g += kBlocksPerGroup) {
    size_t n = std::min(kBlocksPerGroup, addrs_.size() - g);
    const BlockAddr& ref = addrs_[g];
    std::vector<std::pair<uint32_t, uint64_t>> starts, ords;
    for (uint32_t i = 1; i < n; ++i) {
      starts.push_back({i, addrs_[g + i].byte_start});
      ords.push_back({i, addrs_[g + i].first_ordinal});
    }
    // The group's final end is fitted as if it were the start of block n, so get reads every
    // block's end as the next start.
    starts.push_back({static_cast<uint32_t>(n), addrs_[g + n - 1].byte_end});
    uint32_t start_slope, start_width, ord_slope, ord_width;
    FitSlope(starts, ref.byte_start, &start_slope, &start_width);
    FitSlope(ords, ref.first_ordinal, &ord_slope, &ord_width);

    uint64_t offset = data.size();
    // Unsigned arithmetic wraps modulo 2^64, so a value below its line still lands in 0..2^w - 1
    // once half the range is added.
    auto stored = [](uint64_t v, uint64_t ref_v, uint32_t i, uint32_t slope, uint32_t w) {
      return v - ref_v - static_cast<uint64_t>(i) * slope + HalfRange(w);
    };
    BitWriter bits(data);
    for (uint32_t i = 1; i < n; ++i) {
      bits.put(stored(addrs_[g + i].byte_start, ref.byte_start, i, start_slope, start_width),
               start_width);
      bits.put(stored(addrs_[g + i].first_ordinal, ref.first_ordinal, i, ord_slope, ord_width),
               ord_width);
    }
    bits.put(stored(addrs_[g + n - 1].byte_end, ref.byte_start, static_cast<uint32_t>(n),
                    start_slope, start_width),
             start_width);
    bits.close();

    auto put = [&](uint64_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) metas.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(offset, 8);
    put(ref.byte_start, 8);
    put(ref.first_ordinal, 8);
    put(start_slope, 4);
    put(ord_slope, 4);
    put(ord_width, 1);
    put(start_width, 1);
    put(n - 1, 2);
  }
}

Result<BlockAddrStore> BlockAddrStore::Open(OwnedBytes metas, OwnedBytes data) {
  if (metas.size() % kBlockMetaLen != 0) return Error::DataCorruption("SSTable corruption");
  BlockAddrStore store;
  store.metas_ = std::move(metas);
  store.data_ = std::move(data);
  uint64_t groups = store.metas_.size() / kBlockMetaLen;
  for (uint64_t g = 0; g < groups; ++g) {
    Meta m = store.meta(g);
    uint64_t bits_per_block = m.start_width + m.ord_width;
    uint64_t need_bits = (m.count - 1) * bits_per_block + m.start_width;
    // The offset test must precede the subtraction, which would wrap otherwise. Every group but
    // the last must be full, because get finds a block's group by division.
    bool bad = m.start_width > 64 || m.ord_width > 64 || m.offset > store.data_.size() ||
               (store.data_.size() - m.offset) * 8 < need_bits ||
               (g + 1 < groups && m.count != kBlocksPerGroup);
    if (bad) return Error::DataCorruption("SSTable corruption");
    store.num_blocks_ += m.count;
  }
  return store;
}

BlockAddrStore::Meta BlockAddrStore::meta(uint64_t group) const {
  const uint8_t* p = metas_.data() + group * kBlockMetaLen;
  Meta m;
  m.offset = LoadU64Le(p);
  m.ref_start = LoadU64Le(p + 8);
  m.ref_ord = LoadU64Le(p + 16);
  m.start_slope = LoadU32Le(p + 24);
  m.ord_slope = LoadU32Le(p + 28);
  m.ord_width = p[32];
  m.start_width = p[33];
  m.count = static_cast<uint32_t>(LoadU16Le(p + 34)) + 1;
  return m;
}

uint64_t BlockAddrStore::byte_start(const Meta& m, uint32_t i) const {
  if (i == 0) return m.ref_start;
  uint64_t bit = static_cast<uint64_t>(i - 1) * (m.start_width + m.ord_width);
  uint64_t x = ReadBits(data_.data() + m.offset, data_.size() - m.offset, bit, m.start_width);
  return m.ref_start + x + static_cast<uint64_t>(i) * m.start_slope - HalfRange(m.start_width);
}

uint64_t BlockAddrStore::first_ordinal(const Meta& m, uint32_t i) const {
  if (i == 0) return m.ref_ord;
  // Within a block's pair of fields the ordinal follows the byte start, hence the extra
  // start_width.
  uint64_t bit = static_cast<uint64_t>(i - 1) * (m.start_width + m.ord_width) + m.start_width;
  uint64_t x = ReadBits(data_.data() + m.offset, data_.size() - m.offset, bit, m.ord_width);
  return m.ref_ord + x + static_cast<uint64_t>(i) * m.ord_slope - HalfRange(m.ord_width);
}

BlockAddr BlockAddrStore::get(uint64_t block) const {
  Meta m = meta(block / kBlocksPerGroup);
  uint32_t i = static_cast<uint32_t>(block % kBlocksPerGroup);
  return BlockAddr{byte_start(m, i), byte_start(m, i + 1), first_ordinal(m, i)};
}

uint64_t BlockAddrStore::block_of_ordinal(uint64_t ordinal) const {
  uint64_t groups = metas_.size() / kBlockMetaLen;
  if (groups == 0) return 0;
  // Last group whose reference ordinal is <= ordinal.
  uint64_t lo = 0, hi = groups;
  // Reads only the reference ordinal of each probed meta. Group lo stays the answer so far, and an
  // ordinal below the first reference ends at block 0.
  while (hi - lo > 1) {
    uint64_t mid = (lo + hi) / 2;
    if (LoadU64Le(metas_.data() + mid * kBlockMetaLen + 16) <= ordinal) lo = mid; else hi = mid;
  }
  Meta m = meta(lo);
  // Same search inside the group; mid is at least 1, so each probe decodes one packed ordinal.
  uint32_t a = 0, b = m.count;
  while (b - a > 1) {
    uint32_t mid = (a + b) / 2;
    if (first_ordinal(m, mid) <= ordinal) a = mid; else b = mid;
  }
  return lo * kBlocksPerGroup + a;
}

}  // namespace quarnel::sstable
