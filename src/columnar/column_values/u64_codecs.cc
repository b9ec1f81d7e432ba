#include "columnar/column_values/u64_codecs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <numeric>
#include <optional>

#include "columnar/column_values/bit_packing.h"
#include "columnar/column_values/bitpacked_scan.h"
#include "columnar/column_values/line.h"
#include "common/vint.h"

namespace quarnel::column_values {

namespace {

constexpr uint32_t kBlockLen = kBlockwiseLinearBlockLen;

Error Corrupt(const char* what) { return Error::DataCorruption(what); }

// Appends the positions in [start, end) whose value from `value_at` lies in
// [lo, hi], through a small stack buffer so that the output vector grows
// once per chunk, not per match.
template <typename ValueAt>
inline void ScanInto(uint32_t start, uint32_t end, uint64_t lo, uint64_t hi, ValueAt value_at,
                     std::vector<uint32_t>& out) {
  constexpr uint32_t kChunk = 1024;
  uint32_t buf[kChunk];
  const uint64_t span = hi - lo;
  for (uint32_t chunk_start = start; chunk_start < end;) {
    uint32_t chunk_end = end - chunk_start > kChunk ? chunk_start + kChunk : end;
    uint32_t k = 0;
    for (uint32_t p = chunk_start; p < chunk_end; ++p) {
      // The position is stored every time and k advances only on a match, so there is no branch
      // per value. One unsigned comparison tests both bounds, given lo <= hi: for lo 5 and hi 8
      // the span is 3, so 8 gives 3 and passes, while 4 wraps to 2^64 - 1 and fails.
      buf[k] = p;
      k += (value_at(p) - lo) <= span;
    }
    out.insert(out.end(), buf, buf + k);
    chunk_start = chunk_end;
  }
}

// The least and greatest normalized value at positions [x0, x1] of a line
// with residuals of `width` bits, when the arithmetic provably does not
// wrap there (nullopt otherwise: the caller then reads the values).
std::optional<std::pair<uint64_t, uint64_t>> LineBounds(const Line& line, uint32_t width, uint32_t x0,
                                                        uint32_t x1) {
  using i128 = __int128;
  if (width >= 64) return std::nullopt;
  const int64_t slope = static_cast<int64_t>(line.slope);
  // x * slope must not overflow a signed 64-bit product, so that the line
  // is monotone over the positions.
  const uint64_t magnitude = slope < 0 ? uint64_t{0} - static_cast<uint64_t>(slope) : static_cast<uint64_t>(slope);
  if (x1 > 0 && magnitude > (uint64_t{1} << 63) / x1) return std::nullopt;
  auto at = [&](uint32_t x) {
    const int64_t prod = static_cast<int64_t>(static_cast<uint64_t>(x) * line.slope);
    return static_cast<i128>(line.intercept) + (prod >> 32);
  };
  const i128 a = at(x0);
  const i128 b = at(x1);
  const i128 lo = a < b ? a : b;
  const i128 hi = (a < b ? b : a) + ((i128{1} << width) - 1);
  if (lo < 0 || hi > static_cast<i128>(UINT64_MAX)) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{static_cast<uint64_t>(lo), static_cast<uint64_t>(hi)};
}

// ScanInto over [start, end), where every normalized value is known to lie
// in `bounds` (when given): a range that holds all of them takes every
// position without reading it, one that holds none takes nothing.
template <typename ValueAt>
void ScanBounded(uint32_t start, uint32_t end, uint64_t lo, uint64_t hi,
                 std::optional<std::pair<uint64_t, uint64_t>> bounds, ValueAt value_at,
                 std::vector<uint32_t>& out) {
  if (start >= end) return;
  if (bounds) {
    if (bounds->second < lo || bounds->first > hi) return;
    if (lo <= bounds->first && bounds->second <= hi) {
      const size_t old = out.size();
      out.resize(old + (end - start));
      std::iota(out.begin() + static_cast<std::ptrdiff_t>(old), out.end(), start);
      return;
    }
  }
  ScanInto(start, end, lo, hi, value_at, out);
}

// ---------------------------------------------------------------- bitpacked

class BitpackedReader final : public ColumnValues {
 public:
  BitpackedReader(const ColumnStats& stats, OwnedBytes data, uint32_t width)
      : ColumnValues(stats), data_(std::move(data)) {
    direct_ = true;
    packed_ = data_.data();
    packed_len_ = data_.size();
    unpacker_ = BitUnpacker(width);
  }

  CodecType codec() const override { return CodecType::kBitpacked; }
  void get_vals(std::span<const uint32_t> positions, std::span<uint64_t> out) const override {
    const uint8_t* d = data_.data();
    const size_t len = data_.size();
    const uint64_t gcd = stats_.gcd, min = stats_.min_value;
    const uint64_t w = unpacker_.width();
    // Prefetching a few positions ahead overlaps the cache misses of large
    // columns.
    constexpr size_t kAhead = 16;
    size_t i = 0;
    // Stops kAhead short so that positions[i + kAhead] stays in bounds; the loop below finishes
    // the tail, or does all the work for 16 positions or fewer.
    for (; i + kAhead < positions.size(); ++i) {
      __builtin_prefetch(d + ((positions[i + kAhead] * w) >> 3));
      out[i] = unpacker_.get(positions[i], d, len) * gcd + min;
    }
    for (; i < positions.size(); ++i) out[i] = unpacker_.get(positions[i], d, len) * gcd + min;
  }
  uint64_t decode(uint32_t pos) const override {
    return unpacker_.get(pos, data_.data(), data_.size()) * stats_.gcd + stats_.min_value;
  }
  void get_range(uint32_t start, std::span<uint64_t> out) const override {
    const uint8_t* d = data_.data();
    const size_t len = data_.size();
    const uint64_t gcd = stats_.gcd, min = stats_.min_value;
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = unpacker_.get(start + i, d, len) * gcd + min;
    }
  }

 protected:
  void scan_normalized(uint64_t lo_n, uint64_t hi_n, uint32_t start, uint32_t end,
                       std::vector<uint32_t>& out) const override {
    const uint32_t w = unpacker_.width();
    if (w == 0) {
      // Every value is normalized 0, which is inside the clipped range.
      size_t old = out.size();
      out.resize(old + (end - start));
      std::iota(out.begin() + old, out.end(), start);
      return;
    }
    // Packed numbers are the normalized values themselves, so they can be compared with the bounds
    // without undoing the normalization.
    ScanPackedRange(data_.data(), data_.size(), unpacker_, lo_n, hi_n, start, end, out);
  }

 private:
  OwnedBytes data_;
};

// ------------------------------------------------------------------- linear

class LinearReader final : public ColumnValues {
 public:
  LinearReader(const ColumnStats& stats, Line line, OwnedBytes data, uint32_t width)
      : ColumnValues(stats), line_(line), data_(std::move(data)), residuals_(width) {}

  CodecType codec() const override { return CodecType::kLinear; }
  uint64_t decode(uint32_t pos) const override {
    return normalized(pos) * stats_.gcd + stats_.min_value;
  }

 protected:
  void scan_normalized(uint64_t lo_n, uint64_t hi_n, uint32_t start, uint32_t end,
                       std::vector<uint32_t>& out) const override {
    // A stretch of positions at a time, bounded by the line and the
    // residuals' width: stretches wholly inside or outside the range are
    // decided without reading values (sorted and near-linear columns).
    for (uint32_t p = start; p < end;) {
      const uint32_t stretch_end = end - p > kBlockLen ? p + kBlockLen : end;
      ScanBounded(p, stretch_end, lo_n, hi_n, LineBounds(line_, residuals_.width(), p, stretch_end - 1),
                  [&](uint32_t q) { return normalized(q); }, out);
      p = stretch_end;
    }
  }

 private:
  uint64_t normalized(uint32_t pos) const {
    // Adds modulo 2^64, the same arithmetic in which EncodeLinear subtracted, so the sum is exact
    // even where the line's value wraps.
    return line_.eval(pos) + residuals_.get(pos, data_.data(), data_.size());
  }

  Line line_;
  OwnedBytes data_;
  BitUnpacker residuals_;
};

// --------------------------------------------------------- blockwise linear

struct BlockMeta {
  Line line;
  BitUnpacker unpacker;
  // Byte offset of the block's residuals in the data section; blocks can have different widths, so
  // it cannot be computed from the block number alone.
  uint64_t data_start = 0;
};

class BlockwiseLinearReader final : public ColumnValues {
 public:
  BlockwiseLinearReader(const ColumnStats& stats, std::vector<BlockMeta> blocks, OwnedBytes data)
      : ColumnValues(stats), blocks_(std::move(blocks)), data_(std::move(data)) {}

  CodecType codec() const override { return CodecType::kBlockwiseLinear; }
  uint64_t decode(uint32_t pos) const override {
    return normalized(pos) * stats_.gcd + stats_.min_value;
  }

 protected:
  void scan_normalized(uint64_t lo_n, uint64_t hi_n, uint32_t start, uint32_t end,
                       std::vector<uint32_t>& out) const override {
    // Block by block, so that each block's meta is looked up once.
    for (uint32_t p = start; p < end;) {
      const uint32_t block_start = p - p % kBlockLen;
      const uint32_t block_end = static_cast<uint32_t>(
          std::min<uint64_t>(end, uint64_t{block_start} + kBlockLen));
      const BlockMeta& b = blocks_[p / kBlockLen];
      const uint8_t* d = data_.data() + b.data_start;
      const size_t len = data_.size() - b.data_start;
      ScanBounded(p, block_end, lo_n, hi_n,
                  LineBounds(b.line, b.unpacker.width(), p - block_start, block_end - 1 - block_start),
                  [&](uint32_t q) {
                    uint32_t x = q - block_start;
                    return b.line.eval(x) + b.unpacker.get(x, d, len);
                  },
                  out);
      p = block_end;
    }
  }

 private:
  uint64_t normalized(uint32_t pos) const {
    const BlockMeta& b = blocks_[pos / kBlockLen];
    uint32_t x = pos % kBlockLen;
    return b.line.eval(x) +
           b.unpacker.get(x, data_.data() + b.data_start, data_.size() - b.data_start);
  }

  std::vector<BlockMeta> blocks_;
  OwnedBytes data_;
};

// ------------------------------------------------------------------ writers

size_t HeaderLen(const ColumnStats& s) {
  return VIntLen(s.min_value) + VIntLen(s.gcd) + VIntLen(s.normalized_max()) + VIntLen(s.num_rows);
}

// Largest residual of `ys` under `line`.
uint64_t MaxResidual(const Line& line, std::span<const uint64_t> ys) {
  uint64_t m = 0;
  for (size_t x = 0; x < ys.size(); ++x) {
    // The subtraction is unsigned, so a value below the line would give a huge residual and a wide
    // bit width, but still decode to the right number.
    m = std::max(m, ys[x] - line.eval(static_cast<uint32_t>(x)));
  }
  return m;
}

size_t LineLen(const Line& l) { return VIntLen(l.slope) + VIntLen(l.intercept); }

void EncodeBitpacked(const ColumnStats& stats, std::span<const uint64_t> normalized,
                     std::vector<uint8_t>& out) {
  // The width is not stored; OpenU64Values derives it again from normalized_max in the statistics.
  uint8_t w = BitWidthFor(stats.normalized_max());
  BitPacker packer(out);
  for (uint64_t n : normalized) packer.put(n, w);
  packer.close();
}

void EncodeLinear(std::span<const uint64_t> normalized, std::vector<uint8_t>& out) {
  Line line = Line::Train(normalized);
  uint8_t w = BitWidthFor(MaxResidual(line, normalized));
  line.serialize(out);
  // The residual width depends on the fitted line and cannot be derived from the statistics, so it
  // goes into the output.
  out.push_back(w);
  BitPacker packer(out);
  for (size_t x = 0; x < normalized.size(); ++x) {
    packer.put(normalized[x] - line.eval(static_cast<uint32_t>(x)), w);
  }
  packer.close();
}

void EncodeBlockwiseLinear(std::span<const uint64_t> normalized, std::vector<uint8_t>& out) {
  // Collected apart from the packed data because their place is behind it, with their total length
  // last so that a reader can find them from the end.
  std::vector<uint8_t> metas;
  BitPacker packer(out);
  for (size_t start = 0; start < normalized.size(); start += kBlockLen) {
    auto block = normalized.subspan(start, std::min<size_t>(kBlockLen, normalized.size() - start));
    Line line = Line::Train(block);
    uint8_t w = BitWidthFor(MaxResidual(line, block));
    for (size_t x = 0; x < block.size(); ++x) {
      packer.put(block[x] - line.eval(static_cast<uint32_t>(x)), w);
    }
    // Ends the block's bit stream so that the next block, with its own width, begins at a byte
    // offset the reader can compute.
    packer.close();
    line.serialize(metas);
    metas.push_back(w);
  }
  out.insert(out.end(), metas.begin(), metas.end());
  uint32_t len = static_cast<uint32_t>(metas.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
}

}  // namespace

ColumnStats ColumnStats::Compute(std::span<const uint64_t> values) {
  ColumnStats s;
  s.num_rows = values.size();
  if (values.empty()) return s;
  auto [mn, mx] = std::minmax_element(values.begin(), values.end());
  s.min_value = *mn;
  s.max_value = *mx;
  // gcd(0, x) is x, so starting at 0 lets the first non-zero difference set the value. For 100,
  // 130, 160 the differences are 0, 30, 60 and the result is 30.
  uint64_t g = 0;
  for (uint64_t v : values) {
    g = std::gcd(g, v - s.min_value);
    if (g == 1) break;
  }
  // g stays 0 when all values are equal; 1 keeps the later divisions by gcd valid.
  s.gcd = g == 0 ? 1 : g;
  return s;
}

void ColumnStats::serialize(std::vector<uint8_t>& out) const {
  WriteVInt(min_value, out);
  WriteVInt(gcd, out);
  // Stores the normalized maximum instead of the maximum; Deserialize rebuilds the latter as gcd *
  // amplitude + min, for example 30 * 2 + 100 = 160.
  WriteVInt(normalized_max(), out);
  WriteVInt(num_rows, out);
}

Result<ColumnStats> ColumnStats::Deserialize(std::span<const uint8_t>& data) {
  ColumnStats s;
  ASSIGN_OR_RETURN(s.min_value, ReadVInt(data));
  ASSIGN_OR_RETURN(s.gcd, ReadVInt(data));
  if (s.gcd == 0) return Corrupt("GCD of 0 is forbidden");
  ASSIGN_OR_RETURN(uint64_t amplitude_n, ReadVInt(data));
  ASSIGN_OR_RETURN(s.num_rows, ReadVInt(data));
  // The product of two 64-bit numbers plus a third fits in 128 bits, so the check below sees the
  // true value.
  unsigned __int128 max =
      static_cast<unsigned __int128>(s.gcd) * amplitude_n + s.min_value;
  if (max > UINT64_MAX) return Corrupt("column statistics overflow 64 bits");
  s.max_value = static_cast<uint64_t>(max);
  if (s.num_rows > UINT32_MAX) return Corrupt("too many values in column");
  return s;
}

// Adds up codec byte, statistics and body without packing anything, fitting the same lines as the
// writers; nullopt means that the codec does not apply.
std::optional<uint64_t> EstimateEncodedSize(CodecType codec, const ColumnStats& stats,
                                            std::span<const uint64_t> normalized) {
  if (stats.num_rows > UINT32_MAX) return std::nullopt;
  const uint64_t base = 1 + HeaderLen(stats);
  switch (codec) {
    case CodecType::kBitpacked:
      return base + PackedLen(stats.num_rows, BitWidthFor(stats.normalized_max()));
    case CodecType::kLinear: {
      // An empty column has no line to fit, which leaves bitpacked as its only codec.
      if (normalized.empty()) return std::nullopt;
      Line line = Line::Train(normalized);
      uint8_t w = BitWidthFor(MaxResidual(line, normalized));
      return base + LineLen(line) + 1 + PackedLen(normalized.size(), w);
    }
    case CodecType::kBlockwiseLinear: {
      if (normalized.empty()) return std::nullopt;
      uint64_t size = base + 4;
      for (size_t start = 0; start < normalized.size(); start += kBlockLen) {
        auto block =
            normalized.subspan(start, std::min<size_t>(kBlockLen, normalized.size() - start));
        Line line = Line::Train(block);
        uint8_t w = BitWidthFor(MaxResidual(line, block));
        size += LineLen(line) + 1 + PackedLen(block.size(), w);
      }
      return size;
    }
  }
  return std::nullopt;
}

Result<std::vector<uint8_t>> EncodeU64Values(std::span<const uint64_t> values,
                                             std::span<const CodecType> codecs) {
  ColumnStats stats = ColumnStats::Compute(values);
  std::vector<uint64_t> normalized(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // The division leaves no remainder because gcd divides each difference from the minimum; 100,
    // 130, 160 become 0, 1, 2.
    normalized[i] = (values[i] - stats.min_value) / stats.gcd;
  }
  std::optional<CodecType> best;
  uint64_t best_size = 0;
  for (CodecType c : codecs) {
    std::optional<uint64_t> size = EstimateEncodedSize(c, stats, normalized);
    // On equal sizes the codec listed earlier in codecs wins.
    if (size && (!best || *size < best_size)) {
      best = c;
      best_size = *size;
    }
  }
  // Reached with an empty codec list, with more than UINT32_MAX rows, or when an empty column is
  // not offered the bitpacked codec.
  if (!best) return Error::InvalidArgument("No available applicable codec.");
  std::vector<uint8_t> out;
  out.reserve(best_size);
  out.push_back(static_cast<uint8_t>(*best));
  stats.serialize(out);
  switch (*best) {
    case CodecType::kBitpacked: EncodeBitpacked(stats, normalized, out); break;
    case CodecType::kLinear: EncodeLinear(normalized, out); break;
    case CodecType::kBlockwiseLinear: EncodeBlockwiseLinear(normalized, out); break;
  }
  return out;
}

Status SerializeU64Values(std::span<const uint64_t> values, std::span<const CodecType> codecs,
                          ByteWriter& out) {
  // The column is encoded in full before the first write, so an encoding error leaves out
  // untouched.
  ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, EncodeU64Values(values, codecs));
  return out.write(bytes.data(), bytes.size());
}

void ColumnValues::get_vals(std::span<const uint32_t> positions, std::span<uint64_t> out) const {
  for (size_t i = 0; i < positions.size(); ++i) out[i] = get_val(positions[i]);
}

void ColumnValues::get_range(uint32_t start, std::span<uint64_t> out) const {
  for (size_t i = 0; i < out.size(); ++i) out[i] = get_val(start + static_cast<uint32_t>(i));
}

void ColumnValues::get_positions_for_value_range(uint64_t lo, uint64_t hi, uint32_t pos_start,
                                                 uint32_t pos_end,
                                                 std::vector<uint32_t>& out) const {
  pos_end = std::min(pos_end, num_vals());
  if (pos_start >= pos_end || lo > hi) return;
  if (hi < stats_.min_value || lo > stats_.max_value) return;
  // Clipping keeps the subtractions of the minimum below from wrapping.
  lo = std::max(lo, stats_.min_value);
  hi = std::min(hi, stats_.max_value);
  const uint64_t g = stats_.gcd;
  // lo rounds up and hi rounds down, so that only steps of gcd inside the bounds remain. With
  // minimum 100 and gcd 30, the query 110 to 150 gives lo_n 1 and hi_n 1, which is the value 130.
  uint64_t lo_n = (lo - stats_.min_value) / g + ((lo - stats_.min_value) % g != 0 ? 1 : 0);
  uint64_t hi_n = (hi - stats_.min_value) / g;
  // A query between two neighbouring steps matches nothing: 110 to 120 gives lo_n 1 and hi_n 0.
  if (lo_n > hi_n) return;
  if (lo_n == 0 && hi_n == stats_.normalized_max()) {
    // The range covers every stored value.
    size_t old = out.size();
    out.resize(old + (pos_end - pos_start));
    std::iota(out.begin() + old, out.end(), pos_start);
    return;
  }
  scan_normalized(lo_n, hi_n, pos_start, pos_end, out);
}

Result<std::shared_ptr<const ColumnValues>> OpenU64Values(OwnedBytes bytes) {
  if (bytes.empty()) return Corrupt("Failed to read codec type");
  uint8_t codec = bytes[0];
  if (codec > 2) return Corrupt("Failed to read codec type");
  std::span<const uint8_t> rest = bytes.span().subspan(1);
  ASSIGN_OR_RETURN(ColumnStats stats, ColumnStats::Deserialize(rest));
  // Deserialize moved rest past the statistics, so the difference is the number of bytes read so
  // far.
  size_t offset = bytes.size() - rest.size();
  switch (static_cast<CodecType>(codec)) {
    case CodecType::kBitpacked: {
      uint8_t w = BitWidthFor(stats.normalized_max());
      if (PackedLen(stats.num_rows, w) > rest.size()) {
        return Corrupt("bitpacked column data is truncated");
      }
      return std::shared_ptr<const ColumnValues>(
          std::make_shared<BitpackedReader>(stats, bytes.slice_from(offset), w));
    }
    case CodecType::kLinear: {
      ASSIGN_OR_RETURN(Line line, Line::Deserialize(rest));
      if (rest.empty()) return Corrupt("linear column data is truncated");
      uint8_t w = rest[0];
      rest = rest.subspan(1);
      if (!IsValidBitWidth(w)) return Corrupt(kInvalidBitWidth);
      if (PackedLen(stats.num_rows, w) > rest.size()) {
        return Corrupt("linear column data is truncated");
      }
      offset = bytes.size() - rest.size();
      return std::shared_ptr<const ColumnValues>(
          std::make_shared<LinearReader>(stats, line, bytes.slice_from(offset), w));
    }
    case CodecType::kBlockwiseLinear: {
      if (rest.size() < 4) return Corrupt("blockwise linear column is truncated");
      uint32_t metas_len = LoadU32Le(rest.data() + rest.size() - 4);
      if (metas_len > rest.size() - 4) return Corrupt("blockwise linear column is truncated");
      size_t data_len = rest.size() - 4 - metas_len;
      std::span<const uint8_t> metas = rest.subspan(data_len, metas_len);
      uint64_t num_blocks = (stats.num_rows + kBlockLen - 1) / kBlockLen;
      std::vector<BlockMeta> blocks;
      // Each meta takes at least three bytes, two VInts and the width, so the reservation is
      // limited by the bytes present and not by the claimed row count.
      blocks.reserve(std::min<uint64_t>(num_blocks, metas_len / 3 + 1));
      uint64_t data_start = 0;
      for (uint64_t b = 0; b < num_blocks; ++b) {
        BlockMeta meta;
        ASSIGN_OR_RETURN(meta.line, Line::Deserialize(metas));
        if (metas.empty()) return Corrupt("blockwise linear block metas are truncated");
        uint8_t w = metas[0];
        metas = metas.subspan(1);
        if (!IsValidBitWidth(w)) return Corrupt(kInvalidBitWidth);
        meta.unpacker = BitUnpacker(w);
        meta.data_start = data_start;
        uint64_t count = std::min<uint64_t>(kBlockLen, stats.num_rows - b * kBlockLen);
        uint64_t need = PackedLen(count, w);
        if (data_start + need > data_len) return Corrupt("blockwise linear data is truncated");
        // 64 * w bytes hold 512 values of w bits, the step for a full block. After a short last
        // block the offset may be too large, but no block follows to use it.
        data_start += 64ull * w;
        blocks.push_back(meta);
      }
      // rest still begins at offset here, since the metas were read through a span of their own,
      // so the slice holds just the packed data.
      return std::shared_ptr<const ColumnValues>(std::make_shared<BlockwiseLinearReader>(
          stats, std::move(blocks), bytes.slice(offset, offset + data_len)));
    }
  }
  return Corrupt("Failed to read codec type");
}

}  // namespace quarnel::column_values
