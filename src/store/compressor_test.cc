/*
 * Exercises the block compressors from the outside: a block goes through a BlockCompressor, comes
 * back through DecompressBlock and is compared byte for byte. Names and ids are pinned first, then
 * round trips in the fast and high-compression modes, and last a valid block is given a wrong
 * length prefix or cut short and has to be refused.
 */
#include "store/compressor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quarnel {
namespace {

TEST(Compressor, NamesAndIds) {
  for (Compressor c : {Compressor::kNone, Compressor::kLz4}) {
    EXPECT_EQ(CompressorFromName(CompressorName(c)), c);
    EXPECT_EQ(*CompressorFromId(static_cast<uint8_t>(c)), c);
  }
  // The id is written into store footers, so renumbering the enumerators would change how existing
  // stores are read.
  EXPECT_EQ(static_cast<int>(Compressor::kLz4), 1);
  EXPECT_FALSE(CompressorFromName("zstd").has_value());
  EXPECT_FALSE(CompressorFromName("LZ4").has_value());
  EXPECT_EQ(CompressorFromId(2).error().message(), "Data corrupted: 'unknown compressor id 2'");
}

TEST(Compressor, Lz4RoundTripAndFraming) {
  std::vector<uint8_t> block;
  // Four runs of 5000 bytes, each repeating a nine-byte pattern shifted up by 0 to 3: long matches
  // that must shrink to under a quarter.
  for (int i = 0; i < 20000; ++i) block.push_back(static_cast<uint8_t>("abcabcabd"[i % 9] + i / 5000));
  BlockCompressor lz4(Compressor::kLz4);
  std::vector<uint8_t> compressed;
  ASSERT_TRUE(lz4.compress(block, compressed).ok());
  EXPECT_LT(compressed.size(), block.size() / 4);
  uint32_t prefix;
  std::memcpy(&prefix, compressed.data(), 4);
  EXPECT_EQ(prefix, block.size());
  Result<OwnedBytes> back = DecompressBlock(Compressor::kLz4, OwnedBytes::FromVector(compressed));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(std::vector<uint8_t>(back->span().begin(), back->span().end()), block);

  // The state is reused: a second block compresses the same way.
  std::vector<uint8_t> again;
  ASSERT_TRUE(lz4.compress(block, again).ok());
  EXPECT_EQ(again, compressed);

  BlockCompressor none(Compressor::kNone);
  std::vector<uint8_t> copy;
  ASSERT_TRUE(none.compress(block, copy).ok());
  EXPECT_EQ(copy, block);

  std::vector<uint8_t> empty;
  // An empty block still gets its length prefix, here 0, and decodes to zero bytes rather than
  // failing.
  ASSERT_TRUE(lz4.compress({}, empty).ok());
  Result<OwnedBytes> empty_back = DecompressBlock(Compressor::kLz4, OwnedBytes::FromVector(empty));
  ASSERT_TRUE(empty_back.ok());
  EXPECT_EQ(empty_back->size(), 0u);
}

// High-compression levels write blocks the one LZ4 decoder reads, no larger
// than the fast mode's.
TEST(Compressor, Lz4HighCompressionLevelsDecodeAsLz4) {
  std::vector<uint8_t> block;
  uint32_t x = 12345;
  for (int i = 0; i < 16384; ++i) {
    x = x * 1103515245 + 12345;
    // Picks among the 44 characters of the phrase, so the terminator is never chosen. The high
    // bits of x are used because the low bits of such a generator repeat quickly.
    block.push_back(static_cast<uint8_t>("the quick brown fox jumps over the lazy dog "[(x >> 16) % 44]));
  }
  BlockCompressor fast(Compressor::kLz4);
  std::vector<uint8_t> fast_out;
  ASSERT_TRUE(fast.compress(block, fast_out).ok());
  // 40 lies above kMaxLz4Level and is taken as 12.
  for (uint32_t level : {1u, 3u, 9u, 12u, 40u}) {
    BlockCompressor hc(Compressor::kLz4, level);
    std::vector<uint8_t> out;
    ASSERT_TRUE(hc.compress(block, out).ok()) << level;
    EXPECT_LE(out.size(), fast_out.size()) << level;
    Result<OwnedBytes> back = DecompressBlock(Compressor::kLz4, OwnedBytes::FromVector(out));
    ASSERT_TRUE(back.ok()) << level;
    EXPECT_EQ(std::vector<uint8_t>(back->span().begin(), back->span().end()), block) << level;
  }
}

TEST(Compressor, Lz4LengthMismatchesAreCorruption) {
  std::vector<uint8_t> block(5000, 'z');
  BlockCompressor lz4(Compressor::kLz4);
  std::vector<uint8_t> compressed;
  ASSERT_TRUE(lz4.compress(block, compressed).ok());
  const std::string expected =
      "Data corrupted: 'doc store block not completely decompressed, data corruption'";
  auto with_prefix = [&](uint32_t len) {
    std::vector<uint8_t> b = compressed;
    std::memcpy(b.data(), &len, 4);
    return DecompressBlock(Compressor::kLz4, OwnedBytes::FromVector(b));
  };
  // The data decodes to 5000 bytes, so one less, one more and zero all disagree with it. The last
  // two announce a length above kMaxBlockBytes and exactly at it.
  for (uint32_t len : {4999u, 5001u, 0u, 0xFFFFFFFFu, 0x7E000000u}) {
    Result<OwnedBytes> r = with_prefix(len);
    ASSERT_FALSE(r.ok()) << len;
    EXPECT_EQ(r.error().message(), expected);
  }
  // Cuts of 0 to 3 bytes cannot hold the prefix; longer ones end inside the LZ4 data.
  for (size_t len = 0; len < compressed.size(); ++len) {
    std::vector<uint8_t> cut(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_FALSE(DecompressBlock(Compressor::kLz4, OwnedBytes::FromVector(cut)).ok()) << len;
  }
}

}  // namespace
}  // namespace quarnel
