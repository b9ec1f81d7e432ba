/*
 * Checks the postings and position readers against data built in memory: each test describes terms
 * as plain document lists, has SerializeField encode them, and compares what the cursors return
 * with those lists. The random tests pass their terms to two helpers, one walking every document
 * in order and one seeking with std::lower_bound as the reference. Other tests fix seek rules,
 * block layout, reuse of one cursor and reads out of order. The last ones feed cut or altered
 * bytes, where a reported error is acceptable but an endless walk is not. Random data comes from
 * fixed seeds, so adding or removing one draw changes everything generated after it.
 */
#include "postings/postings_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "postings/positions_reader.h"
#include "postings/postings_test_util.h"

namespace quarnel {
namespace {

using testing::BuiltField;
using testing::DocEntry;
using testing::SerializeField;
using testing::TermEntry;

// Random terms with random document sets of sizes around the block
// boundaries, random frequencies and positions.
std::vector<TermEntry> RandomTerms(std::mt19937& rng, int num_terms, bool mix_without_freqs) {
  // 127 documents give only a tail, 128 a full block with nothing after it, and 129 a full block
  // and a tail of one; 255 to 257 repeat this one block later.
  const uint32_t sizes[] = {1, 2, 5, 127, 128, 129, 255, 256, 257, 300, 1000, 3000};
  std::vector<TermEntry> terms;
  for (int t = 0; t < num_terms; ++t) {
    TermEntry term;
    char name[16];
    // Zero padding keeps the names in byte order as t grows (term9 would sort after term10), and
    // the tests pair terms[i] with the i-th dictionary entry.
    std::snprintf(name, sizeof name, "term%03d", t);
    term.term = name;
    // With mixing on, every fifth term is stored without frequencies inside a field that may have
    // them, so a reader has to decide per term and not per field.
    term.with_freqs = !(mix_without_freqs && t % 5 == 4);
    uint32_t n = sizes[rng() % std::size(sizes)];
    // Dense or sparse lists.
    uint32_t gap = rng() % 3 == 0 ? 1 : 1 + rng() % (rng() % 2 ? 4 : 5000);
    uint32_t doc = rng() % 50;
    for (uint32_t i = 0; i < n; ++i) {
      DocEntry d;
      d.doc = doc;
      d.tf = rng() % 4 == 0 ? 1 + rng() % 40 : 1 + rng() % 3;
      // A frequency of 300 or more exceeds the 128 values of a decoded positions block, so
      // decoded() cannot serve it and the cursor has to take its slower read_positions path.
      if (rng() % 500 == 0) d.tf = 300 + rng() % 1000;
      uint32_t p = rng() % 10;
      for (uint32_t k = 0; k < d.tf; ++k) {
        d.positions.push_back(p);
        // Positions strictly increase, mostly by 1 to 5 but now and then by up to 100000, which
        // varies the bit widths the position blocks need.
        p += 1 + (rng() % 8 == 0 ? rng() % 100000 : rng() % 5);
      }
      term.docs.push_back(d);
      // Adding at least 1 keeps the ids strictly increasing; a gap of 1 makes them consecutive.
      doc += 1 + rng() % gap;
    }
    terms.push_back(std::move(term));
  }
  return terms;
}

// Walks the whole term once with the requested option. Frequencies and positions are expected only
// when the request, the field and the term all have them; otherwise each frequency reads as 1 and
// the positions come back empty, without an error.
void CheckIteration(const BuiltField& f, const TermEntry& term, size_t index,
                    RecordOption requested) {
  auto cursor = f.open(index, requested);
  ASSERT_TRUE(cursor.ok()) << cursor.error().message();
  const bool freqs = HasFreqs(MinRecordOption(requested, f.option)) && term.with_freqs;
  const bool positions = HasPositions(MinRecordOption(requested, f.option)) && term.with_freqs;
  EXPECT_EQ(cursor->size_hint(), term.docs.size());
  std::vector<uint32_t> got;
  for (const auto& d : term.docs) {
    ASSERT_EQ(cursor->doc(), d.doc);
    ASSERT_EQ(cursor->term_freq(), freqs ? d.tf : 1u) << "doc " << d.doc;
    if (positions) {
      // The offset is the start value of the running sum, so it must shift each position once:
      // positions 3 and 8 are stored as 3 and 5, and read as 7 + 3 = 10 and 10 + 5 = 15.
      ASSERT_TRUE(cursor->positions_with_offset(7, got).ok());
      std::vector<uint32_t> expected = d.positions;
      for (auto& p : expected) p += 7;
      ASSERT_EQ(got, expected);
    } else {
      ASSERT_TRUE(cursor->positions(got).ok());
      ASSERT_TRUE(got.empty());
    }
    cursor->advance();
  }
  EXPECT_EQ(cursor->doc(), TERMINATED);
  // Advancing an ended cursor must leave it ended.
  EXPECT_EQ(cursor->advance(), TERMINATED);
  EXPECT_TRUE(cursor->status().ok());
}

// Seeks through the term with targets that never decrease, until the cursor ends, mixing in
// shallow seeks, position reads and single advances.
void CheckSeeks(std::mt19937& rng, const BuiltField& f, const TermEntry& term, size_t index) {
  auto cursor = f.open(index, f.option);
  ASSERT_TRUE(cursor.ok());
  std::vector<uint32_t> docs;
  for (const auto& d : term.docs) docs.push_back(d.doc);
  uint32_t target = 0;
  const uint32_t last = docs.back();
  std::vector<uint32_t> got;
  while (true) {
    // A third of the steps are 0 to 3, which repeats targets or lands close by; the rest cover up
    // to about a twentieth of the id range. The + 2 keeps the modulus above zero when the last id
    // is below 20.
    target += rng() % 3 == 0 ? rng() % 4 : rng() % (last / 20 + 2);
    // Taken before any shallow seek, because doc() has no meaning between a shallow seek and the
    // seek that follows.
    uint32_t before = cursor->doc();
    // Sometimes the block is reached through its skip information first
    // (short of the target, at it, or both), as top-k pruning does; the
    // seek then decodes it.
    if (rng() % 4 == 0) cursor->shallow_seek(target - std::min<uint32_t>(target, rng() % 300));
    if (rng() % 4 == 0) cursor->shallow_seek(target);
    // Neither shallow target exceeds this one, which is the condition for seek to decode the block
    // and make doc() valid again.
    uint32_t d = cursor->seek(target);
    // The larger of target and before models that seek never goes back: if an advance moved the
    // cursor from 10 to 13 and the next target is 10, the answer is 13, not 10.
    auto it = std::lower_bound(docs.begin(), docs.end(), std::max(target, before));
    uint32_t expected = it == docs.end() ? TERMINATED : *it;
    ASSERT_EQ(d, expected) << "target " << target;
    ASSERT_EQ(cursor->doc(), expected);
    if (expected == TERMINATED) break;
    const DocEntry& e = term.docs[it - docs.begin()];
    if (term.with_freqs && HasFreqs(f.option)) {
      ASSERT_EQ(cursor->term_freq(), e.tf);
    }
    // Positions read for some landings only, sometimes twice: the running
    // index must follow skipped documents and repeated reads.
    if (term.with_freqs && HasPositions(f.option) && rng() % 3 != 0) {
      for (int repeat = rng() % 2; repeat >= 0; --repeat) {
        ASSERT_TRUE(cursor->positions(got).ok());
        ASSERT_EQ(got, e.positions);
      }
    }
    if (rng() % 4 == 0) cursor->advance();
  }
  EXPECT_EQ(cursor->seek(TERMINATED - 1), TERMINATED);
  EXPECT_TRUE(cursor->status().ok());
}

TEST(PostingsCursor, RandomRoundTrips) {
  std::mt19937 rng(20261220);
  for (RecordOption option : {RecordOption::kBasic, RecordOption::kWithFreqs,
                              RecordOption::kWithFreqsAndPositions}) {
    for (int round = 0; round < 3; ++round) {
      auto terms = RandomTerms(rng, 40, round == 2);
      BuiltField f;
      ASSERT_TRUE(SerializeField(f, option, terms).ok());
      ASSERT_EQ(f.terms.entries().size(), terms.size());
      uint64_t postings_end = 0, positions_end = 0;
      for (size_t i = 0; i < terms.size(); ++i) {
        const TermInfo& info = f.terms.entries()[i].info;
        // Each term's byte ranges must start where the previous term's ended, in both files.
        EXPECT_EQ(info.postings_start, postings_end);
        EXPECT_EQ(info.positions_start, positions_end);
        postings_end = info.postings_end;
        positions_end = info.positions_end;
        for (RecordOption requested : {RecordOption::kBasic, RecordOption::kWithFreqs,
                                       RecordOption::kWithFreqsAndPositions}) {
          CheckIteration(f, terms[i], i, requested);
        }
        CheckSeeks(rng, f, terms[i], i);
      }
      // Postings offsets count from after the 8-byte header of the .idx data, hence the 8; the
      // positions section is compared without one.
      EXPECT_EQ(postings_end + 8, f.idx.size());
      EXPECT_EQ(positions_end, f.pos.size());
    }
  }
}

TEST(PostingsCursor, SeekSemantics) {
  TermEntry t{"t", {}};
  // 300 ids from 10 to 907 in steps of 3: two full blocks (10 to 391, 394 to 775) and a tail of
  // 44.
  for (uint32_t d = 10; d < 10 + 3 * 300; d += 3) t.docs.push_back({d, 1, {}});
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kBasic, {t}).ok());
  auto c = f.open(0, RecordOption::kBasic);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->seek(0), 10u);        // already there
  EXPECT_EQ(c->seek(11), 13u);
  EXPECT_EQ(c->seek(12), 13u);       // inside the block: never backwards
  EXPECT_EQ(c->seek(5), 13u);
  EXPECT_EQ(c->seek(10 + 3 * 128), 10u + 3 * 128);  // first of block 2
  EXPECT_EQ(c->advance(), 13u + 3 * 128);
  EXPECT_EQ(c->seek(10 + 3 * 299), 10u + 3 * 299);  // last document (tail)
  EXPECT_EQ(c->seek(10 + 3 * 299 + 1), TERMINATED);
  EXPECT_EQ(c->doc(), TERMINATED);
  EXPECT_EQ(c->advance(), TERMINATED);
  EXPECT_EQ(c->seek(1), TERMINATED);

  uint32_t buf[64];
  auto c2 = f.open(0, RecordOption::kBasic);
  ASSERT_TRUE(c2.ok());
  size_t total = 0;
  size_t n;
  // Each call leaves the cursor on the first id it did not store, so batches join without gap or
  // overlap: four of 64, one of 44, then 0 ends the loop.
  while ((n = c2->fill_buffer(buf)) > 0) {
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], 10 + 3 * (total + i));
    total += n;
  }
  EXPECT_EQ(total, 300u);
}

// Walking a term block by block: block lengths, documents, frequencies and
// position offsets; shallow seeks move without decoding.
TEST(BlockCursor, WalkBlocks) {
  TermEntry t{"t", {}};
  for (uint32_t d = 0; d < 1000; ++d) t.docs.push_back({5 * d, 1 + d % 6, {}});
  for (auto& d : t.docs) {
    for (uint32_t k = 0; k < d.tf; ++k) d.positions.push_back(k);
  }
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kWithFreqsAndPositions, {t}).ok());
  auto c = f.open(0, RecordOption::kWithFreqsAndPositions);
  ASSERT_TRUE(c.ok());
  BlockCursor& b = c->block_cursor();
  size_t seen = 0;
  uint64_t positions = 0;
  int blocks = 0;
  while (!b.exhausted()) {
    ASSERT_TRUE(b.block_loaded());
    // The offset must equal the sum of all frequencies in earlier blocks. Frequencies cycle
    // through 1 to 6, so the first 128 documents hold 21 * 21 + 1 + 2 = 444 positions and the
    // second block starts at 444.
    EXPECT_EQ(b.positions_offset(), positions);
    const uint32_t len = b.block_len();
    EXPECT_EQ(len, blocks < 7 ? 128u : 1000u - 7 * 128);
    // The tail reports TERMINATED instead of its real last document, 4995. The conditional also
    // keeps the index seen + 127 from running past the list there.
    EXPECT_EQ(b.last_doc_in_block(), blocks < 7 ? t.docs[seen + 127].doc : TERMINATED);
    for (uint32_t i = 0; i < len; ++i) {
      ASSERT_EQ(b.doc(i), t.docs[seen + i].doc);
      ASSERT_EQ(b.freq(i), t.docs[seen + i].tf);
      positions += t.docs[seen + i].tf;
    }
    // PostingsCursor::seek relies on this padding to stop its search inside the tail.
    for (uint32_t i = len; i < 128; ++i) ASSERT_EQ(b.doc(i), TERMINATED);
    seen += len;
    ++blocks;
    b.advance();
  }
  EXPECT_EQ(seen, 1000u);
  EXPECT_EQ(blocks, 8);

  auto c2 = f.open(0, RecordOption::kWithFreqs);
  ASSERT_TRUE(c2.ok());
  BlockCursor& b2 = c2->block_cursor();
  b2.shallow_seek(5 * 600);
  EXPECT_FALSE(b2.block_loaded());
  // Id 3000 is document 600, in the block of documents 512 to 639, whose last id is 3195; this is
  // known while the block is still undecoded.
  EXPECT_EQ(b2.last_doc_in_block(), 5u * 639);
  b2.shallow_seek(5 * 10);  // never backwards
  EXPECT_EQ(b2.last_doc_in_block(), 5u * 639);
  b2.load_block();
  EXPECT_EQ(b2.doc(0), 5u * 512);
  // Found within the loaded block: the gallop from slot 0 tries slots 1, 3, 7, 15, 31, 63 and 127,
  // then bisects down to slot 89, which is document 512 + 89 = 601.
  EXPECT_EQ(c2->seek(5 * 600 + 1), 5u * 601);
  EXPECT_EQ(c2->term_freq(), 1 + 601u % 6);
}

// One cursor object reopened on other terms and options in place.
TEST(PostingsCursor, ReopenInPlace) {
  std::mt19937 rng(31);
  auto terms = RandomTerms(rng, 12, true);
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kWithFreqsAndPositions, terms).ok());
  PostingsCursor c;
  std::vector<uint32_t> got;
  for (int round = 0; round < 40; ++round) {
    size_t i = rng() % terms.size();
    RecordOption requested = static_cast<RecordOption>(rng() % 3);
    // Reopening has to reset the slot and the running position index as well as the block data.
    // The first block of a term has position offset 0, so a pos_block_ of 0 left from the previous
    // term would match the new one and yield wrong positions.
    ASSERT_TRUE(c.open(f.terms.entries()[i].info, f.postings_data(), f.positions_data(), f.option,
                       requested)
                    .ok());
    const bool freqs = HasFreqs(requested) && terms[i].with_freqs;
    const bool positions = HasPositions(requested) && terms[i].with_freqs;
    for (const auto& d : terms[i].docs) {
      ASSERT_EQ(c.doc(), d.doc);
      ASSERT_EQ(c.term_freq(), freqs ? d.tf : 1u);
      ASSERT_TRUE(c.positions(got).ok());
      // The vector still holds the previous document's values, so this also checks that a term
      // read without positions empties it.
      ASSERT_EQ(got, positions ? d.positions : std::vector<uint32_t>{});
      c.advance();
    }
    ASSERT_EQ(c.doc(), TERMINATED);
  }
}

TEST(PostingsCursor, EmptyCursor) {
  PostingsCursor c;
  EXPECT_EQ(c.doc(), TERMINATED);
  EXPECT_EQ(c.advance(), TERMINATED);
  EXPECT_EQ(c.seek(5), TERMINATED);
  EXPECT_EQ(c.size_hint(), 0u);
  // Starts non-empty to show that positions() clears the vector even when there is nothing to
  // read.
  std::vector<uint32_t> p{1};
  EXPECT_TRUE(c.positions(p).ok());
  EXPECT_TRUE(p.empty());
}

// Positions of a later document, then of an earlier one (a restart), across
// many position blocks.
TEST(PositionsReader, OutOfOrderReads) {
  std::mt19937 rng(8);
  TermEntry t{"t", {}};
  for (uint32_t d = 0; d < 400; ++d) {
    DocEntry e{d, 1 + static_cast<uint32_t>(rng() % 9), {}};
    uint32_t p = 0;
    // Steps may be 0, so repeated positions and zero deltas occur too.
    for (uint32_t k = 0; k < e.tf; ++k) e.positions.push_back(p += rng() % 50);
    t.docs.push_back(e);
  }
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kWithFreqsAndPositions, {t}).ok());
  std::vector<uint32_t> got;
  // Ids equal document indexes here. 127 and 128 lie on either side of a block boundary, and 399
  // is the last document of the tail.
  for (uint32_t target : {350u, 20u, 399u, 0u, 128u, 127u}) {
    // A fresh cursor per target shares nothing; one reader for all reads
    // checks restarts.
    auto c = f.open(0, RecordOption::kWithFreqsAndPositions);
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c->seek(target), target);
    ASSERT_TRUE(c->positions(got).ok());
    EXPECT_EQ(got, t.docs[target].positions);
  }
  // Direct reads by absolute index, backwards and forwards.
  std::vector<uint32_t> stream;
  for (const auto& d : t.docs) {
    auto deltas = testing::Deltas(d.positions);
    stream.insert(stream.end(), deltas.begin(), deltas.end());
  }
  auto reader = PositionsReader::Open(f.positions_data());
  ASSERT_TRUE(reader.ok());
  // 1500 lies in block 11, so 3 forces a restart. 700 and 650 share block 5 (values 640 to 767),
  // so stepping back between them needs none, while 0 does. The last read ends exactly at the end
  // of the stream.
  for (uint64_t index : {uint64_t{1500}, uint64_t{3}, uint64_t{700}, uint64_t{650}, uint64_t{0},
                         uint64_t{stream.size() - 5}}) {
    uint32_t out[5];
    ASSERT_TRUE(reader->read(index, 5, out).ok()) << index;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], stream[index + i]) << index;
  }
  uint32_t out[5];
  // Only two of the five values exist; a short stream must be an error, not a shorter result.
  EXPECT_EQ(reader->read(stream.size() - 2, 5, out).error().kind(), ErrorKind::kDataCorruption);
}

// Every truncation of a term's postings: either an error is reported, or the
// documents read are exactly the right ones. Random byte flips never crash or
// loop.
TEST(PostingsCursor, CorruptAndTruncatedInput) {
  std::mt19937 rng(99);
  TermEntry t{"t", {}};
  for (uint32_t d = 0; d < 400; ++d) {
    DocEntry e{d * 7 + 1, 1 + d % 5, {}};
    for (uint32_t k = 0; k < e.tf; ++k) e.positions.push_back(k * 3);
    t.docs.push_back(e);
  }
  for (RecordOption option : {RecordOption::kBasic, RecordOption::kWithFreqs,
                              RecordOption::kWithFreqsAndPositions}) {
    BuiltField f;
    ASSERT_TRUE(SerializeField(f, option, {t}).ok());
    const std::vector<uint8_t> postings = f.term_postings(0);
    const std::vector<uint8_t> positions = f.term_positions(0);
    auto run = [&](const std::vector<uint8_t>& p, const std::vector<uint8_t>& pos,
                   bool expect_exact_or_error) {
      // The ranges match the shortened buffers while the document count stays 400, so the damage
      // is met by the decoding code and not by the range check on the term info.
      TermInfo info{400, 0, p.size(), 0, pos.size()};
      auto c = PostingsCursor::Open(info, OwnedBytes::FromVector(p), OwnedBytes::FromVector(pos),
                                    option, option);
      if (!c.ok()) return;
      std::vector<uint32_t> docs, scratch;
      bool positions_failed = false;
      size_t steps = 0;
      // The cap turns an endless walk into a failed assertion; the intact term needs only 400
      // steps.
      for (uint32_t d = c->doc(); d != TERMINATED && steps < 1000; d = c->advance(), ++steps) {
        docs.push_back(d);
        if (!c->positions(scratch).ok()) positions_failed = true;
      }
      ASSERT_LT(steps, 1000u);
      auto c2 = PostingsCursor::Open(info, OwnedBytes::FromVector(p), OwnedBytes::FromVector(pos),
                                     option, option);
      for (uint32_t target = 0; c2.ok() && c2->doc() != TERMINATED; target += 97) {
        ASSERT_GE(c2->seek(target), std::min<uint32_t>(target, c2->doc()));
      }
      // status() covers the block cursor only, so a failed positions read does not excuse wrong
      // documents: with only the positions cut, the document list must still be complete.
      if (expect_exact_or_error && c->status().ok()) {
        ASSERT_EQ(docs.size(), t.docs.size());
        for (size_t i = 0; i < docs.size(); ++i) ASSERT_EQ(docs[i], t.docs[i].doc);
      }
      (void)positions_failed;
    };
    for (size_t cut = 0; cut < postings.size(); ++cut) {
      run(std::vector<uint8_t>(postings.begin(), postings.begin() + cut), positions, true);
    }
    for (size_t cut = 0; cut < positions.size(); cut += 3) {
      run(postings, std::vector<uint8_t>(positions.begin(), positions.begin() + cut), true);
    }
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> p = postings, pos = positions;
      // XOR with 1 to 255 changes the byte at each flip. Altered bytes may still decode as a
      // different valid list, so these runs do not compare documents.
      for (int k = 0; k < 3; ++k) p[rng() % p.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      if (!pos.empty()) pos[rng() % pos.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      run(p, pos, false);
    }
  }
  // Term info ranges outside the field data.
  BuiltField f;
  ASSERT_TRUE(SerializeField(f, RecordOption::kWithFreqs, {t}).ok());
  TermInfo bad = f.terms.entries()[0].info;
  // The field has a single term, whose range ends with the data, so one more byte already lies
  // outside.
  bad.postings_end += 1;
  auto c = PostingsCursor::Open(bad, f.postings_data(), f.positions_data(), f.option, f.option);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().kind(), ErrorKind::kDataCorruption);
}

TEST(PositionsReader, CorruptHeaders) {
  // Width count beyond the data, width above 32.
  EXPECT_FALSE(PositionsReader::Open(OwnedBytes::FromVector({0x85, 1, 2})).ok());
  // The high bit marks the last byte of a VInt: 0x85 above announces five blocks but only two
  // width bytes follow, 0x81 announces one block, and 0x01 lacks the bit, so the number is
  // unfinished.
  EXPECT_FALSE(PositionsReader::Open(OwnedBytes::FromVector({0x81, 33})).ok());
  EXPECT_FALSE(PositionsReader::Open(OwnedBytes::FromVector({0x01})).ok());  // truncated VInt
  // The header is complete, so Open succeeds; one block of 128 values at 5 bits needs 80 bytes,
  // and the shortage shows only when it is read.
  auto r = PositionsReader::Open(OwnedBytes::FromVector({0x81, 5, 1, 2}));
  ASSERT_TRUE(r.ok());
  uint32_t out[1];
  EXPECT_FALSE(r->read(0, 1, out).ok());  // the 80-byte block is missing
}

}  // namespace
}  // namespace quarnel
