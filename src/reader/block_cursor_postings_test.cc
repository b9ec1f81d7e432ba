// The term scorer and phrase matching over postings written in the segment
// format.
#include "reader/block_cursor_postings.h"

#include <gtest/gtest.h>

#include <random>

#include "postings/serializer.h"
#include "postings/term_info_sink.h"
#include "query/term_scorer.h"

namespace quarnel {
namespace {

struct Posting {
  DocId doc;
  uint32_t tf;
};

// `idx` holds the whole output including its 8-byte header, which readers must cut off; `terms`
// collects one entry per term in the order written.
struct Written {
  std::vector<uint8_t> idx;
  InMemoryTermInfoSink terms;
};

// Writes one term per list into a field recorded with frequencies.
void Write(const std::vector<std::vector<Posting>>& lists, uint32_t num_docs,
           const std::vector<uint8_t>& fieldnorm_ids, Written& out) {
  VecWriter idx;
  auto ser = FieldSerializer::Open(RecordOption::kWithFreqs, 0,
                                   FieldNormReader(OwnedBytes::FromVector(fieldnorm_ids)), num_docs,
                                   &idx, nullptr, &out.terms);
  // A failed ASSERT only leaves this function, so callers have to check HasFatalFailure before
  // using `out`.
  ASSERT_TRUE(ser.ok()) << ser.error().message();
  for (size_t t = 0; t < lists.size(); ++t) {
    // Starting at 1000 keeps the keys equally long ("t1000", "t1001"), so their byte order matches
    // the list order.
    const std::string key = "t" + std::to_string(1000 + t);
    ASSERT_TRUE((*ser)->new_term(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                                 static_cast<uint32_t>(lists[t].size()), true).ok());
    for (const Posting& p : lists[t]) ASSERT_TRUE((*ser)->write_doc(p.doc, p.tf, {}).ok());
    ASSERT_TRUE((*ser)->close_term().ok());
  }
  ASSERT_TRUE((*ser)->close().ok());
  // The bytes are taken only after close(), when the serializer has finished writing.
  out.idx = idx.take();
}

TEST(BlockCursorPostingsTest, ScorerWalksSerializedPostings) {
  std::mt19937 rng(17);
  const uint32_t num_docs = 40000;
  std::vector<uint8_t> ids(num_docs);
  for (auto& id : ids) id = static_cast<uint8_t>(rng() % 60);
  std::vector<std::vector<Posting>> lists;
  // Keeps about one document in `every`: all 40000, then roughly 13300, 800 and 120, so the lists
  // range from hundreds of blocks to about one.
  for (uint32_t every : {1u, 3u, 50u, 333u}) {
    std::vector<Posting> l;
    for (DocId d = 0; d < num_docs; ++d) {
      if (rng() % every == 0) l.push_back({d, 1 + static_cast<uint32_t>(rng() % 7)});
    }
    lists.push_back(l);
  }
  lists.push_back({{5, 2}});
  std::vector<Posting> exact;  // exactly two full blocks, no tail
  for (DocId d = 0; d < 256; ++d) exact.push_back({d * 3, 1});
  lists.push_back(exact);
  Written w;
  Write(lists, num_docs, ids, w);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  // The postings offsets in TermInfo count from the end of the 8-byte header.
  const OwnedBytes field = OwnedBytes::FromVector(std::vector<uint8_t>(w.idx.begin() + 8, w.idx.end()));
  const Bm25Weight bm25 = Bm25Weight::ForOneTerm(100, num_docs, 30.0f);
  for (size_t t = 0; t < lists.size(); ++t) {
    const TermInfo& info = w.terms.entries()[t].info;
    // Each walk below uses up its scorer, so each one opens a new one. EXPECT is used here because
    // ASSERT cannot return from a lambda that yields a value.
    auto open = [&] {
      auto p = OpenBlockPostings(info, field, RecordOption::kWithFreqs, RecordOption::kWithFreqs);
      EXPECT_TRUE(p.ok());
      return TermScorer(std::move(*p), FieldNormReader(OwnedBytes::FromVector(ids)), bm25);
    };
    // Full walk: documents, frequencies and scores.
    TermScorer s = open();
    EXPECT_EQ(s.size_hint(), lists[t].size());
    for (const Posting& p : lists[t]) {
      ASSERT_EQ(s.doc(), p.doc);
      ASSERT_EQ(s.term_freq(), p.tf);
      ASSERT_EQ(s.score(), bm25.score(ids[p.doc], p.tf));
      s.advance();
    }
    EXPECT_EQ(s.doc(), TERMINATED);
    EXPECT_TRUE(s.status().ok());
    // Random seeks.
    TermScorer k = open();
    size_t pos = 0;
    while (k.doc() != TERMINATED) {
      // The jump is below 10 or below 3000, which mixes seeks within a block with seeks across
      // many. It can be 0, and then the seek must stay on the current document.
      const DocId target = k.doc() + static_cast<DocId>(rng() % (rng() % 2 ? 10 : 3000));
      while (pos < lists[t].size() && lists[t][pos].doc < target) ++pos;
      ASSERT_EQ(k.seek(target), pos < lists[t].size() ? lists[t][pos].doc : TERMINATED);
      if (k.doc() != TERMINATED) {
        ASSERT_EQ(k.term_freq(), lists[t][pos].tf);
      }
    }
    // Counting and pruning-style block skipping stay within the term.
    TermScorer c = open();
    EXPECT_EQ(c.count_including_deleted(), lists[t].size());
    TermScorer b = open();
    size_t blocks = 0;
    while (b.doc() != TERMINATED) {
      const DocId last = b.postings().last_doc_in_block();
      if (last != TERMINATED) {
        // The scorer moves only by skip_block, so it stands at the start of a block here and the
        // remaining count leads to the block's last document.
        EXPECT_EQ(b.block_docs()[b.remaining_in_block() - 1], last);
      }
      b.skip_block();
      ++blocks;
    }
    // Rounds up to blocks of 128: 256 postings give 383 / 128 = 2, and a single posting gives 128
    // / 128 = 1.
    EXPECT_EQ(blocks, (lists[t].size() + 127) / 128);
  }
}

TEST(BlockCursorPostingsTest, RangeOutsideTheFieldIsCorruption) {
  TermInfo info;
  info.doc_freq = 3;
  info.postings_start = 0;
  // The range is in order but ends at 100 in data of 3 bytes, so OpenBlockPostings returns the
  // error before it opens a cursor.
  info.postings_end = 100;
  auto p = OpenBlockPostings(info, OwnedBytes::FromString("abc"), RecordOption::kWithFreqs,
                             RecordOption::kWithFreqs);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().kind(), ErrorKind::kDataCorruption);
}

// Position postings read from segment files expose their document cursor,
// and that cursor is theirs: stepping it steps them, so phrase matching may
// drive either.
TEST(BlockCursorPostingsTest, PositionPostingsExposeTheirCursor) {
  VecWriter idx;
  VecWriter pos;
  InMemoryTermInfoSink terms;
  const uint32_t num_docs = 300;
  auto ser = FieldSerializer::Open(RecordOption::kWithFreqsAndPositions, 0, std::nullopt, num_docs,
                                   &idx, &pos, &terms);
  ASSERT_TRUE(ser.ok()) << ser.error().message();
  const std::string key = "phrase";
  const std::vector<DocId> docs = {3, 40, 41, 200, 299};
  ASSERT_TRUE((*ser)->new_term(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                               static_cast<uint32_t>(docs.size()), true).ok());
  for (DocId d : docs) {
    // Positions are written as gaps: document 41 gets {6, 2}, which stands for positions 6 and 8.
    const std::vector<uint32_t> deltas = {d % 7, 2};
    ASSERT_TRUE((*ser)->write_doc(d, 2, deltas).ok());
  }
  ASSERT_TRUE((*ser)->close_term().ok());
  ASSERT_TRUE((*ser)->close().ok());
  const std::vector<uint8_t> idx_bytes = idx.take();
  const OwnedBytes field = OwnedBytes::FromVector(std::vector<uint8_t>(idx_bytes.begin() + 8, idx_bytes.end()));
  const OwnedBytes positions = OwnedBytes::FromVector(pos.take());
  auto p = OpenPositionPostings(terms.entries()[0].info, field, positions,
                                RecordOption::kWithFreqsAndPositions, RecordOption::kWithFreqsAndPositions);
  ASSERT_TRUE(p.ok()) << p.error().message();
  PositionPostings& postings = **p;
  PostingsCursor* cursor = postings.postings_cursor();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(postings.doc(), 3u);
  // Moves the cursor directly and then expects the postings to have followed; the advance further
  // down checks the opposite direction.
  EXPECT_EQ(cursor->seek(41), 41u);
  EXPECT_EQ(postings.doc(), 41u);
  std::vector<uint32_t> out;
  ASSERT_TRUE(postings.positions(10, out).ok());
  // The offset 10 is added to each position, so 6 and 8 become 16 and 18.
  EXPECT_EQ(out, (std::vector<uint32_t>{10 + 41 % 7, 12 + 41 % 7}));
  EXPECT_EQ(postings.advance(), 200u);
  EXPECT_EQ(cursor->doc(), 200u);
  EXPECT_TRUE(postings.status().ok());
}

}  // namespace
}  // namespace quarnel
