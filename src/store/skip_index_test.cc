/*
 * Tests the skip index by round trip, by exact bytes and by damaged input. MakeCheckpoints
 * supplies adjoining ranges, and Build runs them through the builder and SkipIndex::Open,
 * optionally handing back the serialized bytes. Those bytes are compared with a hand-assembled
 * layout in one test, and flipped or truncated in another.
 */
#include "store/skip_index.h"

#include <gtest/gtest.h>

#include "common/vint.h"

namespace quarnel {
namespace {

// Blocks of varying document and byte counts, back to back from 0.
std::vector<Checkpoint> MakeCheckpoints(size_t n) {
  std::vector<Checkpoint> out;
  DocId doc = 0;
  uint64_t byte = 0;
  for (size_t i = 0; i < n; ++i) {
    // Gives 1 to 5 documents and 100 to 399 bytes per block. The first two checkpoints are
    // documents [0, 1) in bytes [0, 100) and documents [1, 4) in bytes [100, 213).
    const DocId docs = static_cast<DocId>(1 + (i * 7) % 5);
    const uint64_t bytes = 100 + (i * 13) % 300;
    out.push_back({doc, doc + docs, byte, byte + bytes});
    doc += docs;
    byte += bytes;
  }
  return out;
}

SkipIndex Build(const std::vector<Checkpoint>& cps, std::vector<uint8_t>* raw = nullptr) {
  SkipIndexBuilder b;
  for (const Checkpoint& c : cps) EXPECT_TRUE(b.insert(c).ok());
  std::vector<uint8_t> bytes;
  b.serialize_into(bytes);
  if (raw) *raw = bytes;
  Result<SkipIndex> idx = SkipIndex::Open(OwnedBytes::FromVector(bytes));
  EXPECT_TRUE(idx.ok()) << idx.error().message();
  return std::move(idx).value();
}

TEST(SkipIndex, SeekFindsTheBlockOfEveryDocument) {
  // The sizes sit around multiples and powers of eight, where blocks fill and new layers appear; 0
  // gives an index without layers.
  for (size_t n : {0, 1, 2, 7, 8, 9, 15, 16, 63, 64, 65, 511, 512, 513, 1000}) {
    std::vector<Checkpoint> cps = MakeCheckpoints(n);
    SkipIndex idx = Build(cps);
    for (const Checkpoint& c : cps) {
      for (DocId d = c.doc_start; d < c.doc_end; ++d) {
        Result<std::optional<Checkpoint>> found = idx.seek(d);
        ASSERT_TRUE(found.ok());
        ASSERT_TRUE(found->has_value()) << "n=" << n << " doc=" << d;
        ASSERT_EQ(**found, c) << "n=" << n << " doc=" << d;
      }
    }
    const DocId end = cps.empty() ? 0 : cps.back().doc_end;
    // The end is exclusive, so the document numbered end is already past the index. No doc_end can
    // exceed the largest DocId, so that lookup finds nothing either.
    for (DocId d : {end, end + 1, DocId{0xFFFFFFFF}}) {
      Result<std::optional<Checkpoint>> past = idx.seek(d);
      ASSERT_TRUE(past.ok());
      EXPECT_FALSE(past->has_value()) << "n=" << n << " doc=" << d;
    }
    // The bottom layer lists every block in order.
    CheckpointReader r = idx.checkpoints();
    for (const Checkpoint& c : cps) {
      Result<std::optional<Checkpoint>> next = r.next();
      ASSERT_TRUE(next.ok() && next->has_value());
      EXPECT_EQ(**next, c);
    }
    Result<std::optional<Checkpoint>> end_of_layer = r.next();
    ASSERT_TRUE(end_of_layer.ok());
    EXPECT_FALSE(end_of_layer->has_value());
  }
}

TEST(SkipIndex, LayerCounts) {
  // A layer appears as soon as the block below it fills, not when the next checkpoint arrives: 7
  // blocks need one layer, 8 already need two, and 64 fill the second and start a third.
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {1, 1}, {7, 1}, {8, 2}, {63, 2},
                                             {64, 3}, {65, 3}, {512, 4}};
  for (auto [blocks, layers] : cases) {
    EXPECT_EQ(Build(MakeCheckpoints(blocks)).num_layers(), layers) << blocks << " blocks";
  }
}

TEST(SkipIndex, EightBlocksLayout) {
  // One full checkpoint block at the bottom, one checkpoint above it.
  std::vector<Checkpoint> cps;
  for (DocId i = 0; i < 8; ++i) cps.push_back({i, i + 1, uint64_t{i} * 10, uint64_t{i} * 10 + 10});
  std::vector<uint8_t> raw;
  Build(cps, &raw);
  std::vector<uint8_t> bottom;
  SerializeCheckpointBlock(cps, bottom);
  std::vector<uint8_t> top;
  // The byte range is relative to the start of the bottom layer, not to the whole index.
  const Checkpoint up{0, 8, 0, bottom.size()};
  SerializeCheckpointBlock(std::span<const Checkpoint>(&up, 1), top);
  std::vector<uint8_t> expected;
  WriteVInt(2, expected);
  WriteVInt(top.size(), expected);
  // Layer ends are cumulative: the top takes 5 bytes and the bottom 19, so the table holds 5 and
  // 24.
  WriteVInt(top.size() + bottom.size(), expected);
  expected.insert(expected.end(), top.begin(), top.end());
  expected.insert(expected.end(), bottom.begin(), bottom.end());
  EXPECT_EQ(raw, expected);
  // VInt 1, first doc 0, first byte 0, then (1 doc, 10 bytes) per checkpoint.
  EXPECT_EQ(bottom[0], 0x88);
  // Three leading values, then two per checkpoint for eight checkpoints. Each is below 128 and so
  // takes one byte.
  EXPECT_EQ(bottom.size(), 3u + 16u);
}

TEST(SkipIndex, CheckpointsMustFollowEachOther) {
  SkipIndexBuilder b;
  ASSERT_TRUE(b.insert({0, 3, 0, 100}).ok());
  // The bytes adjoin but document 3 is skipped; the later insert at byte 99 has adjoining
  // documents but overlapping bytes. Either mismatch alone must be refused.
  Status gap = b.insert({4, 5, 100, 120});
  ASSERT_FALSE(gap.ok());
  EXPECT_EQ(gap.error().message(),
            "Internal error: 'assertion failed: checkpoint.follows(prev_checkpoint)'");
  EXPECT_FALSE(b.insert({3, 5, 99, 120}).ok());
  // Succeeds only because the refused inserts did not replace the last accepted checkpoint.
  EXPECT_TRUE(b.insert({3, 5, 100, 120}).ok());
}

TEST(SkipIndex, CorruptIndexGivesErrorsNotCrashes) {
  std::vector<uint8_t> raw;
  std::vector<Checkpoint> cps = MakeCheckpoints(100);
  Build(cps, &raw);
  const DocId end = cps.back().doc_end;
  size_t opened = 0;
  for (size_t pos = 0; pos < raw.size(); ++pos) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> bad = raw;
      bad[pos] ^= static_cast<uint8_t>(1 << bit);
      Result<SkipIndex> idx = SkipIndex::Open(OwnedBytes::FromVector(bad));
      if (!idx.ok()) continue;
      // Counts the flips that pass Open, so the final check proves that the decoding below really
      // ran on damaged data.
      ++opened;
      // Results are ignored because a flip may give an error, a wrong range or no visible change;
      // the test only requires that the calls return.
      for (DocId d = 0; d <= end; d += 3) (void)idx->seek(d);
      CheckpointReader r = idx->checkpoints();
      // Bounded at twice the real number of checkpoints, since a damaged count could make the
      // layer look longer.
      for (int i = 0; i < 200; ++i) {
        Result<std::optional<Checkpoint>> c = r.next();
        if (!c.ok() || !c->has_value()) break;
      }
    }
  }
  EXPECT_GT(opened, 0u);
  // Every proper prefix must fail in Open: either the table is cut short, or fewer bytes remain
  // than its last end declares.
  for (size_t len = 0; len < raw.size(); ++len) {
    std::vector<uint8_t> cut(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_FALSE(SkipIndex::Open(OwnedBytes::FromVector(cut)).ok()) << len;
  }
}

}  // namespace
}  // namespace quarnel
