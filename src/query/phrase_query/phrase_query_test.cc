/*
 * Runs phrase and phrase-prefix queries end to end over small in-memory indexes. Fixture turns a
 * list of strings into one segment with a searcher, and Search runs a query scored, unscored and
 * as a count, so that a test can compare the three paths. Expected results are written by hand for
 * the small cases and come from the plain model in phrase_test_util.h for the others. The
 * randomized test also reads phrase counts straight from the concrete scorer.
 */
#include "query/phrase_query/phrase_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <functional>
#include <set>

#include "query/phrase_query/phrase_prefix_query.h"
#include "query/phrase_query/phrase_test_util.h"
#include "query/phrase_query/prefix_range_weight.h"
#include "test_support/assertions.h"
#include "test_support/memory_index.h"
#include "test_support/query_fixture.h"

namespace quarnel {
namespace {

using testing_util::Words;

// Fields: 0 "text" (positions, fieldnorms), 1 "plain" (frequencies only).
std::shared_ptr<const Schema> PhraseSchema() {
  // The two add calls must stay in this order, because Fixture and T() refer to the fields by
  // number.
  SchemaBuilder b;
  TextOptions text;
  text.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
  TextOptions plain;
  plain.indexing = TextFieldIndexing{RecordOption::kWithFreqs, true, "default"};
  (void)b.add_text_field("text", text);
  (void)b.add_text_field("plain", plain);
  return b.build();
}

struct Fixture {
  // The string at index i becomes document i, which is what the expected sets in the tests rely
  // on. Both fields get the same words, so a test can switch to the field without positions by
  // changing only the field number.
  explicit Fixture(const std::vector<std::string>& texts) {
    schema = PhraseSchema();
    std::vector<MemoryDocument> docs;
    for (const std::string& t : texts) {
      MemoryDocument d;
      d.fields.emplace_back(0, Words(t));
      d.fields.emplace_back(1, Words(t));
      docs.push_back(std::move(d));
    }
    segment = std::make_shared<MemorySegment>(schema, docs);
    searcher = std::make_unique<MemorySearcher>(schema, std::vector<std::shared_ptr<const MemorySegment>>{segment});
  }
  std::shared_ptr<const Schema> schema;
  std::shared_ptr<MemorySegment> segment;
  std::unique_ptr<MemorySearcher> searcher;
};

Term T(const std::string& w, Field f = 0) { return Term::FromFieldText(f, w); }

// Repeated words are kept, and FromTerms later uses each word's index as its offset.
std::vector<Term> Ts(const std::string& words) {
  std::vector<Term> out;
  for (const std::string& w : Words(words)) out.push_back(T(w));
  return out;
}

// Matching documents with their scores (scored) and the unscored matches.
struct Hits {
  // Keyed by document, so a document reported twice would show up once here; the separate count is
  // compared with the size of the expected set.
  std::map<DocId, float> scored;
  std::set<DocId> unscored;
  uint64_t count = 0;
};

// Everything in the returned Hits is copied out of the index, so callers may pass a temporary
// Fixture. A failure on any of the three paths is returned to the test instead of leaving a
// partial result.
Result<Hits> Search(const Query& q, const Fixture& fx) {
  Hits h;
  ASSIGN_OR_RETURN(auto scored, q.weight(EnableScoring::Enabled(*fx.searcher)));
  RETURN_IF_ERROR(scored->for_each(*fx.segment, [&](DocId d, float s) { h.scored[d] = s; }));
  // A second weight is built because the choice of scoring is fixed when the weight is made, and
  // the unscored one carries no BM25 part.
  ASSIGN_OR_RETURN(auto unscored, q.weight(EnableScoring::Disabled(*fx.schema, fx.searcher.get())));
  RETURN_IF_ERROR(unscored->for_each_no_score(*fx.segment, [&](std::span<const DocId> docs) {
    h.unscored.insert(docs.begin(), docs.end());
  }));
  // The count goes through the query itself and not through either weight above.
  ASSIGN_OR_RETURN(h.count, q.count(*fx.searcher));
  return h;
}

// A template because it serves both the score maps and the phrase-count maps of the randomized
// test.
template <typename V>
std::set<DocId> Keys(const std::map<DocId, V>& m) {
  std::set<DocId> out;
  for (const auto& [d, s] : m) out.insert(d);
  return out;
}

TEST(PhraseQuery, Construction) {
  auto one = PhraseQuery::FromTerms({T("a")});
  ASSERT_FALSE(one.ok());
  // message() wraps the text in a prefix naming the kind of error, while detail(), used below, is
  // the bare text.
  EXPECT_EQ(one.error().message(),
            "An invalid argument was passed: 'A phrase query is required to have strictly more than one term.'");
  auto fields = PhraseQuery::FromTerms({T("a"), T("b", 1)});
  ASSERT_FALSE(fields.ok());
  EXPECT_EQ(fields.error().detail(), "All terms from a phrase query must belong to the same field");
  auto none = PhrasePrefixQuery::FromTerms({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().detail(), "A phrase prefix query is required to have at least one term.");
  EXPECT_FALSE(PhrasePrefixQuery::FromTerms({T("a"), T("b", 1)}).ok());

  // Sorted by offset, stably.
  ASSERT_OK_AND_ASSIGN(PhraseQuery q, PhraseQuery::Create({{2, T("c")}, {0, T("a")}, {2, T("d")}}, 3));
  ASSERT_EQ(q.phrase_terms().size(), 3u);
  EXPECT_EQ(q.phrase_terms()[0].second, T("a"));
  // c and d share offset 2 and must keep the order in which they were given.
  EXPECT_EQ(q.phrase_terms()[1].second, T("c"));
  EXPECT_EQ(q.phrase_terms()[2].second, T("d"));
  EXPECT_EQ(q.DebugString(), "PhraseQuery { field: Field(0), phrase_terms: [(0, " + T("a").DebugString() +
                                 "), (2, " + T("c").DebugString() + "), (2, " + T("d").DebugString() +
                                 ")], slop: 3 }");
  EXPECT_EQ(q.box_clone()->DebugString(), q.DebugString());
  // The flag passed with each term says that the query needs its positions, which holds for every
  // term of a phrase.
  std::vector<std::pair<Term, bool>> seen;
  q.query_terms([&](const Term& t, bool positions) { seen.emplace_back(t, positions); });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].second && seen[1].second && seen[2].second);

  ASSERT_OK_AND_ASSIGN(PhrasePrefixQuery p, PhrasePrefixQuery::FromTerms(Ts("quick bro")));
  EXPECT_EQ(p.max_expansions(), 50u);
  // The word with the largest offset is split off as the prefix, which leaves "quick" as the only
  // phrase term.
  EXPECT_EQ(p.prefix().second, T("bro"));
  EXPECT_EQ(p.DebugString(), "PhrasePrefixQuery { field: Field(0), phrase_terms: [(0, " +
                                 T("quick").DebugString() + ")], prefix: (1, " + T("bro").DebugString() +
                                 "), max_expansions: 50 }");
  seen.clear();
  p.query_terms([&](const Term& t, bool positions) { seen.emplace_back(t, positions); });
  ASSERT_EQ(seen.size(), 2u);
  // The prefix is visited after the phrase terms, and it too asks for positions.
  EXPECT_EQ(seen[1].first, T("bro"));
  EXPECT_TRUE(seen[1].second);
}

TEST(PhraseQuery, MatchesOrderSlopAndCounts) {
  Fixture fx({"a b c", "b a", "a x c", "a b x a b", "c d", "a b z z", "x a y y b z c"});
  struct Case {
    std::string words;
    uint32_t slop;
    std::set<DocId> want;
  };
  // Positions are compared after shifting each term by its distance from the last offset. For "a
  // c" in "a x c", a moves from 0 to 1 and c stays at 2, so the distance is 1 and slop 1 is
  // enough. Document 6 has a at 1 and b at 4 for "a b": 2 against 4 needs slop 2.
  const Case cases[] = {
      {"a b", 0, {0, 3, 5}},     // order matters with slop 0
      {"a b", 1, {0, 3, 5}},
      // Two terms: the distance is symmetric; a swapped pair is 2 apart
      // once shifted ("b a": a at 1 + 1, b at 0).
      {"a b", 2, {0, 1, 3, 5, 6}},
      {"a c", 0, {}},
      {"a c", 1, {0, 2}},
      {"a b c", 0, {0}},
      // Three terms, one extra word between each pair (carried 1 + 1 = 2),
      // but not two extra words between the first pair (2 + 1 = 3).
      {"a b c", 2, {0}},
      {"a b q", 5, {}},      // a term absent from the segment
      {"q a", 0, {}},
  };
  // Each case must give the same documents on all three paths, since the scored, unscored and
  // counting runs may take different routes to them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words + " slop " + std::to_string(c.slop));
    ASSERT_OK_AND_ASSIGN(PhraseQuery q, PhraseQuery::FromTerms(Ts(c.words), c.slop));
    ASSERT_OK_AND_ASSIGN(Hits h, Search(q, fx));
    const std::set<DocId>& want = c.want;
    EXPECT_EQ(Keys(h.scored), want);
    EXPECT_EQ(h.unscored, want);
    EXPECT_EQ(h.count, want.size());
  }
  // Doc 6 "x a y y b z c": a->b two extra words, b->c one: 3 > 2, but 3 fits.
  ASSERT_OK_AND_ASSIGN(PhraseQuery spread, PhraseQuery::FromTerms(Ts("a b c"), 3));
  ASSERT_OK_AND_ASSIGN(Hits h3, Search(spread, fx));
  // Document 0 holds the words side by side and so matches at any slop.
  EXPECT_EQ(Keys(h3.scored), (std::set<DocId>{0, 6}));
}

TEST(PhraseQuery, ThreeTermsSpreadWithSlopTwo) {
  // In document 0 the shifted positions are 2, 3 and 4, so the two steps cost 1 + 1 = 2. In
  // document 1 they are 2, 4 and 5, which costs 2 + 1 = 3 and exceeds the slop. The last document
  // makes c more common than a and b without being able to match.
  Fixture fx({"a x b x c", "a x x b x c", "c"});
  ASSERT_OK_AND_ASSIGN(PhraseQuery q, PhraseQuery::FromTerms(Ts("a b c"), 2));
  ASSERT_OK_AND_ASSIGN(Hits h, Search(q, fx));
  EXPECT_EQ(Keys(h.scored), (std::set<DocId>{0}));
  EXPECT_EQ(h.unscored, (std::set<DocId>{0}));
}

TEST(PhraseQuery, TwoOccurrencesScoreHigherAndExplain) {
  // Same length, the phrase twice against once.
  Fixture fx({"a b x a b", "a b x y z", "z z z z z", "z z z z z", "z z z z z", "z z z z z"});
  ASSERT_OK_AND_ASSIGN(PhraseQuery q, PhraseQuery::FromTerms(Ts("a b")));
  ASSERT_OK_AND_ASSIGN(Hits h, Search(q, fx));
  ASSERT_EQ(h.scored.size(), 2u);
  // Both documents have five tokens, so the length part of BM25 is equal and only the phrase
  // count, 2 against 1, separates the scores.
  EXPECT_GT(h.scored[0], h.scored[1]);
  // BM25 with the summed idf and the phrase count as frequency.
  ASSERT_OK_AND_ASSIGN(Bm25Weight bm25, Bm25Weight::ForTerms(*fx.searcher, Ts("a b")));
  EXPECT_FLOAT_EQ(h.scored[0], bm25.score(FieldNormToId(5), 2));
  EXPECT_FLOAT_EQ(h.scored[1], bm25.score(FieldNormToId(5), 1));
  // a and b each occur in 2 of the 6 documents, so the summed idf is twice that of one word.
  EXPECT_FLOAT_EQ(bm25.idf_explanation().value(), 2 * Bm25Idf(2, 6));

  ASSERT_OK_AND_ASSIGN(Explanation e, q.explain(*fx.searcher, DocAddress{0, 0}));
  EXPECT_EQ(e.description(), "Phrase Scorer");
  EXPECT_FLOAT_EQ(e.value(), h.scored[0]);
  ASSERT_TRUE(e.details().has_value());
  ASSERT_EQ(e.details()->size(), 1u);
  // The frequency shown in the explanation is the number of phrase occurrences, here 2.
  EXPECT_NE(e.ToJsonText().find("{\"value\":2,\"description\":\"freq, occurrences of term within document\""),
            std::string::npos)
      << e.ToJsonText();
  // Explaining a document that does not match gives an error, not an explanation with value 0.
  auto miss = q.explain(*fx.searcher, DocAddress{0, 5});
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error().detail(), "Document #(5) does not match");
}

// A phrase with a slop costs a document the square of its terms: past the
// bound it is refused when the weight is built, whatever the slop; up to it
// (and exact at any length) it runs.
TEST(PhraseQuery, SloppyPhraseLengthIsBounded) {
  // Document 0 becomes 500 tokens of alternating a and b, long enough for the exact phrase of 480
  // words at the end.
  std::string text;
  for (int i = 0; i < 250; ++i) text += "a b ";
  Fixture fx({text, "a", "b a"});
  // Builds a phrase of n alternating words starting with a, the same pattern as the text of
  // document 0.
  auto words = [](size_t n) {
    std::vector<Term> out;
    for (size_t i = 0; i < n; ++i) out.push_back(T(i % 2 ? "b" : "a"));
    return out;
  };
  // Repeats the word pattern and the three texts of the fixture, so a change to either has to be
  // made here as well.
  auto model = [&](size_t n, uint32_t slop) {
    std::vector<std::string> w;
    for (size_t i = 0; i < n; ++i) w.push_back(i % 2 ? "b" : "a");
    std::set<DocId> out;
    const std::string docs[] = {text, "a", "b a"};
    for (DocId d = 0; d < 3; ++d) {
      if (phrase_model::PhraseCount(phrase_model::PlacesOf(w, Words(docs[d])), slop) > 0) out.insert(d);
    }
    return out;
  };
  ASSERT_OK_AND_ASSIGN(PhraseQuery huge, PhraseQuery::FromTerms(words(150'000), 0xFFFFFFFFu));
  // The length is checked before any postings are opened, so even 150,000 terms are refused at
  // once.
  auto refused = huge.weight(EnableScoring::Enabled(*fx.searcher));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(refused.error().detail(), "A phrase query with a slop has more than 1000 terms");
  // Counting has to report the refusal too, not return 0.
  EXPECT_FALSE(huge.count(*fx.searcher).ok());
  ASSERT_OK_AND_ASSIGN(PhraseQuery over, PhraseQuery::FromTerms(words(kMaxSloppyPhraseTerms + 1), 1));
  // One term past the bound is refused even with the smallest slop and without scoring.
  EXPECT_FALSE(over.weight(EnableScoring::Disabled(*fx.schema, fx.searcher.get())).ok());

  ASSERT_OK_AND_ASSIGN(PhraseQuery at, PhraseQuery::FromTerms(words(kMaxSloppyPhraseTerms), 0xFFFFFFFFu));
  // Exactly 1000 terms is still accepted, since the check refuses only lengths above the bound.
  ASSERT_OK_AND_ASSIGN(Hits h, Search(at, fx));
  EXPECT_EQ(h.unscored, model(kMaxSloppyPhraseTerms, 0xFFFFFFFFu));
  EXPECT_EQ(Keys(h.scored), h.unscored);
  ASSERT_OK_AND_ASSIGN(PhraseQuery exact, PhraseQuery::FromTerms(words(2 * kMaxSloppyPhraseTerms), 0));
  ASSERT_OK_AND_ASSIGN(Hits he, Search(exact, fx));
  // The exact phrase of 2000 terms runs, as the bound applies only to sloppy ones, but no document
  // has that many tokens.
  EXPECT_TRUE(he.unscored.empty());
  ASSERT_OK_AND_ASSIGN(PhraseQuery long_exact, PhraseQuery::FromTerms(words(480), 0));
  ASSERT_OK_AND_ASSIGN(Hits hs, Search(long_exact, fx));
  // The 480 alternating words fit into the 500 tokens of document 0, while the other documents are
  // too short.
  EXPECT_EQ(hs.unscored, (std::set<DocId>{0}));
}

TEST(PhraseQuery, FieldWithoutPositionsIsASchemaError) {
  Fixture fx({"a b"});
  ASSERT_OK_AND_ASSIGN(PhraseQuery q, PhraseQuery::FromTerms({T("a", 1), T("b", 1)}));
  // Both terms are in field 1, so creating the query succeeds; the missing positions only show up
  // when the weight is built.
  auto w = q.weight(EnableScoring::Enabled(*fx.searcher));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(),
            "Schema error: 'Applied phrase query on field plain, which does not have positions indexed'");
  ASSERT_OK_AND_ASSIGN(PhrasePrefixQuery p, PhrasePrefixQuery::FromTerms({T("a", 1)}));
  // A lone prefix has no phrase to match, yet it must pass the same positions check.
  EXPECT_EQ(p.weight(EnableScoring::Enabled(*fx.searcher)).error().kind(), ErrorKind::kSchema);
}

TEST(PhrasePrefixQuery, ExpansionsInDictionaryOrder) {
  // The dictionary terms starting with "bro" are, in order, "bro", "bronze", "brother" and
  // "brown"; the limits on expansions below cut this list from the end.
  Fixture fx({"quick brown fox", "quick brother", "quick bro", "slow brown", "quick red brown",
              "the quick brown", "bronze age"});
  ASSERT_OK_AND_ASSIGN(PhrasePrefixQuery p, PhrasePrefixQuery::FromTerms(Ts("quick bro")));
  ASSERT_OK_AND_ASSIGN(Hits h, Search(p, fx));
  // Document 4 has both "quick" and "brown" but with "red" between them, and documents 3 and 6
  // lack "quick".
  EXPECT_EQ(Keys(h.scored), (std::set<DocId>{0, 1, 2, 5}));
  EXPECT_EQ(h.unscored, (std::set<DocId>{0, 1, 2, 5}));
  // One phrase term: every match scores 1.
  for (const auto& [d, s] : h.scored) EXPECT_EQ(s, 1.0f);
  // Only the first term of the range ("bro") with one expansion.
  p.set_max_expansions(1);
  ASSERT_OK_AND_ASSIGN(Hits one, Search(p, fx));
  EXPECT_EQ(Keys(one.scored), (std::set<DocId>{2}));
  p.set_max_expansions(2);  // "bro", "bronze"
  ASSERT_OK_AND_ASSIGN(Hits two, Search(p, fx));
  // "bronze" uses up the second expansion although it never follows "quick". The limit counts
  // dictionary terms, not terms that lead to a match, so raising it from 1 to 2 adds no document
  // here.
  EXPECT_EQ(Keys(two.scored), (std::set<DocId>{2}));

  // Two phrase terms: the inner phrase's BM25 score; explanation.
  ASSERT_OK_AND_ASSIGN(PhrasePrefixQuery p3, PhrasePrefixQuery::FromTerms(Ts("the quick b")));
  ASSERT_OK_AND_ASSIGN(Hits h3, Search(p3, fx));
  ASSERT_EQ(Keys(h3.scored), (std::set<DocId>{5}));
  ASSERT_OK_AND_ASSIGN(PhraseQuery inner, PhraseQuery::FromTerms(Ts("the quick")));
  ASSERT_OK_AND_ASSIGN(Hits hi, Search(inner, fx));
  // The prefix only filters: the score is that of the exact phrase "the quick", whichever
  // expansion completed it.
  EXPECT_FLOAT_EQ(h3.scored[5], hi.scored[5]);
  ASSERT_OK_AND_ASSIGN(Explanation e, p3.explain(*fx.searcher, DocAddress{0, 5}));
  EXPECT_EQ(e.description(), "Phrase Prefix Scorer");
  EXPECT_FLOAT_EQ(e.value(), h3.scored[5]);
  // Document 0 has "quick brown" but not "the", so the inner phrase already fails.
  EXPECT_EQ(p3.explain(*fx.searcher, DocAddress{0, 0}).error().detail(), "Document #(0) does not match");

  // No expansion at all; the prefix alone.
  ASSERT_OK_AND_ASSIGN(PhrasePrefixQuery nothing, PhrasePrefixQuery::FromTerms(Ts("quick zzz")));
  ASSERT_OK_AND_ASSIGN(Hits hn, Search(nothing, fx));
  // A prefix without expansions is a search with no hits, not an error.
  EXPECT_TRUE(hn.scored.empty());
  ASSERT_OK_AND_ASSIGN(PhrasePrefixQuery alone, PhrasePrefixQuery::FromTerms(Ts("bro")));
  ASSERT_OK_AND_ASSIGN(Hits ha, Search(alone, fx));
  // Without phrase terms the position of the word no longer matters, so documents 3, 4 and 6 match
  // as well.
  EXPECT_EQ(Keys(ha.scored), (std::set<DocId>{0, 1, 2, 3, 4, 5, 6}));
  alone.set_max_expansions(2);  // "bro", "bronze"
  ASSERT_OK_AND_ASSIGN(Hits ha2, Search(alone, fx));
  // "bro" is only in document 2 and "bronze" only in document 6.
  EXPECT_EQ(Keys(ha2.scored), (std::set<DocId>{2, 6}));
  EXPECT_EQ(ha2.count, 2u);
  ASSERT_OK_AND_ASSIGN(Explanation er, alone.explain(*fx.searcher, DocAddress{0, 6}));
  // The description shows that a lone prefix is run by a different weight from that of a prefix
  // with phrase terms.
  EXPECT_EQ(er.description(), "RangeQuery");
}

TEST(PhrasePrefixQuery, RangeEnd) {
  // The end is the smallest byte string above everything that starts with the prefix: trailing
  // 0xFF bytes cannot be raised, so they are dropped, and the last remaining byte goes up by one.
  // When no byte remains, there is no upper end.
  auto end = [](std::vector<uint8_t> p) { return PrefixRangeEnd(p); };
  EXPECT_EQ(end({'a', 'b'}), (std::vector<uint8_t>{'a', 'c'}));
  EXPECT_EQ(end({'a', 0xFF, 0xFF}), (std::vector<uint8_t>{'b'}));
  EXPECT_EQ(end({0xFF}), std::nullopt);
  EXPECT_EQ(end({}), std::nullopt);
}

// Whether a sloppy phrase matches is a property of the document alone: the
// positions are intersected in phrase order however rare each term is.
TEST(PhraseQuery, SloppyMatchIgnoresOtherDocuments) {
  struct Case {
    std::string words;
    uint32_t slop;
    std::string doc;
    std::string filler;  // a word made common by 20 more documents
  };
  // "a x b x c x d" needs one extra word three times, exactly the slop of 3. The filler makes a
  // different word of the phrase the common one from case to case.
  const Case cases[] = {
      {"a b c", 2, "a x b x c", "b"},
      {"a b c", 2, "a x b x c", "c"},
      {"a b c d", 3, "a x b x c x d", "b"},
      {"a b c d", 3, "d c b a", "a"},
      {"a b", 2, "b a", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words + " ~" + std::to_string(c.slop) + " in " + c.doc);
    ASSERT_OK_AND_ASSIGN(PhraseQuery q, PhraseQuery::FromTerms(Ts(c.words), c.slop));
    std::vector<std::string> texts = {c.doc};
    ASSERT_OK_AND_ASSIGN(Hits alone, Search(q, Fixture(texts)));
    // Each added document holds a single word, so none of them can match, but they change how rare
    // the terms are relative to each other.
    texts.insert(texts.end(), 20, c.filler);
    ASSERT_OK_AND_ASSIGN(Hits crowded, Search(q, Fixture(texts)));
    // Only the documents are compared, not the scores, because the added documents change the idf.
    EXPECT_EQ(Keys(crowded.scored), Keys(alone.scored));
    EXPECT_EQ(crowded.unscored, alone.unscored);
    // The model sees just the one document, so its answer cannot depend on the rest of the index.
    const uint32_t want = phrase_model::PhraseCount(phrase_model::PlacesOf(Words(c.words), Words(c.doc)), c.slop);
    EXPECT_EQ(alone.unscored.size(), want > 0 ? 1u : 0u);
  }
  // The case that changed: "a x b x c" matches "a b c"~2 with and without
  // documents holding only "b".
  ASSERT_OK_AND_ASSIGN(PhraseQuery q, PhraseQuery::FromTerms(Ts("a b c"), 2));
  std::vector<std::string> texts(21, "b");
  // Document 0 replaces the first of the 21 texts, leaving 20 that hold only b.
  texts[0] = "a x b x c";
  ASSERT_OK_AND_ASSIGN(Hits h, Search(q, Fixture(texts)));
  EXPECT_EQ(Keys(h.scored), (std::set<DocId>{0}));
  EXPECT_EQ(h.unscored, (std::set<DocId>{0}));
}

// A token of the document fills at most one place of a phrase occurrence.
TEST(PhraseQuery, OneTokenNeverFillsTwoPlaces) {
  struct Case {
    std::string words;
    uint32_t slop;
    std::string doc;
    bool match;
  };
  // With "x x" in "x", the single token shifts to 1 for the first place and 0 for the second. They
  // are only 1 apart, so the slop alone would accept them; the match must fail because both are
  // the same token. In "x y y x" the tokens are distinct but shift to 1 and 3, a distance of 2
  // that exceeds slop 1.
  const Case cases[] = {
      {"x x", 1, "x", false},
      {"x x", 1000, "x", false},
      {"x x", 1, "x x", true},
      {"x x", 1, "x y x", true},
      {"x x", 1, "x y y x", false},
      {"x x x", 2, "x", false},
      {"x x x", 1000, "x", false},
      {"x x x", 2, "x x", false},
      {"x x x", 1000, "x x", false},
      {"x x x", 0, "x x x", true},
      {"x x x", 2, "x x x", true},
      {"x y x", 2, "x y", false},
      {"x y x", 2, "x y x", true},
      {"x x x x", 3, "x", false},
      {"x y x y", 5, "x y", false},
      {"y x x", 3, "x y", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words + " ~" + std::to_string(c.slop) + " in " + c.doc);
    ASSERT_OK_AND_ASSIGN(PhraseQuery q, PhraseQuery::FromTerms(Ts(c.words), c.slop));
    // The extra document "z" must stay out of the results in every case.
    ASSERT_OK_AND_ASSIGN(Hits h, Search(q, Fixture({c.doc, "z"})));
    const std::set<DocId> want = c.match ? std::set<DocId>{0} : std::set<DocId>{};
    EXPECT_EQ(Keys(h.scored), want);
    EXPECT_EQ(h.unscored, want);
  }
}

// ------------------------------------------------------------ randomized

// Sloppy phrases of two to four words, repeated words included, against the
// plain model of phrase_test_util.h (phrase counts, scored and unscored
// matches); exact phrases against the positions shared by every place.
TEST(PhraseQuery, RandomPhrasesAgreeWithModel) {
  // The fixed seed makes each run draw the same documents and queries, so a failure can be
  // repeated.
  std::mt19937 rng(20261221);
  const std::vector<std::string> vocab = {"a", "b", "c", "d"};
  for (int round = 0; round < 12; ++round) {
    const bool wide = round % 3 == 2;  // long documents for slops above 255
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> tokens;
    // Rounds 1, 5 and 9 use only a and b, which makes repeated words frequent in phrases and
    // texts. Round 5 is also a wide one.
    const size_t vocab_size = round % 4 == 1 ? 2 : vocab.size();  // many repeats
    for (int d = 0; d < 60; ++d) {
      std::vector<std::string> words;
      const size_t len = wide ? 400 + rng() % 300 : 1 + rng() % 14;
      for (size_t i = 0; i < len; ++i) {
        // In wide rounds about 39 of 40 tokens are "f", a word no query asks for. This spreads the
        // vocabulary far apart, so that slops in the hundreds still make a difference.
        words.push_back(wide && rng() % 40 != 0 ? "f" : vocab[rng() % vocab_size]);
      }
      std::string t;
      for (const auto& w : words) t += w + " ";
      texts.push_back(t);
      tokens.push_back(words);
    }
    Fixture fx(texts);
    for (int qi = 0; qi < 50; ++qi) {
      const size_t n = 2 + rng() % 3;
      std::vector<std::string> words;
      for (size_t i = 0; i < n; ++i) words.push_back(vocab[rng() % vocab_size]);
      // The last entry lies between 256 and 455. A number is drawn for it on every query, even if
      // another slop is then picked.
      const uint32_t slops[] = {0, 1, 2, 3, 256 + static_cast<uint32_t>(rng() % 200)};
      const uint32_t slop = slops[rng() % 5];
      std::vector<Term> terms;
      for (const auto& w : words) terms.push_back(T(w));
      ASSERT_OK_AND_ASSIGN(PhraseQuery q, PhraseQuery::FromTerms(terms, slop));
      SCOPED_TRACE(q.DebugString());
      ASSERT_OK_AND_ASSIGN(Hits h, Search(q, fx));

      ASSERT_OK_AND_ASSIGN(auto weight, q.weight(EnableScoring::Enabled(*fx.searcher)));
      // The cast is valid because PhraseQuery::weight builds nothing but a PhraseWeight. It gives
      // access to the concrete scorer, whose phrase_count() the test needs.
      ASSERT_OK_AND_ASSIGN(auto scorer, static_cast<PhraseWeight&>(*weight).phrase_scorer(*fx.segment, 1.0f));
      std::map<DocId, uint32_t> counts;
      // The scorer is null when a word of the phrase does not occur in the segment; counts then
      // stays empty, and the expected map has to be empty too.
      if (scorer) {
        // The scorer already stands on its first match, so doc() is read before the first
        // advance(); advancing first would lose that match.
        for (DocId d = scorer->doc(); d != TERMINATED; d = scorer->advance()) counts[d] = scorer->phrase_count();
      }
      std::map<DocId, uint32_t> want;
      for (DocId d = 0; d < tokens.size(); ++d) {
        const std::vector<phrase_model::Place> places = phrase_model::PlacesOf(words, tokens[d]);
        uint32_t count = 0;
        if (slop > 0) {
          count = phrase_model::PhraseCount(places, slop);
        } else {
          // For an exact phrase the shifted positions of all words must coincide, so the count is
          // the size of their intersection. For "a b" in "a b x a b", both occurrences coincide
          // and the count is 2. The set starts from the first place and shrinks with each further
          // one.
          std::set<uint32_t> common(places[0].shifted.begin(), places[0].shifted.end());
          for (const auto& p : places) {
            std::set<uint32_t> next;
            for (uint32_t x : p.shifted) next.insert(x);
            std::erase_if(common, [&](uint32_t x) { return !next.count(x); });
          }
          count = static_cast<uint32_t>(common.size());
        }
        // Documents with no occurrence are left out, as the scorer never visits them, so comparing
        // the maps checks both the matching documents and their counts.
        if (count > 0) want[d] = count;
      }
      EXPECT_EQ(counts, want);
      // The search paths are checked as well, since the loop above only covers direct iteration
      // over the scorer.
      EXPECT_EQ(Keys(h.scored), Keys(want));
      EXPECT_EQ(h.unscored, Keys(want));
      EXPECT_EQ(h.count, want.size());
    }
  }
}

}  // namespace
}  // namespace quarnel
