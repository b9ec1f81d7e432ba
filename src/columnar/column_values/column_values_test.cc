/*
 * Checks the column encodings from the bits up: fixed-width packing and its range scan, trained
 * lines, the u64 codecs, then the 128-bit compact space. The codec tests share one path: an array
 * is encoded to bytes, the bytes are opened again, and what the reader returns is compared with
 * the array, which serves as the reference. Some tests also pin exact bytes, so a change of the
 * stored layout fails here even when a round trip still works. The corruption tests damage a valid
 * encoding and read every value of whatever still opens. Random engines have constant seeds, so a
 * failing case comes back on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "columnar/column_values/bit_packing.h"
#include "columnar/column_values/bitpacked_scan.h"
#include "columnar/column_values/compact_space.h"
#include "columnar/column_values/line.h"
#include "columnar/column_values/u64_codecs.h"
#include "common/vint.h"

namespace quarnel::column_values {
namespace {

// Returns null after recording a non-fatal failure, so callers follow it with ASSERT_TRUE(col)
// before any dereference. The error is read only when the expectation fails, because the streamed
// message is not evaluated otherwise.
std::shared_ptr<const ColumnValues> OpenOk(const std::vector<uint8_t>& bytes) {
  auto r = OpenU64Values(OwnedBytes::FromVector(bytes));
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : nullptr;
}

// A failed encode yields an empty vector, which OpenOk then reports as a second failure, since
// input without a codec byte does not open.
std::vector<uint8_t> EncodeOk(const std::vector<uint64_t>& values,
                              std::initializer_list<CodecType> codecs) {
  std::vector<CodecType> list(codecs);
  auto r = EncodeU64Values(values, list);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : std::vector<uint8_t>{};
}

TEST(BitPackingTest, WidthRule) {
  struct Case { uint64_t max; uint8_t width; };
  // The step sits between 56 and 64: 2^56 - 1 has 56 significant bits and keeps them, while 2^56
  // has 57 and is raised to 64.
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{255, 8}, Case{256, 9},
                 Case{(1ull << 56) - 1, 56}, Case{1ull << 56, 64}, Case{~0ull, 64}}) {
    EXPECT_EQ(BitWidthFor(c.max), c.width) << c.max;
  }
  EXPECT_TRUE(IsValidBitWidth(56));
  EXPECT_FALSE(IsValidBitWidth(57));
  EXPECT_FALSE(IsValidBitWidth(63));
  EXPECT_TRUE(IsValidBitWidth(64));
}

TEST(BitPackingTest, LittleEndianStreamWithoutPadding) {
  std::vector<uint8_t> out;
  BitPacker p(out);
  for (uint64_t v : {1, 2, 3}) p.put(v, 2);
  p.close();
  // bits 01 10 11 from the low end: 0b00111001
  EXPECT_EQ(out, std::vector<uint8_t>({0x39}));

  // The packer holds a reference to `out`, and close() has reset its pending word and bit offset,
  // so clearing the vector is enough to start an independent stream.
  out.clear();
  for (uint64_t v : {0x1FFull, 0x0ull, 0x1ull}) p.put(v, 9);
  p.close();
  // 0x1FF in bits 0-8, 0 in bits 9-17, 1 at bit 18; 27 bits take 4 bytes.
  EXPECT_EQ(out, std::vector<uint8_t>({0xFF, 0x01, 0x04, 0x00}));
}

TEST(BitPackingTest, RandomRoundTripEveryWidth) {
  std::mt19937_64 rng(42);
  for (uint32_t w = 0; w <= 64; ++w) {
    if (!IsValidBitWidth(w)) continue;
    // Shifting a 64-bit value by 64 is undefined, so the full width gets its mask separately.
    const uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
    // 64 values of any width end exactly on a word boundary, with 63 and 65 falling just beside
    // it; 0 expects an empty stream.
    for (size_t n : {0, 1, 7, 8, 9, 63, 64, 65, 1000}) {
      std::vector<uint64_t> vals(n);
      for (auto& v : vals) v = rng() & mask;
      std::vector<uint8_t> out;
      BitPacker p(out);
      for (uint64_t v : vals) p.put(v, w);
      p.close();
      // The length is rounded up to whole bytes: 9 values of width 3 are 27 bits, hence 4 bytes.
      ASSERT_EQ(out.size(), PackedLen(n, w)) << w << " " << n;
      BitUnpacker u(w);
      // The vector is passed with its exact length, so values starting in the last 7 bytes take
      // the unpacker's slow path, which fills the absent bytes with zeros.
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(u.get(i, out.data(), out.size()), vals[i]) << w;
    }
  }
}

TEST(BitPackingTest, RangeScanMatchesBruteForceForEveryWidth) {
  std::mt19937_64 rng(77);
  // Starts at 1 because the scan requires a width of at least 1.
  for (uint32_t w = 1; w <= 64; ++w) {
    if (!IsValidBitWidth(w)) continue;
    const uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
    const size_t n = 700 + rng() % 300;
    std::vector<uint64_t> vals(n);
    // About a quarter of the values are drawn below 8, so wide widths also get small and repeated
    // values, which purely random 64-bit draws would hardly produce.
    for (auto& v : vals) v = ((rng() % 4 == 0) ? (rng() % 8) : rng()) & mask;
    std::vector<uint8_t> packed;
    BitPacker packer(packed);
    for (uint64_t v : vals) packer.put(v, w);
    packer.close();
    BitUnpacker u(w);
    for (int q = 0; q < 20; ++q) {
      // Taking both bounds from stored values puts matches exactly on the ends, which checks that
      // lo and hi are inclusive.
      uint64_t a = vals[rng() % n] & mask, b = vals[rng() % n] & mask;
      if (q == 0) { a = 0; b = 0; }
      uint64_t lo = std::min(a, b), hi = std::max(a, b);
      // `end` lies in [start, n], so empty ranges occur, and `start` need not fall on a byte or
      // word boundary of the packed data.
      uint32_t start = rng() % n, end = start + rng() % (n - start + 1);
      if (q == 1) { start = 0; end = n; }
      std::vector<uint32_t> expect, fast, portable;
      for (uint32_t i = start; i < end; ++i) {
        if (vals[i] >= lo && vals[i] <= hi) expect.push_back(i);
      }
      ScanPackedRange(packed.data(), packed.size(), u, lo, hi, start, end, fast);
      ScanPackedRangePortable(packed.data(), packed.size(), u, lo, hi, start, end, portable);
      // Both scans are compared with the brute-force list and not just with each other, so an
      // error common to the two would still show.
      ASSERT_EQ(fast, expect) << "width " << w;
      ASSERT_EQ(portable, expect) << "width " << w;
    }
  }
}

TEST(LineTest, TrainsThroughEndsWithNonNegativeResiduals) {
  std::vector<uint64_t> up = {10, 20, 30};
  Line l = Line::Train(up);
  // The slope is fixed point with 32 fractional bits: 10 per step is stored as 10 * 2^32.
  EXPECT_EQ(l.slope, 10ull << 32);
  EXPECT_EQ(l.intercept, 10u);
  std::vector<uint64_t> down = {30, 20, 10};
  l = Line::Train(down);
  // A falling line has its slope stored as the two's complement of 10 * 2^32, that is, minus 10
  // per step in wrapping arithmetic. The loop below requires eval to return 30, 20, 10 in spite of
  // it.
  EXPECT_EQ(l.slope, ~(10ull << 32) + 1);
  for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(l.eval(x), down[x]);

  std::vector<uint64_t> one = {77};
  l = Line::Train(one);
  EXPECT_EQ(l.slope, 0u);
  EXPECT_EQ(l.intercept, 77u);

  // A slope of 2^32 or more per step is not representable: slope 0.
  std::vector<uint64_t> steep = {0, 1ull << 40};
  EXPECT_EQ(Line::Train(steep).slope, 0u);

  std::mt19937_64 rng(7);
  std::vector<uint64_t> noisy(600);
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = 1000000 + i * 37 + rng() % 100;
  l = Line::Train(noisy);
  // The subtraction is unsigned, so a line passing above a value would wrap to a huge number. The
  // single bound therefore checks both that residuals are not negative and that they stay small.
  for (uint32_t x = 0; x < noisy.size(); ++x) EXPECT_LT(noisy[x] - l.eval(x), 1000u);
}

TEST(U64CodecsTest, LayoutOfGcdColumn) {
  // 10, 20, 30: gcd 10, normalized 0, 1, 2, width 2.
  auto bytes = EncodeOk({10, 20, 30}, {CodecType::kBitpacked});
  // After the codec byte come the minimum 10, the gcd 10, the largest normalized value 2 and the
  // count 3, each a one-byte VInt with the top bit set. The last byte packs 0, 1, 2 at width 2: 0
  // + (1 << 2) + (2 << 4) = 0x24.
  EXPECT_EQ(bytes, std::vector<uint8_t>({0x00, 0x8A, 0x8A, 0x82, 0x83, 0x24}));
  auto col = OpenOk(bytes);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->get_val(0), 10u);
  EXPECT_EQ(col->get_val(2), 30u);
  EXPECT_EQ(col->min_value(), 10u);
  EXPECT_EQ(col->max_value(), 30u);
  EXPECT_EQ(col->stats().gcd, 10u);
}

TEST(U64CodecsTest, ConstantColumnHasNoData) {
  auto bytes = EncodeOk({7, 7, 7, 7, 7}, {CodecType::kBitpacked});
  // The largest normalized value is 0, so the width is 0 and the bytes end with the header; the
  // count 5 is what tells how many values exist.
  EXPECT_EQ(bytes, std::vector<uint8_t>({0x00, 0x87, 0x81, 0x80, 0x85}));
  auto col = OpenOk(bytes);
  ASSERT_TRUE(col);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(col->get_val(i), 7u);
  std::vector<uint32_t> hits;
  // The value bounds are inclusive while the positions are half open: [1, 4) gives 1, 2, 3. With
  // no data to scan, the answer depends on the constant alone.
  col->get_positions_for_value_range(7, 7, 1, 4, hits);
  EXPECT_EQ(hits, std::vector<uint32_t>({1, 2, 3}));
  hits.clear();
  col->get_positions_for_value_range(8, 100, 0, 5, hits);
  EXPECT_TRUE(hits.empty());
}

TEST(U64CodecsTest, HugeRangeUsesWidth64) {
  std::vector<uint64_t> vals = {0, 1ull << 60, 1};
  auto bytes = EncodeOk(vals, {CodecType::kBitpacked});
  // The header length is measured by serializing the same statistics, as its VInts vary in size
  // with the values.
  ColumnStats s = ColumnStats::Compute(vals);
  std::vector<uint8_t> header;
  s.serialize(header);
  // The range 2^60 needs 61 bits, which the width rule raises to 64, so each of the three values
  // takes 8 bytes.
  EXPECT_EQ(bytes.size(), 1 + header.size() + 3 * 8);
  auto col = OpenOk(bytes);
  ASSERT_TRUE(col);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(col->get_val(i), vals[i]);
}

TEST(U64CodecsTest, BlockwiseLinear513ValuesGiveTwoBlocks) {
  std::vector<uint64_t> vals(513);
  for (size_t i = 0; i < vals.size(); ++i) vals[i] = 5 + 3 * i + (i % 7);
  auto bytes = EncodeOk(vals, {CodecType::kBlockwiseLinear});
  ASSERT_EQ(bytes[0], 2);
  // The layout is read from its end: the last 4 bytes give the length of the block metadata, which
  // lies directly before them.
  uint32_t metas_len = LoadU32Le(bytes.data() + bytes.size() - 4);
  std::span<const uint8_t> metas(bytes.data() + bytes.size() - 4 - metas_len, metas_len);
  int blocks = 0;
  std::vector<uint8_t> widths;
  while (!metas.empty()) {
    // Deserialize moves the span past the line, leaving the block's bit width as the next byte;
    // the loop then steps over that byte to reach the next block.
    ASSERT_TRUE(Line::Deserialize(metas).ok());
    widths.push_back(metas[0]);
    metas = metas.subspan(1);
    ++blocks;
  }
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(widths[1], 0);  // a single value fits its line exactly
  // Data: header, 64 * w bytes for the first block, nothing for the second.
  std::span<const uint8_t> rest(bytes.data() + 1, bytes.size() - 1);
  // Moves `rest` past the statistics, so that only packed data, metadata and the 4-byte length
  // remain to be counted.
  ASSERT_TRUE(ColumnStats::Deserialize(rest).ok());
  EXPECT_EQ(rest.size() - 4 - metas_len, 64u * widths[0]);
  auto col = OpenOk(bytes);
  ASSERT_TRUE(col);
  EXPECT_EQ(col->codec(), CodecType::kBlockwiseLinear);
  for (uint32_t i = 0; i < vals.size(); ++i) ASSERT_EQ(col->get_val(i), vals[i]) << i;
}

TEST(U64CodecsTest, CodecChoice) {
  std::vector<uint64_t> linear(5000);
  // The values span about 5 million, 23 bits each when bitpacked, but stray from a straight line
  // only by a wobble of 0 to 12, so a line codec needs far fewer bits.
  for (size_t i = 0; i < linear.size(); ++i) linear[i] = 1000000 + i * 1000 + (i * 7919) % 13;
  auto bytes = EncodeOk(linear, {CodecType::kBitpacked, CodecType::kBlockwiseLinear});
  EXPECT_EQ(bytes[0], 2);
  bytes = EncodeOk(linear, {CodecType::kBitpacked, CodecType::kLinear});
  EXPECT_EQ(bytes[0], 1);

  std::mt19937_64 rng(1);
  std::vector<uint64_t> random(5000);
  // Without a trend a line saves nothing on these values of at most 10 bits, and its parameters
  // cost extra, so plain bitpacking must win.
  for (auto& v : random) v = rng() % 1000;
  bytes = EncodeOk(random, {CodecType::kBitpacked, CodecType::kBlockwiseLinear});
  EXPECT_EQ(bytes[0], 0);

  // An empty column: only bitpacked applies.
  bytes = EncodeOk({}, {CodecType::kLinear, CodecType::kBitpacked});
  EXPECT_EQ(bytes[0], 0);
  std::vector<CodecType> none = {CodecType::kLinear};
  // Only the codecs in the list may be used: the encoder must report an error here and not fall
  // back to bitpacking.
  auto r = EncodeU64Values({}, none);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().detail(), "No available applicable codec.");
}

// Each kind is a shape that suits or strains some codec. The formulas count on a modest n: kind 8,
// for instance, would wrap below zero past about 714,000 values.
std::vector<uint64_t> MakeValues(int kind, size_t n, std::mt19937_64& rng) {
  std::vector<uint64_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: v[i] = rng(); break;                                   // full range
      case 1: v[i] = rng() % 1000; break;                            // small
      case 2: v[i] = 123456789 + (rng() % 50) * 25; break;           // gcd 25
      // The shift binds tighter than the OR, and the right side stays far below 2^40 for the sizes
      // used, so the OR acts as an addition. Steps of 1024 exceed the noise of 0 to 63, which
      // keeps the values increasing.
      case 3: v[i] = 1ull << 40 | (i * 1024 + rng() % 64); break;    // increasing
      case 4: v[i] = ~0ull - i * 3; break;                           // decreasing near max
      case 5: v[i] = (i / 100) % 2 ? 10 : ~0ull - 10; break;         // jumps
      case 6: v[i] = 42; break;                                      // constant
      case 7: v[i] = i; break;                                       // document numbers
      case 8: v[i] = 5'000'000 - i * 7; break;                       // descending line
      case 9: v[i] = (i / 37) * 100 + rng() % 3; break;              // sorted, plateaus
      default: v[i] = i < n / 2 ? n - i : i; break;                  // down, then up
    }
  }
  return v;
}

TEST(U64CodecsTest, RandomRoundTripsAgainstArrays) {
  std::mt19937_64 rng(20261220);
  const std::vector<std::vector<CodecType>> lists = {
      {CodecType::kBitpacked}, {CodecType::kLinear}, {CodecType::kBlockwiseLinear},
      {CodecType::kBitpacked, CodecType::kBlockwiseLinear}};
  for (int kind = 0; kind <= 10; ++kind) {
    // 511, 512 and 513 surround the block size of the blockwise codec; 1 and 2 are the shortest
    // inputs a line can be trained on.
    for (size_t n : {1, 2, 511, 512, 513, 3000}) {
      std::vector<uint64_t> vals = MakeValues(kind, n, rng);
      // One-codec lists force that codec even on shapes it compresses badly; the last list lets
      // the encoder choose.
      for (const auto& list : lists) {
        auto enc = EncodeU64Values(vals, list);
        ASSERT_TRUE(enc.ok());
        auto col = OpenOk(*enc);
        ASSERT_TRUE(col);
        ASSERT_EQ(col->num_vals(), n);
        EXPECT_EQ(col->min_value(), *std::min_element(vals.begin(), vals.end()));
        EXPECT_EQ(col->max_value(), *std::max_element(vals.begin(), vals.end()));
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(col->get_val(i), vals[i]) << kind << " " << i;
        std::vector<uint64_t> range(n);
        col->get_range(0, range);
        EXPECT_EQ(range, vals);
        std::vector<uint32_t> pos(50);
        // Positions come unsorted and may repeat, so get_vals must not count on ascending input.
        for (auto& p : pos) p = rng() % n;
        std::vector<uint64_t> got(pos.size());
        col->get_vals(pos, got);
        for (size_t i = 0; i < pos.size(); ++i) ASSERT_EQ(got[i], vals[pos[i]]);
        // Ranges whose ends are values of the column: on sorted columns
        // whole stretches of positions lie inside or outside them.
        for (int q = 0; q < 16; ++q) {
          uint64_t a = vals[rng() % n], b = vals[rng() % n];
          if (q == 0) { a = 0; b = ~0ull; }
          // Moves one bound off a stored value. If it was the largest u64 it wraps to 0, which is
          // harmless because the bounds are ordered afterwards.
          if (q == 1) { a += 1; }
          uint64_t lo = std::min(a, b), hi = std::max(a, b);
          uint32_t s = rng() % n, e = s + rng() % (n - s + 1);
          std::vector<uint32_t> expect, actual;
          for (uint32_t i = s; i < e; ++i) {
            if (vals[i] >= lo && vals[i] <= hi) expect.push_back(i);
          }
          col->get_positions_for_value_range(lo, hi, s, e, actual);
          ASSERT_EQ(actual, expect) << kind << " " << n << " [" << lo << "," << hi << "]";
        }
      }
    }
  }
}

TEST(U64CodecsTest, CorruptInputsGiveErrors) {
  auto expect_error = [](std::vector<uint8_t> bytes, const std::string& detail) {
    auto r = OpenU64Values(OwnedBytes::FromVector(std::move(bytes)));
    // A fatal assertion leaves only this lambda, so the later inputs are still checked.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::kDataCorruption);
    // An empty detail means that only the error kind matters for that input.
    if (!detail.empty()) {
      EXPECT_EQ(r.error().detail(), detail);
    }
  };
  expect_error({}, "Failed to read codec type");
  expect_error({3, 0x80, 0x81, 0x80, 0x80}, "Failed to read codec type");
  expect_error({0, 0x80, 0x80, 0x80, 0x80}, "GCD of 0 is forbidden");
  // Linear codec with a width of 60 bits.
  expect_error({1, 0x80, 0x81, 0x81, 0x81, 0x80, 0x80, 60, 0, 0, 0, 0, 0, 0, 0, 0},
               kInvalidBitWidth);
  // Header claims 100 values of width 2 but holds no data.
  expect_error({0, 0x80, 0x81, 0x83, 0x80 | 100}, "");

  // Every truncation and many byte flips of valid encodings either fail to
  // open or read without touching memory outside the data.
  std::mt19937_64 rng(3);
  // 1100 values make three blocks for the blockwise codec: 512, 512 and 76.
  std::vector<uint64_t> vals = MakeValues(3, 1100, rng);
  for (auto list : {std::vector<CodecType>{CodecType::kBitpacked},
                    std::vector<CodecType>{CodecType::kLinear},
                    std::vector<CodecType>{CodecType::kBlockwiseLinear}}) {
    std::vector<uint8_t> good = *EncodeU64Values(vals, list);
    // The stride grows with the offset: each of the first 9 lengths is tried, where the header
    // lies, and the long data part is sampled more thinly.
    for (size_t cut = 0; cut < good.size(); cut += 1 + cut / 8) {
      std::vector<uint8_t> bad(good.begin(), good.begin() + cut);
      auto r = OpenU64Values(OwnedBytes::FromVector(bad));
      // Damaged input may still open and give wrong values, so nothing is compared; the reads only
      // exercise the bounds handling.
      if (r.ok()) for (uint32_t i = 0; i < (*r)->num_vals(); ++i) (void)(*r)->get_val(i);
    }
    for (int t = 0; t < 300; ++t) {
      std::vector<uint8_t> bad = good;
      // The XOR operand is 1 to 255, never 0, so the chosen byte really changes.
      bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      auto r = OpenU64Values(OwnedBytes::FromVector(bad));
      if (r.ok()) for (uint32_t i = 0; i < (*r)->num_vals(); ++i) (void)(*r)->get_val(i);
    }
  }
}

TEST(CompactSpaceTest, VInt128RoundTrip) {
  // 127 is the largest value that fits one 7-bit group and 128 the first that needs two; the
  // maximum spans 19 groups.
  for (u128 v : {u128{0}, u128{127}, u128{128}, ~u128{0}, u128{1} << 100}) {
    std::vector<uint8_t> out;
    WriteVInt128(v, out);
    std::span<const uint8_t> in(out);
    auto r = ReadVInt128(in);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r == v);
    EXPECT_TRUE(in.empty());
  }
  // Neither byte has the top bit that ends a number, so the input runs out before the VInt is
  // complete.
  std::vector<uint8_t> bad = {0x01, 0x02};
  std::span<const uint8_t> in(bad);
  EXPECT_FALSE(ReadVInt128(in).ok());
}

TEST(CompactSpaceTest, SingleRangeStartsAtCodeOne) {
  const u128 s = (u128{0xFFFF} << 32) | 0x0A000001;  // an IPv4-mapped address
  std::vector<u128> vals = {s + 2, s, s + 1, s};
  auto enc = EncodeU128Values(vals);
  ASSERT_TRUE(enc.ok());
  auto r = CompactSpaceReader::Open(OwnedBytes::FromVector(*enc));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto& reader = **r;
  ASSERT_EQ(reader.ranges().size(), 1u);
  // Codes within the range are first_code + (value - s), so s gets 1 and s + 2 gets 3. The input
  // is unsorted and holds s twice, yet codes follow value order.
  EXPECT_EQ(reader.ranges()[0].first_code, 1u);
  EXPECT_EQ(reader.code_at(1), 1u);  // value s
  EXPECT_EQ(reader.code_at(0), 3u);
  for (uint32_t i = 0; i < vals.size(); ++i) EXPECT_TRUE(reader.get_val(i) == vals[i]);
  EXPECT_TRUE(reader.min_value() == s);
  EXPECT_TRUE(reader.max_value() == s + 2);
}

TEST(CompactSpaceTest, LargeGapsAreCutAndRangesFilter) {
  std::mt19937_64 rng(11);
  // Three clusters far apart in the 128-bit space, plus the extremes.
  std::vector<u128> vals;
  for (int i = 0; i < 2000; ++i) {
    // Each cluster is at most 500 wide, so about 1500 codes would cover all three, whereas the
    // gaps between them are astronomically larger.
    u128 base = (i % 3 == 0) ? u128{1000} : (i % 3 == 1) ? (u128{1} << 80) : (u128{7} << 120);
    vals.push_back(base + rng() % 500);
  }
  vals.push_back(0);
  vals.push_back(~u128{0});
  auto enc = EncodeU128Values(vals);
  ASSERT_TRUE(enc.ok());
  auto opened = CompactSpaceReader::Open(OwnedBytes::FromVector(*enc));
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const auto& reader = **opened;
  EXPECT_GE(reader.ranges().size(), 3u);
  EXPECT_LE(reader.ranges().back().first_code, 4000u);  // gaps are cut
  for (uint32_t i = 0; i < vals.size(); ++i) ASSERT_TRUE(reader.get_val(i) == vals[i]) << i;
  for (int q = 0; q < 40; ++q) {
    u128 a = vals[rng() % vals.size()], b = vals[rng() % vals.size()];
    if (q % 4 == 1) a += 1;
    // 2^79 lies in the gap between the first two clusters and equals no stored value, so the
    // filter has to handle a bound that falls between ranges.
    if (q % 4 == 2) b = (u128{1} << 79);
    u128 lo = std::min(a, b), hi = std::max(a, b);
    uint32_t s = rng() % vals.size(), e = vals.size();
    std::vector<uint32_t> expect, actual;
    for (uint32_t i = s; i < e; ++i) if (vals[i] >= lo && vals[i] <= hi) expect.push_back(i);
    reader.get_positions_for_value_range(lo, hi, s, e, actual);
    ASSERT_EQ(actual, expect) << q;
  }
}

TEST(CompactSpaceTest, EmptyAndCorrupt) {
  auto enc = EncodeU128Values({});
  ASSERT_TRUE(enc.ok());
  auto r = CompactSpaceReader::Open(OwnedBytes::FromVector(*enc));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->num_vals(), 0u);

  std::vector<u128> vals;
  // Evenly spaced values above 2^64, so both halves of the 128-bit value matter.
  for (int i = 0; i < 300; ++i) vals.push_back(static_cast<u128>(i) * 1000003 + (u128{1} << 64));
  std::vector<uint8_t> good = *EncodeU128Values(vals);
  std::mt19937_64 rng(5);
  // The encoding is short enough to try every prefix.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> bad(good.begin(), good.begin() + cut);
    auto o = CompactSpaceReader::Open(OwnedBytes::FromVector(bad));
    if (o.ok()) for (uint32_t i = 0; i < (*o)->num_vals(); ++i) (void)(*o)->get_val(i);
  }
  for (int t = 0; t < 500; ++t) {
    std::vector<uint8_t> bad = good;
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    auto o = CompactSpaceReader::Open(OwnedBytes::FromVector(bad));
    // Both point reads and the range filter run on whatever opens, since they go through the
    // damaged range table in different directions: code to value, and value to code.
    if (o.ok()) {
      for (uint32_t i = 0; i < (*o)->num_vals(); ++i) (void)(*o)->get_val(i);
      std::vector<uint32_t> hits;
      (*o)->get_positions_for_value_range(0, ~u128{0}, 0, (*o)->num_vals(), hits);
    }
  }
}

}  // namespace
}  // namespace quarnel::column_values
