// Fuzzy, regular-expression, term-range and term-set queries over memory
// segments, against brute force over the indexed terms.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <limits>
#include <map>
#include <random>
#include <set>

#include "automaton/levenshtein.h"
#include "query/automaton_weight.h"
#include "query/fuzzy_query.h"
#include "query/range_query.h"
#include "query/term_set_query.h"
#include "test_support/query_fixture.h"

namespace quarnel {
namespace {

using testing_util::BodyTerm;
using testing_util::Docs;
using testing_util::TestSchema;

// Runs the query's weight over segment 0 only and maps each reported document to its score. A
// failed weight is recorded as a test failure and gives an empty map, so the error result is not
// dereferenced.
std::map<DocId, float> Hits(const Query& q, const MemorySearcher& searcher) {
  auto w = q.weight(EnableScoring::Enabled(searcher));
  EXPECT_TRUE(w.ok()) << w.error().message();
  std::map<DocId, float> out;
  if (!w.ok()) return out;
  EXPECT_TRUE((*w)->for_each(searcher.segment(0), [&](DocId d, float s) { out[d] = s; }).ok());
  return out;
}

// The pruned loop with a callback that keeps k documents and then raises
// the threshold to their (equal) score: a constant-score weight must report
// exactly the first k matches, then stop.
std::vector<DocId> FirstK(const Query& q, const MemorySearcher& searcher, size_t k) {
  auto w = q.weight(EnableScoring::Enabled(searcher));
  EXPECT_TRUE(w.ok()) << w.error().message();
  std::vector<DocId> got;
  if (!w.ok()) return got;
  // Minus infinity as the starting threshold lets through any finite score, so nothing is pruned
  // before k documents have been kept.
  const float none = -std::numeric_limits<float>::infinity();
  EXPECT_TRUE((*w)->for_each_pruning(none, searcher.segment(0), [&](DocId d, float score) {
                    got.push_back(d);
                    // With k = 3 the third call returns the score itself. Later matches score the
                    // same, so they cannot beat the threshold; a fourth call would lengthen `got`
                    // and break the comparison with Front().
                    return got.size() >= k ? score : none;
                  }).ok());
  return got;
}

// The expected counterpart of FirstK: std::set iterates in ascending order, so these are the k
// lowest ids, or all of them when there are fewer.
std::vector<DocId> Front(const std::set<DocId>& docs, size_t k) {
  std::vector<DocId> v(docs.begin(), docs.end());
  if (v.size() > k) v.resize(k);
  return v;
}

// Drops the scores so that hits compare with a brute-force set. It overloads the imported
// testing_util::Docs, which takes texts; the argument type picks between them.
std::set<DocId> Docs(const std::map<DocId, float>& hits) {
  std::set<DocId> s;
  for (const auto& [d, _] : hits) s.insert(d);
  return s;
}

// One segment whose document ids are the indexes in `texts`: the expected sets below depend on
// that order. The members also build on one another (`seg` reads `texts`, `searcher` holds `seg`),
// so their declaration order matters.
struct Fixture {
  std::vector<std::string> texts{"hello world", "help me", "helo", "helios sun", "hlelo", "nothing here"};
  std::shared_ptr<MemorySegment> seg = std::make_shared<MemorySegment>(TestSchema(), testing_util::Docs(texts));
  MemorySearcher searcher{TestSchema(), {seg}};
};

TEST(FuzzyTermQuery, Examples) {
  Fixture f;
  auto run = [&](const char* word, uint8_t d, bool t, bool prefix) {
    return Docs(Hits(FuzzyTermQuery(BodyTerm(word), d, t, prefix), f.searcher));
  };
  // From "helo": "hello" adds an l (0), "help" replaces the o (1), "helo" is equal (2). "helios"
  // needs two insertions, so document 3 stays out.
  EXPECT_EQ(run("helo", 1, true, false), (std::set<DocId>{0, 1, 2, 4}));  // hlelo: one deletion
  EXPECT_EQ(run("helo", 0, true, false), (std::set<DocId>{2}));
  // Without transpositions "hlelo" is two edits from "hello". The next check allows them, and
  // swapping the adjacent l and e costs one, which adds document 4.
  EXPECT_EQ(run("hello", 1, false, false), (std::set<DocId>{0, 2}));
  EXPECT_EQ(run("hello", 1, true, false), (std::set<DocId>{0, 2, 4}));
  // Distance 2 reaches "help" (drop an l, o to p) and "helios" (l to i, add s); "here" in document
  // 5 is three edits away.
  EXPECT_EQ(run("hello", 2, false, false), (std::set<DocId>{0, 1, 2, 3, 4}));
  // In prefix mode it is enough that a beginning of the term is close: "heli" is one substitution
  // from "helo", so "helios" now matches.
  EXPECT_EQ(run("helo", 1, true, true), (std::set<DocId>{0, 1, 2, 3, 4}));
  // Every hit scores the boost.
  for (const auto& [d, s] : Hits(FuzzyTermQuery(BodyTerm("helo"), 1, true), f.searcher)) EXPECT_EQ(s, 1.0f) << d;
}

TEST(FuzzyTermQuery, Errors) {
  Fixture f;
  // Gives an empty string when the weight is built, so a query accepted by mistake fails the
  // comparison too. The constructors report nothing; these errors come from weight().
  auto err = [&](const Query& q) {
    auto w = q.weight(EnableScoring::Enabled(f.searcher));
    return w.ok() ? std::string() : w.error().message();
  };
  EXPECT_EQ(err(FuzzyTermQuery(BodyTerm("helo"), 3, true)),
            "An invalid argument was passed: 'Levenshtein distance of 3 is not allowed. Choose a value less than 3'");
  EXPECT_EQ(err(FuzzyTermQuery(Term::FromFieldU64(3, 7), 1, true)),
            "An invalid argument was passed: 'The fuzzy term query requires a string term.'");
  // The term names field 0, the body field, yet is refused for what it holds: a JSON path followed
  // by an unsigned value, whose type code is the "u" in the message.
  auto json_num = *Term::FromFieldJsonPath(0, "a", false);
  json_num.append_json_u64(3);
  EXPECT_EQ(err(FuzzyTermQuery(json_num, 1, true)),
            "An invalid argument was passed: 'The fuzzy term query requires a string path type for a json term. "
            "Found u'");
  auto json_bad = *Term::FromFieldJsonPath(0, "a", false);
  // The byte 0xFF occurs nowhere in valid UTF-8, so the string type is accepted but the conversion
  // of its value fails.
  json_bad.append_json_str("\xff");
  EXPECT_EQ(err(FuzzyTermQuery(json_bad, 1, true)),
            "An invalid argument was passed: 'Failed to convert json term value bytes to utf8 string.'");
}

TEST(FuzzyTermQuery, ExplainAndCount) {
  Fixture f;
  FuzzyTermQuery q(BodyTerm("helo"), 1, true);
  auto e = q.explain(f.searcher, DocAddress{0, 0});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->description(), "AutomatonScorer");
  // Document 5 is in the segment, but neither of its words is within one edit of "helo".
  auto miss = q.explain(f.searcher, DocAddress{0, 5});
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error().message(), "An invalid argument was passed: 'Document does not exist'");
  auto n = q.count(f.searcher);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 4u);
}

// Random vocabularies: fuzzy and regex matches equal brute force over the terms.
TEST(TermLevelQueries, AgreeWithBruteForce) {
  // The fixed seed makes every run draw the same vocabularies, so a failure can be reproduced.
  std::mt19937 rng(99);
  // "é" takes two bytes in UTF-8, so the words mix characters of different byte lengths and would
  // expose matching that counts bytes.
  static const char* kChars[] = {"a", "b", "c", "d", "é"};
  auto word = [&](int max_len) {
    std::string s;
    for (int n = 1 + static_cast<int>(rng() % max_len); n > 0; --n) s += kChars[rng() % 5];
    return s;
  };
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> texts;
    for (int d = 0; d < 60; ++d) texts.push_back(word(6) + " " + word(6));
    auto seg = std::make_shared<MemorySegment>(TestSchema(), testing_util::Docs(texts));
    MemorySearcher searcher(TestSchema(), {seg});
    for (int k = 0; k < 10; ++k) {
      const std::string w = word(6);
      // Draws 0, 1 or 2, the distances the query accepts; 3 is refused.
      const uint8_t dist = static_cast<uint8_t>(rng() % 3);
      const bool t = rng() % 2;
      std::set<DocId> want;
      for (DocId d = 0; d < texts.size(); ++d) {
        for (const std::string& tok : testing_util::Words(texts[d])) {
          if (automaton::EditDistance(w, tok, t) <= dist) want.insert(d);
        }
      }
      ASSERT_EQ(Docs(Hits(FuzzyTermQuery(BodyTerm(w), dist, t), searcher)), want) << w << " " << int(dist);
      ASSERT_EQ(FirstK(FuzzyTermQuery(BodyTerm(w), dist, t), searcher, 3), Front(want, 3)) << w;
    }
    for (const char* pattern : {"a.*", "[ab]+c?", "(é|d)+.", "a{2,3}b*", ".*c.*d", "[^a]{3}"}) {
      RE2 ref(pattern);
      std::set<DocId> want;
      for (DocId d = 0; d < texts.size(); ++d) {
        for (const std::string& tok : testing_util::Words(texts[d])) {
          // FullMatch anchors both ends, as the query must match whole terms: "a.*" takes "ab" but
          // not "ba".
          if (RE2::FullMatch(tok, ref)) want.insert(d);
        }
      }
      auto q = RegexQuery::FromPattern(pattern, 0);
      ASSERT_TRUE(q.ok());
      ASSERT_EQ(Docs(Hits(**q, searcher)), want) << pattern;
      ASSERT_EQ(FirstK(**q, searcher, 5), Front(want, 5)) << pattern;
    }
    // Term ranges and term sets.
    const std::string a = word(3);
    const std::string b = word(3);
    // Ordering the two words keeps lo <= hi. When they are equal, the half-open range is empty and
    // no document is expected.
    const std::string lo = std::min(a, b);
    const std::string hi = std::max(a, b);
    std::set<DocId> in_range;
    std::set<DocId> in_set;
    // The first word of document 0 is always included, so the expected set is never empty even if
    // both random words are absent.
    std::set<std::string> set_words{word(3), word(3), texts[0].substr(0, texts[0].find(' '))};
    for (DocId d = 0; d < texts.size(); ++d) {
      for (const std::string& tok : testing_util::Words(texts[d])) {
        // std::string compares bytes as unsigned values, which is the term dictionary's order: "é"
        // sorts after "d".
        if (tok >= lo && tok < hi) in_range.insert(d);
        if (set_words.count(tok)) in_set.insert(d);
      }
    }
    RangeQuery range(0, TermBound::Included(BodyTerm(lo)), TermBound::Excluded(BodyTerm(hi)));
    ASSERT_EQ(Docs(Hits(range, searcher)), in_range) << lo << " " << hi;
    ASSERT_EQ(FirstK(range, searcher, 4), Front(in_range, 4)) << lo << " " << hi;
    std::vector<Term> terms;
    for (const std::string& s : set_words) terms.push_back(BodyTerm(s));
    terms.push_back(BodyTerm(*set_words.begin()));  // a duplicate
    ASSERT_EQ(Docs(Hits(TermSetQuery(terms), searcher)), in_set);
  }
}

TEST(RegexQuery, Examples) {
  Fixture f;
  auto q = RegexQuery::FromPattern("hel+o", 0);
  ASSERT_TRUE(q.ok());
  // The pattern must cover the whole term: "hello" and "helo" do, "helios" does not.
  EXPECT_EQ(Docs(Hits(**q, f.searcher)), (std::set<DocId>{0, 2}));
  // A lazy operator is refused when the pattern is parsed, before any weight is asked for.
  auto lazy = RegexQuery::FromPattern("a+?", 0);
  ASSERT_FALSE(lazy.ok());
  EXPECT_EQ(lazy.error().message(),
            "An invalid argument was passed: 'RegexQueryError: Lazy reptition operators such as '+?' are not allowed.'");
}

// Snippets' view of pattern queries: the matched terms of every segment,
// capped at kMaxHighlightTerms (reaching the cap is no error).
TEST(TermLevelQueries, HighlightTermsAreTheMatchedTerms) {
  Fixture f;
  auto second = std::make_shared<MemorySegment>(TestSchema(), testing_util::Docs({"help hello", "yellow"}));
  MemorySearcher two{TestSchema(), {f.seg, second}};
  auto terms_of = [&](const Query& q, const MemorySearcher& searcher) {
    // A multiset, because a term is reported once for each segment that holds it: "hello" and
    // "help" are in both segments and so appear twice.
    std::multiset<std::string> out;
    Status st = q.highlight_terms(searcher, [&](const Term& t, bool) {
      EXPECT_EQ(t.field(), 0u);
      out.insert(std::string(*t.as_str()));
    });
    EXPECT_TRUE(st.ok()) << st.error().message();
    return out;
  };
  EXPECT_EQ(terms_of(FuzzyTermQuery(BodyTerm("helo"), 1, true), two),
            (std::multiset<std::string>{"hello", "hello", "help", "help", "helo", "hlelo"}));
  auto regex = RegexQuery::FromPattern("hel+o|y.*", 0);
  ASSERT_TRUE(regex.ok());
  EXPECT_EQ(terms_of(**regex, two), (std::multiset<std::string>{"hello", "hello", "helo", "yellow"}));

  std::vector<std::string> many;
  // The first segment alone has more distinct terms than the cap. The second adds ten more that
  // match ".*", so a cap applied per segment would give too large a total.
  for (size_t i = 0; i < kMaxHighlightTerms + 500; ++i) many.push_back("w" + std::to_string(i));
  auto big = std::make_shared<MemorySegment>(TestSchema(), testing_util::Docs(many));
  MemorySearcher big_searcher{TestSchema(), {big, f.seg}};
  auto all = RegexQuery::FromPattern(".*", 0);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(terms_of(**all, big_searcher).size(), kMaxHighlightTerms);
}

TEST(TermRangeWeight, LimitTakesTheFirstTermsInOrder) {
  auto seg = std::make_shared<MemorySegment>(TestSchema(), testing_util::Docs({"a", "b", "c", "d", "e"}));
  // The last argument limits the walk to two terms, "a" and "b". Document 3 holds "d", which lies
  // within the bounds but past the limit, so explain() refuses it.
  TermRangeWeight w(0, fst::Bound::Included(fst::AsBytes("a")), fst::Bound::Included(fst::AsBytes("e")), 2);
  std::set<DocId> docs;
  ASSERT_TRUE(w.for_each(*seg, [&](DocId d, float) { docs.insert(d); }).ok());
  EXPECT_EQ(docs, (std::set<DocId>{0, 1}));
  auto e = w.explain(*seg, 3);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "An invalid argument was passed: 'Document #(3) does not match'");
  auto ok = w.explain(*seg, 1);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->description(), "RangeQuery");
}

TEST(RangeQuery, Refusals) {
  Fixture f;
  auto err = [&](const Query& q) {
    auto w = q.weight(EnableScoring::Enabled(f.searcher));
    return w.ok() ? std::string() : w.error().message();
  };
  EXPECT_EQ(err(RangeQuery(0, TermBound::Unbounded(), TermBound::Unbounded())),
            "An invalid argument was passed: 'At least one bound must be set'");
  // Field 3 "id" is an u64 field, neither fast nor indexed.
  EXPECT_EQ(err(RangeQuery(3, TermBound::Included(Term::FromFieldU64(3, 1)), TermBound::Unbounded())),
            "Schema error: 'Field \"id\" is neither fast nor indexed.'");
}

TEST(TermSetQuery, NotIndexedField) {
  Fixture f;
  auto w = TermSetQuery({Term::FromFieldU64(3, 1)}).weight(EnableScoring::Enabled(f.searcher));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(), "Schema error: 'Field \"id\" is not indexed.'");
}

// A term longer than any the index can hold matches nothing and costs the
// automaton no states; one at the limit is kept. Shared prefixes share
// states.
TEST(TermSetQuery, TermsLongerThanAnyIndexedTermCostNoStates) {
  Fixture f;
  // Reaches the key-set automaton inside the weight and counts its states. The raw pointers belong
  // to `w`, so only the number leaves the lambda.
  auto states = [&](const TermSetQuery& q) -> size_t {
    auto w = q.weight(EnableScoring::Enabled(f.searcher));
    EXPECT_TRUE(w.ok());
    if (!w.ok()) return 0;
    const auto* weight = dynamic_cast<const AutomatonWeight*>(w->get());
    EXPECT_NE(weight, nullptr);
    const auto* trie = weight ? dynamic_cast<const KeySetTermAutomaton*>(&weight->automaton()) : nullptr;
    EXPECT_NE(trie, nullptr);
    return trie ? trie->num_states() : 0;
  };
  // The limit applies to the whole term, header included, so this is the longest value that still
  // fits.
  const size_t limit = kMaxTermLen - kTermHeaderLen;
  const TermSetQuery with_long({BodyTerm(std::string(limit + 1, 'h')), BodyTerm("helo"), BodyTerm(std::string(limit, 'x'))});
  // Dead state and root make 2, "helo" adds 4 and the run of x adds `limit`; the value one byte
  // too long adds none.
  EXPECT_EQ(states(with_long), 2 + 4 + limit);
  EXPECT_EQ(Docs(Hits(with_long, f.searcher)), (std::set<DocId>{2}));
  const TermSetQuery only_long({BodyTerm(std::string(4 * limit, 'h'))});
  EXPECT_EQ(states(only_long), 2u);
  EXPECT_TRUE(Hits(only_long, f.searcher).empty());
  // "", "he", "hel", "helo", "help", "x": dead, root, h, e, l, o, p, x.
  const TermSetQuery shared({BodyTerm(""), BodyTerm("helo"), BodyTerm("help"), BodyTerm("he"), BodyTerm("hel"),
                             BodyTerm("x")});
  EXPECT_EQ(states(shared), 8u);
  // Only whole terms count: "help" gives document 1 and "helo" document 2, while "hello" is not
  // matched by its prefixes "he" and "hel".
  EXPECT_EQ(Docs(Hits(shared, f.searcher)), (std::set<DocId>{1, 2}));
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(RangeQuery, JsonFieldWithoutFastColumn) {
  SchemaBuilder b;
  JsonObjectOptions attrs;
  attrs.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
  const Field f = *b.add_json_field("attrs", attrs);
  auto schema = b.build();
  // The searcher has no segments, so the refusal must come from the schema and the query alone.
  MemorySearcher searcher(schema, {});
  Term t = *Term::FromFieldJsonPath(f, "price", false);
  t.append_json_i64(3);
  RangeQuery q(f, TermBound::Included(t), TermBound::Unbounded());
  auto w = q.weight(EnableScoring::Enabled(searcher));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().message(),
            "An invalid argument was passed: 'RangeQuery on JSON is only supported for fast fields currently'");
}

}  // namespace
}  // namespace quarnel
