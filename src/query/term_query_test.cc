/*
 * Checks term queries end to end over small in-memory segments: scores, explanations, counts,
 * pruned iteration and the block cursor underneath. Most tests follow one path: build a segment,
 * wrap it in a searcher, turn a query into a weight, then run that weight over the segment and
 * compare. Expected values come from models written here (quantized lengths, the BM25 formula, a
 * sorted document list), so an error in the library cannot cancel itself out. The randomized tests
 * use fixed seeds and plain modulo draws, which makes a failure repeatable.
 */
#include "query/term_query.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <random>

#include "query/all_query.h"
#include "test_support/query_fixture.h"

namespace quarnel {
namespace {

using testing_util::BodyTerm;
using testing_util::Docs;
using testing_util::TestSchema;
using testing_util::Words;

// The position of a text in the list is its document id in the segment, which the expectations
// below rely on. A small block_len cuts the postings into several blocks even for a few documents.
// Field 0 is the body field; field 1 is "title".
std::shared_ptr<MemorySegment> Segment(const std::vector<std::string>& texts, uint32_t block_len = 128,
                                       Field field = 0) {
  return std::make_shared<MemorySegment>(TestSchema(), Docs(texts, field), block_len);
}

// Independent model of the field length quantization: the largest table
// value not above the length, the table written out from its definition.
uint32_t QuantizedLength(uint64_t n) {
  // Below 32 the table is exact. Above, each group of eight entries doubles its step: i = 40 gives
  // 24 + 8 * 2 = 40 and i = 41 gives 24 + 9 * 2 = 42, so a length of 41 quantizes to 40. The test
  // for i < 32 also keeps i / 8 - 4 from wrapping around, since i is unsigned.
  std::vector<uint64_t> table;
  for (uint64_t i = 0; i < 256; ++i) {
    table.push_back(i < 32 ? i : 24 + (8 + i % 8) * (uint64_t{1} << (i / 8 - 4)));
  }
  // The table ascends, so the last value that fits is the largest one. Entry 0 fits every length,
  // and the top entry, 24 + 15 * 2^27, still fits in 32 bits.
  uint32_t best = 0;
  for (uint64_t v : table) {
    if (v <= n) best = static_cast<uint32_t>(v);
  }
  return best;
}

// BM25 with k1 = 1.2 and b = 0.75; the 2.2 is k1 + 1. Needs n <= big_n, because the subtraction is
// unsigned and is done before the conversion to double. The idf stays above zero even when every
// document has the term: n = N = 2 gives log(1 + 0.5 / 2.5), about 0.18.
double ModelScore(uint64_t n, uint64_t big_n, double tf, double dl, double avgdl) {
  const double idf = std::log(1.0 + (static_cast<double>(big_n - n) + 0.5) / (static_cast<double>(n) + 0.5));
  const double norm = 1.2 * (0.25 + 0.75 * dl / avgdl);
  return idf * 2.2 * tf / (tf + norm);
}

// A document that is not delivered has no entry, so callers can tell "no match" from a score of
// zero. A failed iteration is recorded as a test failure, but the scores gathered so far are still
// returned.
std::map<DocId, float> ScoresOf(const Weight& w, const SegmentView& seg) {
  std::map<DocId, float> out;
  EXPECT_TRUE(w.for_each(seg, [&](DocId d, float s) { out[d] = s; }).ok());
  return out;
}

// With n = 1 and N = 4 the idf is log(1 + 3.5 / 1.5) = log(3.333), about 1.2040. The same number
// is checked twice: from the bare function, and from the explanation, where n and N have to come
// from the searcher.
TEST(Bm25, IdfOfOneDocumentInFour) {
  EXPECT_NEAR(Bm25Idf(1, 4), 1.2040, 1e-4);
  EXPECT_NEAR(Bm25Idf(1, 4), std::log(1.0 + 3.5 / 1.5), 1e-6);
  // One segment of four documents, the term in one of them once.
  auto seg = Segment({"old man sea", "old man", "man", "old"});
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery q(BodyTerm("sea"), RecordOption::kWithFreqs);
  auto e = q.explain(searcher, DocAddress{0, 0});
  ASSERT_TRUE(e.ok()) << e.error().message();
  ASSERT_TRUE(e->details().has_value());
  // The details are the factors of the product in a fixed order: (K1+1), idf, then the term
  // frequency part.
  const Explanation& idf = (*e->details())[1];
  EXPECT_EQ(idf.description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  EXPECT_NEAR(idf.value(), 1.2040, 1e-4);
  ASSERT_EQ(idf.details()->size(), 2u);
  EXPECT_EQ((*idf.details())[0].description(), "n, number of docs containing this term");
  EXPECT_EQ((*idf.details())[0].value(), 1.0f);
  EXPECT_EQ((*idf.details())[1].description(), "N, total number of docs");
  EXPECT_EQ((*idf.details())[1].value(), 4.0f);
}

// Scores of a corpus with long fields (quantized lengths) spread over two
// segments, against the formulas evaluated here in double precision.
TEST(Bm25, CorpusScoresMatchTheFormulas) {
  std::mt19937 rng(7);
  const std::vector<std::string> vocab = {"a", "b", "c", "d", "e"};
  std::vector<std::vector<std::string>> texts(2);
  std::vector<std::vector<std::vector<std::string>>> words(2);
  uint64_t total_tokens = 0, total_docs = 0;
  std::map<std::string, uint64_t> df;
  // Chosen around the quantization: 31 is stored exactly, 41 becomes 40, 43 becomes 42, 100
  // becomes 96 and 3000 becomes 2840. A scorer using raw lengths would miss the expected scores.
  const std::array<uint32_t, 9> lengths = {1, 5, 31, 41, 43, 100, 250, 700, 3000};
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < 12; ++i) {
      // The offset makes the second segment start at length 100 instead of 1, so the two segments
      // hold different mixes of lengths.
      const uint32_t len = lengths[(i + s * 5) % lengths.size()];
      std::string text;
      std::map<std::string, int> seen;
      // Draws 4 to 7 all land on the last word, so "e" gets about half of the tokens and the other
      // words an eighth each. Documents of length 1 lack four of the five words, which exercises
      // the no-match branch below.
      for (uint32_t k = 0; k < len; ++k) {
        // Skewed term distribution so that idfs and tfs differ.
        const std::string& w = vocab[std::min<size_t>(rng() % 8, vocab.size() - 1)];
        text += w + " ";
        seen[w]++;
      }
      // One increment per document however often the word occurs, summed over both segments: this
      // is n in the idf.
      for (const auto& [w, c] : seen) df[w]++;
      total_tokens += len;
      total_docs++;
      texts[s].push_back(text);
    }
  }
  auto s0 = Segment(texts[0], 16);
  auto s1 = Segment(texts[1], 16);
  MemorySearcher searcher(TestSchema(), {s0, s1});
  // The average uses the true token counts of both segments; quantization applies to the length of
  // the single document alone.
  const double avgdl = static_cast<double>(total_tokens) / static_cast<double>(total_docs);
  for (const std::string& w : vocab) {
    TermQuery q(BodyTerm(w), RecordOption::kWithFreqs);
    auto weight = q.weight(EnableScoring::Enabled(searcher));
    ASSERT_TRUE(weight.ok());
    // The same weight serves both segments, so its statistics must be those of the whole searcher.
    // Per-segment document frequencies would give different scores.
    for (uint32_t s = 0; s < 2; ++s) {
      auto scores = ScoresOf(**weight, searcher.segment(s));
      for (DocId d = 0; d < texts[s].size(); ++d) {
        const auto toks = Words(texts[s][d]);
        const double tf = static_cast<double>(std::count(toks.begin(), toks.end(), w));
        if (tf == 0) {
          EXPECT_EQ(scores.count(d), 0u);
          continue;
        }
        ASSERT_EQ(scores.count(d), 1u) << w << " " << s << " " << d;
        const double dl = QuantizedLength(toks.size());
        const double expected = ModelScore(df[w], total_docs, tf, dl, avgdl);
        // The tolerance is relative because the scorer works in float while the model uses double.
        EXPECT_NEAR(scores[d], expected, 1e-5 * expected) << w << " segment " << s << " doc " << d;
      }
    }
  }
}

TEST(Bm25, FieldWithoutFieldnormsScoresAsLengthOne) {
  // "title" keeps no fieldnorms: both documents score as if of length 1.
  auto seg = Segment({"x", "x y y y y y y y y y y y"}, 128, 1);
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery q(Term::FromFieldText(1, "x"), RecordOption::kWithFreqs);
  auto w = q.weight(EnableScoring::Enabled(searcher));
  ASSERT_TRUE(w.ok());
  auto scores = ScoresOf(**w, *seg);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_EQ(scores[0], scores[1]);
  // The missing fieldnorms do not affect the average: it still counts the real tokens, 1 + 12 over
  // two documents. With dl = 1 and avgdl = 6.5 both documents score about 0.279.
  const double avgdl = 13.0 / 2.0;
  EXPECT_NEAR(scores[0], ModelScore(2, 2, 1, 1, avgdl), 1e-5);
}

TEST(TermQueryTest, ExplanationJsonStructure) {
  auto seg = Segment({"sea sea", "sea shore", "shore"});
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery q(BodyTerm("sea"), RecordOption::kWithFreqs);
  auto e = q.explain(searcher, DocAddress{0, 0});
  ASSERT_TRUE(e.ok());
  Json j = e->ToJson();
  ASSERT_TRUE(j.is_object());
  const JsonObject& obj = j.as_object();
  // Members are checked by index, so the order of the keys is part of the contract, not just their
  // presence.
  ASSERT_EQ(obj.size(), 4u);
  EXPECT_EQ(obj[0].first, "value");
  EXPECT_EQ(obj[1].first, "description");
  EXPECT_EQ(obj[2].first, "details");
  EXPECT_EQ(obj[3].first, "context");
  EXPECT_EQ(obj[1].second.as_string(), "TermQuery, product of...");
  const JsonArray& details = obj[2].second.as_array();
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0].find("description")->as_string(), "(K1+1)");
  // Compared with the double 2.2. A float 2.2f merely widened to double would be about 2.20000005
  // and fail, so the number has to go through its short decimal form.
  EXPECT_EQ(details[0].find("value")->as_number(), 2.2);
  // A leaf has no "details" key at all, rather than an empty array.
  EXPECT_EQ(details[0].find("details"), nullptr);
  EXPECT_EQ(details[1].find("description")->as_string().rfind("idf", 0), 0u);
  EXPECT_EQ(details[2].find("description")->as_string(), "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  const JsonArray& tf = details[2].find("details")->as_array();
  ASSERT_EQ(tf.size(), 5u);
  EXPECT_EQ(tf[0].find("description")->as_string(), "freq, occurrences of term within document");
  EXPECT_EQ(tf[0].find("value")->as_number(), 2.0);
  EXPECT_EQ(tf[1].find("value")->as_number(), 1.2);
  EXPECT_EQ(tf[2].find("value")->as_number(), 0.75);
  EXPECT_EQ(tf[3].find("description")->as_string(), "dl, length of field");
  EXPECT_EQ(tf[3].find("value")->as_number(), 2.0);
  EXPECT_EQ(tf[4].find("description")->as_string(), "avgdl, average length of field");
  // Five tokens (2 + 2 + 1) in three documents. Unlike the constants above, 5/3 has no short
  // decimal form, hence the tolerance.
  EXPECT_NEAR(tf[4].find("value")->as_number(), 5.0 / 3.0, 1e-6);
  const JsonArray& ctx = obj[3].second.as_array();
  ASSERT_EQ(ctx.size(), 1u);
  EXPECT_EQ(ctx[0].as_string(), "Term=" + BodyTerm("sea").DebugString());
  // The value equals the score the weight gives.
  auto w = q.weight(EnableScoring::Enabled(searcher));
  ASSERT_TRUE(w.ok());
  // Narrowing back to float makes exact equality possible: the explanation and the scorer must
  // agree to the last bit.
  EXPECT_EQ(static_cast<float>(obj[0].second.as_number()), ScoresOf(**w, *seg)[0]);
  // Pretty text: two-space indentation, keys in order.
  const std::string pretty = e->ToPrettyJson();
  EXPECT_EQ(pretty.rfind("{\n  \"value\": ", 0), 0u) << pretty;
  EXPECT_LT(pretty.find("\"description\""), pretty.find("\"details\""));
}

TEST(ExplanationTest, JsonOmitsAbsentPartsAndNullsNonFinite) {
  // JSON has no NaN, so the value is written as null and the text stays parseable.
  Explanation e("top", std::nanf(""));
  EXPECT_EQ(e.ToJsonText(), "{\"value\":null,\"description\":\"top\"}");
  Explanation f("x", 0.1f);
  f.add_context("c");
  EXPECT_EQ(f.ToJsonText(), "{\"value\":0.1,\"description\":\"x\",\"context\":[\"c\"]}");
  EXPECT_EQ(Explanation("v", 1.5f).DebugString(), "Explanation(value=1.5)");
}

TEST(TermQueryTest, AbsentTerm) {
  auto seg = Segment({"a b", "b c"});
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery q(BodyTerm("zzz"), RecordOption::kWithFreqs);
  // A term missing from the index is not an error for counting or scoring, which just find
  // nothing. Explaining a document is different: it must match, or the call fails.
  auto n = q.count(searcher);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  auto w = q.weight(EnableScoring::Enabled(searcher));
  ASSERT_TRUE(w.ok());
  EXPECT_TRUE(ScoresOf(**w, *seg).empty());
  auto e = q.explain(searcher, DocAddress{0, 1});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "An invalid argument was passed: 'Document #(1) does not match'");
}

TEST(TermQueryTest, ExplainOfNonMatchingDocAndBadSegment) {
  auto seg = Segment({"a", "b", "a"});
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery q(BodyTerm("a"), RecordOption::kWithFreqs);
  EXPECT_TRUE(q.explain(searcher, DocAddress{0, 2}).ok());
  auto e = q.explain(searcher, DocAddress{0, 1});
  ASSERT_FALSE(e.ok());
  // detail() is the bare text, while message() in the test above adds the prefix for the kind of
  // error and the quotes.
  EXPECT_EQ(e.error().detail(), "Document #(1) does not match");
  // The searcher has one segment, so ordinal 3 is out of range and must come back as an error
  // value.
  auto bad = q.explain(searcher, DocAddress{3, 0});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::kInvalidArgument);
}

TEST(TermQueryTest, FieldNotIndexed) {
  MemorySearcher searcher(TestSchema(), {Segment({"a"})});
  // Building the query does not consult the schema. The error appears once a weight is requested,
  // and count() reports a failure as well.
  TermQuery q(Term::FromFieldU64(3, 5), RecordOption::kBasic);
  auto w = q.weight(EnableScoring::Enabled(searcher));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "Schema error: 'Field \"id\" is not indexed.'");
  EXPECT_FALSE(q.count(searcher).ok());
}

TEST(TermQueryTest, CountWithoutDeletesReadsNoPostings) {
  auto seg = Segment({"a", "a b", "b"});
  // Any attempt to open the postings now fails, so a successful count proves that it came from the
  // document frequency.
  seg->fail_postings_with(Error::DataCorruption("broken postings"));
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery q(BodyTerm("a"), RecordOption::kWithFreqs);
  auto n = q.count(searcher);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);
  // With deletes the postings are read, and their error comes back unchanged.
  seg->delete_doc(0);
  // The searcher shares the segment with this test, so the deletion made after its construction is
  // already visible.
  auto failed = q.count(searcher);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Data corrupted: 'broken postings'");
}

TEST(TermQueryTest, CountWithDeletesCountsAliveOnly) {
  // The term is in documents 0, 1 and 3. Blocks of two postings split them over two blocks, so the
  // alive count has to carry on across a block boundary.
  auto seg = Segment({"a", "a b", "b", "a"}, 2);
  seg->delete_doc(1);
  MemorySearcher searcher(TestSchema(), {seg, Segment({"a", "c"})});
  TermQuery q(BodyTerm("a"), RecordOption::kWithFreqs);
  auto n = q.count(searcher);
  ASSERT_TRUE(n.ok());
  // Two alive matches in the first segment and one in the second. The document frequency below is
  // 3 + 1 = 4, because deletes do not change the statistics.
  EXPECT_EQ(*n, 3u);
  // Statistics still count the deleted document.
  auto df = searcher.doc_freq(BodyTerm("a"));
  ASSERT_TRUE(df.ok());
  EXPECT_EQ(*df, 4u);
}

TEST(TermQueryTest, ForEachNoScoreOverExactly64Matches) {
  std::vector<std::string> texts(64, "w");
  auto seg = Segment(texts, 16);
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery q(BodyTerm("w"), RecordOption::kWithFreqs);
  auto w = q.weight(EnableScoring::Disabled(searcher.schema()));
  ASSERT_TRUE(w.ok());
  std::vector<size_t> slices;
  DocId expected = 0;
  ASSERT_TRUE((*w)->for_each_no_score(*seg, [&](std::span<const DocId> docs) {
    slices.push_back(docs.size());
    for (DocId d : docs) EXPECT_EQ(d, expected++);
  }).ok());
  // The four blocks of 16 are merged into one full slice. As that slice is full, the end is found
  // by one more read, which delivers an empty slice; callbacks must accept an empty span.
  EXPECT_EQ(slices, (std::vector<size_t>{64, 0}));
}

TEST(TermQueryTest, BoostMultipliesScoreAndShowsInExplanation) {
  auto seg = Segment({"a b", "a", "b"});
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery base(BodyTerm("a"), RecordOption::kWithFreqs);
  BoostQuery boosted(base.box_clone(), 2.5f);
  EXPECT_EQ(boosted.DebugString(), "Boost(query=" + base.DebugString() + ", boost=2.5)");
  auto w0 = base.weight(EnableScoring::Enabled(searcher));
  auto w1 = boosted.weight(EnableScoring::Enabled(searcher));
  ASSERT_TRUE(w0.ok() && w1.ok());
  auto s0 = ScoresOf(**w0, *seg);
  auto s1 = ScoresOf(**w1, *seg);
  ASSERT_EQ(s0.size(), 2u);
  for (const auto& [d, s] : s0) EXPECT_FLOAT_EQ(s1[d], s * 2.5f);
  auto e = boosted.explain(searcher, DocAddress{0, 1});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->description(), "Boost x2.5 of ...");
  EXPECT_FLOAT_EQ(e->value(), s1[1]);
  ASSERT_EQ(e->details()->size(), 1u);
  const Explanation& inner = (*e->details())[0];
  EXPECT_FLOAT_EQ(inner.value(), s0[1]);
  // The boost sits in its own outer node, so the inner explanation keeps the unboosted factors.
  EXPECT_EQ((*inner.details())[0].value(), 2.2f);
  // A boost applied through the scorer changes the top value, not (K1+1).
  auto tw = base.weight(EnableScoring::Enabled(searcher));
  auto* term_weight = dynamic_cast<TermWeight*>(tw->get());
  ASSERT_NE(term_weight, nullptr);
  auto scorer = term_weight->term_scorer(*seg, 3.0f);
  ASSERT_TRUE(scorer.ok());
  // A new scorer already stands on its first match, document 0, so the length id and frequency
  // belong to it and the value is compared with s0[0].
  Explanation be = (*scorer)->bm25().explain((*scorer)->fieldnorm_id(), (*scorer)->term_freq());
  EXPECT_FLOAT_EQ(be.value(), s0[0] * 3.0f);
  EXPECT_EQ((*be.details())[0].value(), 2.2f);
}

TEST(TermQueryTest, UnscoredWeightReadsDocumentsOnly) {
  auto seg = Segment({"a a a", "a"});
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery q(BodyTerm("a"), RecordOption::kWithFreqsAndPositions);
  auto w = q.term_weight(EnableScoring::Disabled(searcher.schema()));
  ASSERT_TRUE(w.ok());
  // The query asked for frequencies and positions, but without scoring the weight falls back to
  // documents only. The frequency then reads as 1, although document 0 holds the term three times.
  EXPECT_EQ((*w)->record_option(), RecordOption::kBasic);
  auto s = (*w)->term_scorer(*seg, 1.0f);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->term_freq(), 1u);
  auto e = (*w)->explain(*seg, 0);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ((*e->details())[1].description(), "<no score>");
}

// Cursor moves over postings cut in small blocks, against the sorted list.
TEST(TermScorerTest, AdvanceSeekAndFillAcrossBlocks) {
  std::mt19937 rng(3);
  // With length 1 every step changes block. Seek looks at up to eight entries before its binary
  // search, so blocks of 1, 3 and 8 are covered by that short scan and 128 is the size that can
  // reach the search.
  for (uint32_t block_len : {1u, 3u, 8u, 128u}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<DocId> docs;
      DocId d = rng() % 5;
      const int n = 1 + static_cast<int>(rng() % 300);
      // Gaps of 1 to 9 keep the list strictly ascending, as the binary search needs. After the
      // loop d is greater than the last document.
      for (int i = 0; i < n; ++i) {
        docs.push_back(d);
        d += 1 + rng() % 9;
      }
      // Moving, filling and counting all consume the scorer, so each check below starts from a
      // fresh one. Frequencies and lengths are left empty because no score is computed here.
      auto make = [&] {
        return TermScorer(std::make_unique<VecBlockPostings>(docs, std::vector<uint32_t>{},
                                                             std::vector<uint8_t>{}, block_len),
                          FieldNormReader::Constant(d + 1, 1), Bm25Weight::NoScore());
      };
      TermScorer s = make();
      // Mirrors the cursor as an index into the sorted list, moved by a plain linear scan.
      size_t pos = 0;
      while (s.doc() != TERMINATED) {
        ASSERT_LT(pos, docs.size());
        ASSERT_EQ(s.doc(), docs[pos]);
        const int action = rng() % 3;
        if (action == 0) {
          s.advance();
          ++pos;
        } else {
          // The target is 0 to 39 above the current document. At 0 the seek must stay in place;
          // near the end it can pass the last document and must return TERMINATED.
          const DocId target = s.doc() + rng() % 40;
          const DocId got = s.seek(target);
          while (pos < docs.size() && docs[pos] < target) ++pos;
          ASSERT_EQ(got, pos < docs.size() ? docs[pos] : TERMINATED);
        }
      }
      EXPECT_EQ(pos, docs.size());
      TermScorer f = make();
      std::vector<DocId> all;
      std::array<DocId, kDocBufferLen> buf;
      // Zero is the end signal. A call stops short of a full buffer when the postings run out, not
      // at a block boundary, and the next call continues where it stopped.
      size_t got;
      while ((got = f.fill_buffer(DocBuffer(buf))) > 0) all.insert(all.end(), buf.begin(), buf.begin() + got);
      EXPECT_EQ(all, docs);
      TermScorer c = make();
      // Counting starts at the cursor, not at the beginning of the list, so one step forward
      // lowers the result by one. A list of a single document gives 0.
      c.advance();
      EXPECT_EQ(c.count_including_deleted(), docs.size() - 1);
    }
  }
}

TEST(TermQueryTest, PruningSkipsNothingAboveTheThreshold) {
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  for (int i = 0; i < 700; ++i) {
    std::string t;
    const int len = 1 + rng() % 30;
    for (int k = 0; k < len; ++k) t += (rng() % 4 == 0 ? "q " : "z ");
    texts.push_back(t);
  }
  auto seg = Segment(texts, 32);
  MemorySearcher searcher(TestSchema(), {seg});
  TermQuery q(BodyTerm("q"), RecordOption::kWithFreqs);
  auto w = q.weight(EnableScoring::Enabled(searcher));
  ASSERT_TRUE(w.ok());
  auto all = ScoresOf(**w, *seg);
  // The callback keeps the threshold at the 10th best score seen so far;
  // every document above the running threshold must be delivered.
  std::vector<float> best;
  std::map<DocId, float> delivered;
  // The callback's return value becomes the new threshold. It stays at 0 until ten scores are
  // known, which drops nothing because BM25 scores are positive.
  ASSERT_TRUE((*w)->for_each_pruning(0.0f, *seg, [&](DocId d, float s) {
    delivered[d] = s;
    best.push_back(s);
    // Sorting through reverse iterators puts the scores in descending order, so back() is the
    // tenth best after the resize.
    std::sort(best.rbegin(), best.rend());
    if (best.size() > 10) best.resize(10);
    return best.size() == 10 ? best.back() : 0.0f;
  }).ok());
  std::vector<float> top;
  for (const auto& [d, s] : all) top.push_back(s);
  std::sort(top.rbegin(), top.rend());
  top.resize(10);
  // Scores are compared, not document ids: a document that ties with the threshold may be skipped
  // without changing the ten best values.
  EXPECT_EQ(best, top);
  // Pruning may deliver fewer documents, but each delivered score must equal the one from the full
  // pass exactly.
  for (const auto& [d, s] : delivered) EXPECT_EQ(all[d], s);
}

TEST(SmallQueries, AllEmptyConst) {
  auto seg = Segment({"a", "b", "c"});
  seg->delete_doc(1);
  MemorySearcher searcher(TestSchema(), {seg});
  AllQuery all;
  EXPECT_EQ(all.DebugString(), "AllQuery");
  // Document 1 is deleted, so the query counts two, while the raw scorer below still walks all
  // three.
  EXPECT_EQ(*all.count(searcher), 2u);
  auto w = all.weight(EnableScoring::Enabled(searcher));
  ASSERT_TRUE(w.ok());
  auto scorer = (*w)->scorer(*seg, 0.5f);
  ASSERT_TRUE(scorer.ok());
  EXPECT_EQ((*scorer)->doc(), 0u);
  // Every match has a base score of 1, so the score is the boost itself.
  EXPECT_EQ((*scorer)->score(), 0.5f);
  EXPECT_EQ((*scorer)->count_including_deleted(), 3u);
  EXPECT_EQ(all.explain(searcher, {0, 2})->value(), 1.0f);
  EXPECT_EQ(all.explain(searcher, {0, 2})->description(), "AllQuery");
  // Document 3 is one past the last id, 2.
  EXPECT_FALSE(all.explain(searcher, {0, 3}).ok());

  EmptyQuery empty;
  EXPECT_EQ(empty.DebugString(), "EmptyQuery");
  EXPECT_EQ(*empty.count(searcher), 0u);
  EXPECT_FALSE(empty.explain(searcher, {0, 0}).ok());

  ConstScoreQuery cq(std::make_unique<TermQuery>(BodyTerm("c"), RecordOption::kWithFreqs), 4.0f);
  EXPECT_EQ(cq.DebugString(), "Const(score=4, query=TermQuery(" + BodyTerm("c").DebugString() + "))");
  auto cw = cq.weight(EnableScoring::Enabled(searcher));
  ASSERT_TRUE(cw.ok());
  auto scores = ScoresOf(**cw, *seg);
  EXPECT_EQ(scores, (std::map<DocId, float>{{2, 4.0f}}));
  auto cs = (*cw)->scorer(*seg, 2.0f);
  // The boost multiplies the constant: 4 * 2. The inner BM25 score plays no part, though the
  // explanation below still shows it as a detail.
  EXPECT_EQ((*cs)->score(), 8.0f);
  auto ce = cq.explain(searcher, {0, 2});
  ASSERT_TRUE(ce.ok());
  EXPECT_EQ(ce->description(), "Const");
  EXPECT_EQ(ce->value(), 4.0f);
  EXPECT_EQ((*ce->details())[0].description(), "TermQuery, product of...");
  EXPECT_FALSE(cq.explain(searcher, {0, 0}).ok());
}

}  // namespace
}  // namespace quarnel
