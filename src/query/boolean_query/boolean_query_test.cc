/*
 * Checks boolean and disjunction-max queries in two ways. Random query trees are run over a
 * generated corpus of three segments and compared with a plain recursive evaluation that works one
 * document at a time from the scores of single terms. Small fixed corpora then pin down minimum
 * match, scoring, explanations, debug text and term listing, and the last test drives the buffered
 * union directly on hand-written postings. The fixture must collect the term scores before a tree
 * is evaluated, since the brute force takes its term matches and term scores from them.
 */
#include "query/boolean_query/boolean_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "query/all_query.h"
#include "query/boolean_query/score_combiner.h"
#include "query/boolean_query/union.h"
#include "query/term_query.h"
#include "test_support/query_fixture.h"

namespace quarnel {
namespace {

using testing_util::BodyTerm;
using testing_util::Docs;
using testing_util::TestSchema;

// ---------------------------------------------------------------------------
// A random query tree and its brute-force evaluation.

struct Node {
  // Selects which of the fields below are read; ToQuery and Evaluate both switch on it and must
  // agree on its meaning.
  enum Kind { kTerm, kBool, kDisMax, kBoost, kConst, kAll } kind = kTerm;
  std::string term;
  // kBool: the clauses (children[i] with occurs[i]); kDisMax: the
  // disjuncts; kBoost, kConst: one child.
  std::vector<Node> children;
  // Parallel to children for kBool: both loops index the two vectors together, so each child needs
  // an occur at the same position.
  std::vector<Occur> occurs;
  // Read for kBool only. With 0, the Should clauses are optional once a Must clause exists,
  // otherwise one of them has to match.
  uint32_t msm = 0;
  float param = 0.0f;  // tie breaker, boost factor or constant score

  // Builds a fresh query tree recursively, which the caller owns. Clause and disjunct order is
  // kept, so the debug string shown on a failure reads in the same order as the Node.
  std::unique_ptr<Query> ToQuery() const {
    switch (kind) {
      case kTerm: return std::make_unique<TermQuery>(BodyTerm(term), RecordOption::kWithFreqs);
      case kAll: return std::make_unique<AllQuery>();
      case kBoost: return std::make_unique<BoostQuery>(children[0].ToQuery(), param);
      case kConst: return std::make_unique<ConstScoreQuery>(children[0].ToQuery(), param);
      case kDisMax: {
        std::vector<std::unique_ptr<Query>> qs;
        for (const Node& c : children) qs.push_back(c.ToQuery());
        return std::make_unique<DisjunctionMaxQuery>(std::move(qs), param);
      }
      case kBool: {
        std::vector<BooleanQuery::Clause> cs;
        for (size_t i = 0; i < children.size(); ++i) cs.emplace_back(occurs[i], children[i].ToQuery());
        return std::make_unique<BooleanQuery>(std::move(cs), msm);
      }
    }
    // Every enumerator returns inside the switch, so this is reached only if kind holds a value
    // outside the enum.
    return nullptr;
  }
};

// The two lists are parallel: kDensity[i] is the chance that a document contains kVocab[i]. They
// run from a term in about half of the documents to one in about 2 of 1000, so sparse and dense
// postings get combined.
const std::vector<std::string> kVocab = {"a", "b", "c", "d", "e", "f"};
const std::vector<double> kDensity = {0.5, 0.3, 0.12, 0.04, 0.01, 0.002};

// Draws a tree at most depth levels above its leaves. Of 100 values of r, 30 give a leaf, 50 a
// boolean node, 10 a disjunction-max, 5 a boost and 5 a constant score; at depth 0 the result is a
// leaf, which ends the recursion.
Node RandomNode(std::mt19937& rng, int depth) {
  Node n;
  const int r = static_cast<int>(rng() % 100);
  if (depth == 0 || r < 30) {
    n.kind = rng() % 25 == 0 ? Node::kAll : Node::kTerm;
    n.term = kVocab[rng() % kVocab.size()];
    return n;
  }
  if (r < 80) {
    n.kind = Node::kBool;
    const int k = 1 + static_cast<int>(rng() % 4);
    int shoulds = 0;
    for (int i = 0; i < k; ++i) {
      // Out of five values two give Should, two Must and one MustNot, so nodes made up only of
      // MustNot clauses also turn up.
      const int o = static_cast<int>(rng() % 5);
      const Occur occur = o < 2 ? Occur::kShould : (o < 4 ? Occur::kMust : Occur::kMustNot);
      if (occur == Occur::kShould) ++shoulds;
      n.occurs.push_back(occur);
      n.children.push_back(RandomNode(rng, depth - 1));
    }
    // The drawn minimum runs from 0 to shoulds + 1. With 2 Should clauses it can be 3, which no
    // document can meet, so the unsatisfiable case is covered as well.
    n.msm = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % (shoulds + 2)) : 0;
    return n;
  }
  if (r < 90) {
    n.kind = Node::kDisMax;
    const int k = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < k; ++i) n.children.push_back(RandomNode(rng, depth - 1));
    const float ties[] = {0.0f, 0.3f, 1.0f};
    n.param = ties[rng() % 3];
    return n;
  }
  n.kind = r < 95 ? Node::kBoost : Node::kConst;
  n.param = r < 95 ? 2.0f : 0.75f;
  n.children.push_back(RandomNode(rng, depth - 1));
  return n;
}

// Per segment: the score of each term's documents, from the term weights.
using LeafScores = std::map<std::string, std::map<DocId, float>>;

// The score counts only when matches is true; kConst, for one, fills it in even for a document
// that does not match, so callers test matches first.
struct Eval {
  bool matches = false;
  float score = 0.0f;
};

// The reference for the scorers: it decides one document by recursion, with no iterators, seeking
// or pruning, so it shares only the term scores with the code under test.
Eval Evaluate(const Node& n, const LeafScores& leaves, DocId doc, uint32_t max_doc) {
  switch (n.kind) {
    case Node::kTerm: {
      const auto& m = leaves.at(n.term);
      auto it = m.find(doc);
      if (it == m.end()) return {};
      return {true, it->second};
    }
    case Node::kAll: return {doc < max_doc, 1.0f};
    case Node::kBoost: {
      Eval e = Evaluate(n.children[0], leaves, doc, max_doc);
      return {e.matches, e.score * n.param};
    }
    case Node::kConst: {
      Eval e = Evaluate(n.children[0], leaves, doc, max_doc);
      return {e.matches, n.param};
    }
    case Node::kDisMax: {
      double sum = 0;
      // Starts below any score so that the first matching disjunct replaces it; the check of any
      // returns before this value can reach the formula.
      float mx = -INFINITY;
      bool any = false;
      for (const Node& c : n.children) {
        Eval e = Evaluate(c, leaves, doc, max_doc);
        if (!e.matches) continue;
        any = true;
        sum += e.score;
        mx = std::max(mx, e.score);
      }
      if (!any) return {};
      // The best score counts in full and the rest times the tie breaker. Scores 3 and 2 with 0.3
      // give (5 - 3) * 0.3 + 3 = 3.6; a single match gives its own score.
      return {true, static_cast<float>((sum - mx) * n.param + mx)};
    }
    case Node::kBool: {
      uint32_t shoulds = 0, should_hits = 0;
      bool has_must = false, must_ok = true, excluded = false;
      double score = 0;
      for (size_t i = 0; i < n.children.size(); ++i) {
        const Occur o = n.occurs[i];
        Eval e = Evaluate(n.children[i], leaves, doc, max_doc);
        if (o == Occur::kShould) {
          ++shoulds;
          if (e.matches) {
            ++should_hits;
            score += e.score;
          }
        } else if (o == Occur::kMust) {
          has_must = true;
          if (e.matches) score += e.score; else must_ok = false;
        } else if (e.matches) {
          excluded = true;
        }
      }
      // A minimum applies even beside Must clauses, and one larger than the number of Should
      // clauses fails outright. Without a minimum, a Must clause or a matching Should clause is
      // needed, so MustNot clauses alone match nothing.
      bool ok;
      if (n.msm > shoulds) ok = false;
      else if (n.msm > 0) ok = should_hits >= n.msm;
      else ok = has_must || should_hits > 0;
      ok = ok && must_ok && !excluded;
      if (!ok) return {};
      return {true, static_cast<float>(score)};
    }
  }
  return {};
}

class RandomCorpus : public ::testing::Test {
 protected:
  // Builds segments of 40, 700 and 9000 documents from a fixed seed, then records what each
  // vocabulary term scores in each segment. The deletions come before the searcher is created.
  void SetUp() override {
    std::mt19937 rng(2024);
    const std::vector<uint32_t> sizes = {40, 700, 9000};
    for (size_t s = 0; s < sizes.size(); ++s) {
      std::vector<MemoryDocument> docs(sizes[s]);
      for (auto& d : docs) {
        std::vector<std::string> words;
        for (size_t t = 0; t < kVocab.size(); ++t) {
          if (std::uniform_real_distribution<double>(0, 1)(rng) < kDensity[t]) {
            const int tf = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < tf; ++k) words.push_back(kVocab[t]);
          }
        }
        // Gives every document at least one word, even when none of the vocabulary terms was drawn
        // for it.
        words.push_back("filler");
        d.fields.emplace_back(0, words);
      }
      auto seg = std::make_shared<MemorySegment>(TestSchema(), docs, s == 1 ? 16 : 128);
      if (s == 1) {
        // Deletes documents 0, 7, 14 and so on, 100 of the 700, so that counting has to differ
        // from plain iteration in this segment.
        for (DocId d = 0; d < sizes[s]; d += 7) seg->delete_doc(d);
      }
      segments_.push_back(seg);
    }
    // The fixture keeps pointers to mutable segments because delete_doc needs them. A vector of
    // those does not convert to a vector of const pointers, so the range constructor converts
    // element by element.
    searcher_ = std::make_unique<MemorySearcher>(
        TestSchema(), std::vector<std::shared_ptr<const MemorySegment>>(segments_.begin(), segments_.end()));
    for (const std::string& t : kVocab) {
      TermQuery q(BodyTerm(t), RecordOption::kWithFreqs);
      auto w = q.weight(EnableScoring::Enabled(*searcher_));
      ASSERT_TRUE(w.ok());
      leaves_.resize(segments_.size());
      for (size_t s = 0; s < segments_.size(); ++s) {
        // The index creates an entry even when the term has no document in this segment, which a
        // rare term can easily have in the 40-document one. Evaluate looks terms up with at(),
        // which would throw without it.
        auto& m = leaves_[s][t];
        ASSERT_TRUE((*w)->for_each(*segments_[s], [&](DocId d, float sc) { m[d] = sc; }).ok());
      }
    }
  }

  std::vector<std::shared_ptr<MemorySegment>> segments_;
  std::unique_ptr<MemorySearcher> searcher_;
  // Indexed by segment in the same order as segments_, then by term.
  std::vector<LeafScores> leaves_;
};

// Checks each tree through scored iteration, unscored iteration, seeking, explanation and
// counting, against one expected map per segment. Both random seeds are fixed, and the trace
// prints the query that failed.
TEST_F(RandomCorpus, RandomTreesMatchBruteForce) {
  std::mt19937 rng(99);
  for (int round = 0; round < 250; ++round) {
    const Node tree = RandomNode(rng, 3);
    std::unique_ptr<Query> q = tree.ToQuery();
    SCOPED_TRACE(q->DebugString());
    auto scored = q->weight(EnableScoring::Enabled(*searcher_));
    ASSERT_TRUE(scored.ok()) << scored.error().message();
    uint64_t expected_alive = 0;
    for (size_t s = 0; s < segments_.size(); ++s) {
      const SegmentView& seg = *segments_[s];
      std::map<DocId, float> expected;
      // Walks deleted documents too: iteration over a segment is expected to report them, while
      // expected_alive leaves them out for the count at the end.
      for (DocId d = 0; d < seg.max_doc(); ++d) {
        Eval e = Evaluate(tree, leaves_[s], d, seg.max_doc());
        if (e.matches) {
          expected[d] = e.score;
          if (!seg.alive_bitset() || seg.alive_bitset()->is_alive(d)) ++expected_alive;
        }
      }
      std::map<DocId, float> got;
      ASSERT_TRUE((*scored)->for_each(seg, [&](DocId d, float sc) {
        EXPECT_TRUE(got.emplace(d, sc).second) << "doc twice " << d;
      }).ok());
      // Equal sizes, together with the lookup of each expected document below, prove that the two
      // sets are the same and nothing extra was reported.
      ASSERT_EQ(got.size(), expected.size()) << "segment " << s;
      for (const auto& [d, sc] : expected) {
        ASSERT_EQ(got.count(d), 1u) << "segment " << s << " missing doc " << d;
        // The brute force sums in double and in clause order, so rounding can differ. The
        // tolerance is mostly relative: for a score of 5 it is 0.0005 + 0.00001.
        EXPECT_NEAR(got[d], sc, 1e-4 * std::fabs(sc) + 1e-5) << "segment " << s << " doc " << d;
      }
      // Unscored iteration gives the same documents in order.
      std::vector<DocId> unscored;
      ASSERT_TRUE((*scored)->for_each_no_score(seg, [&](std::span<const DocId> docs) {
        unscored.insert(unscored.end(), docs.begin(), docs.end());
      }).ok());
      // A map iterates in ascending key order, so comparing vectors checks the order of the
      // unscored documents as well as their set.
      std::vector<DocId> keys;
      for (const auto& [d, sc] : expected) keys.push_back(d);
      EXPECT_EQ(unscored, keys);
      // Random seeks land on the next matching document.
      auto scorer = (*scored)->scorer(seg, 1.0f);
      ASSERT_TRUE(scorer.ok());
      Scorer& sc = **scorer;
      DocId target = 0;
      while (sc.doc() != TERMINATED) {
        // Steps are either 0 to 7 or 0 to 5999, mixing short moves with long jumps. A step of 0
        // seeks to the current document, which must be returned again.
        target = sc.doc() + static_cast<DocId>(rng() % (rng() % 2 ? 8 : 6000));
        const DocId landed = sc.seek(target);
        auto it = expected.lower_bound(target);
        ASSERT_EQ(landed, it == expected.end() ? TERMINATED : it->first) << "seek " << target;
      }
      // Explanations agree with the scores of a few documents.
      int explained = 0;
      for (const auto& [d, s_expected] : expected) {
        if (explained++ == 3) break;
        auto e = (*scored)->explain(seg, d);
        ASSERT_TRUE(e.ok()) << e.error().message();
        // Compared with the score the iteration reported, not with the brute force, so explain and
        // the scorer are held to each other.
        EXPECT_NEAR(e->value(), got[d], 1e-4 * std::fabs(got[d]) + 1e-5);
      }
    }
    auto count = q->count(*searcher_);
    ASSERT_TRUE(count.ok());
    // The count runs over all segments and covers only documents that are alive.
    EXPECT_EQ(*count, expected_alive);
  }
}

// ---------------------------------------------------------------------------
// Fixed cases.

std::shared_ptr<MemorySegment> Segment(const std::vector<std::string>& texts) {
  return std::make_shared<MemorySegment>(TestSchema(), Docs(texts));
}

std::unique_ptr<Query> T(const std::string& w) {
  return std::make_unique<TermQuery>(BodyTerm(w), RecordOption::kWithFreqs);
}

// Runs the query on segment 0 only, so the fixed cases put all their documents in one segment. The
// checks are EXPECT because gtest's ASSERT macros need a function that returns void.
std::map<DocId, float> RunQuery(const Query& q, const MemorySearcher& searcher, bool scoring = true) {
  auto w = q.weight(scoring ? EnableScoring::Enabled(searcher)
                            : EnableScoring::Disabled(searcher.schema(), &searcher));
  EXPECT_TRUE(w.ok());
  std::map<DocId, float> out;
  EXPECT_TRUE((*w)->for_each(searcher.segment(0), [&](DocId d, float s) { out[d] = s; }).ok());
  return out;
}

std::vector<DocId> DocsOf(const std::map<DocId, float>& m) {
  std::vector<DocId> out;
  for (const auto& [d, s] : m) out.push_back(d);
  return out;
}

BooleanQuery Bool(std::vector<std::pair<Occur, std::string>> clauses, uint32_t msm = 0) {
  std::vector<BooleanQuery::Clause> cs;
  for (const auto& [o, w] : clauses) cs.emplace_back(o, T(w));
  return BooleanQuery(std::move(cs), msm);
}

TEST(BooleanQueryTest, OnlyMustNotMatchesNothing) {
  MemorySearcher searcher(TestSchema(), {Segment({"a", "b", "c"})});
  BooleanQuery q = Bool({{Occur::kMustNot, "a"}});
  EXPECT_TRUE(RunQuery(q, searcher).empty());
  EXPECT_EQ(*q.count(searcher), 0u);
}

TEST(BooleanQueryTest, MinimumShouldMatch) {
  MemorySearcher searcher(TestSchema(), {Segment({"a b c", "a b", "a", "b c", "c"})});
  const std::vector<std::pair<Occur, std::string>> abc = {
      {Occur::kShould, "a"}, {Occur::kShould, "b"}, {Occur::kShould, "c"}};
  // Four matches are asked of three clauses, so even document 0, which holds all the terms, is
  // rejected.
  EXPECT_TRUE(RunQuery(Bool(abc, 4), searcher).empty());
  EXPECT_EQ(DocsOf(RunQuery(Bool(abc, 3), searcher)), (std::vector<DocId>{0}));
  EXPECT_EQ(DocsOf(RunQuery(Bool(abc, 2), searcher)), (std::vector<DocId>{0, 1, 3}));
  EXPECT_EQ(DocsOf(RunQuery(Bool(abc, 1), searcher)), (std::vector<DocId>{0, 1, 2, 3, 4}));
  // Without a Must clause a minimum of 0 behaves like 1: one Should clause still has to match.
  EXPECT_EQ(DocsOf(RunQuery(Bool(abc, 0), searcher)), (std::vector<DocId>{0, 1, 2, 3, 4}));
  EXPECT_EQ(*Bool(abc, 2).count(searcher), 3u);
  // No Should clause but a minimum: nothing.
  EXPECT_TRUE(RunQuery(Bool({{Occur::kMust, "a"}}, 1), searcher).empty());
}

TEST(BooleanQueryTest, ShouldRaisesScoreOfMustDocuments) {
  MemorySearcher searcher(TestSchema(), {Segment({"m x y", "m", "x y", "m x"})});
  BooleanQuery q = Bool({{Occur::kShould, "x"}, {Occur::kShould, "y"}, {Occur::kMust, "m"}});
  auto scored = RunQuery(q, searcher);
  // Document 2 holds both Should terms but not m, so it is left out. The others rank by how many
  // Should clauses add to the score: two for document 0, one for 3, none for 1.
  EXPECT_EQ(DocsOf(scored), (std::vector<DocId>{0, 1, 3}));
  EXPECT_GT(scored[0], scored[3]);
  EXPECT_GT(scored[3], scored[1]);
  auto must_only = RunQuery(*T("m"), searcher);
  EXPECT_FLOAT_EQ(scored[1], must_only[1]);
  // Without scoring: exactly the documents of the must term.
  EXPECT_EQ(DocsOf(RunQuery(q, searcher, false)), (std::vector<DocId>{0, 1, 3}));
  EXPECT_EQ(*q.count(searcher), 3u);
}

TEST(BooleanQueryTest, ExplanationListsMatchingClauses) {
  MemorySearcher searcher(TestSchema(), {Segment({"m x", "m", "x"})});
  // No document contains zz, so the exclusion clause rejects nothing and adds no detail to the
  // explanation.
  BooleanQuery q = Bool({{Occur::kShould, "x"}, {Occur::kMust, "m"}, {Occur::kMustNot, "zz"}});
  auto e = q.explain(searcher, {0, 0});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->description(), "BooleanClause. sum of ...");
  ASSERT_EQ(e->details()->size(), 2u);
  EXPECT_FLOAT_EQ(e->value(), (*e->details())[0].value() + (*e->details())[1].value());
  auto one = q.explain(searcher, {0, 1});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->details()->size(), 1u);  // the Should clause does not match doc 1
  auto miss = q.explain(searcher, {0, 2});
  ASSERT_FALSE(miss.ok());
  EXPECT_EQ(miss.error().detail(), "Document #(2) does not match");
  auto w = q.weight(EnableScoring::Disabled(searcher.schema()));
  auto ue = (*w)->explain(searcher.segment(0), 0);
  ASSERT_TRUE(ue.ok());
  EXPECT_EQ(ue->description(), "BooleanQuery with no scoring");
  EXPECT_EQ(ue->value(), 1.0f);
}

TEST(BooleanQueryTest, DisjunctionMaxTieBreaker) {
  MemorySearcher searcher(TestSchema(), {Segment({"x y", "x", "y y"})});
  auto sx = RunQuery(*T("x"), searcher);
  auto sy = RunQuery(*T("y"), searcher);
  for (float t : {0.0f, 1.0f, 0.5f}) {
    std::vector<std::unique_ptr<Query>> qs;
    qs.push_back(T("x"));
    qs.push_back(T("y"));
    DisjunctionMaxQuery q(std::move(qs), t);
    auto s = RunQuery(q, searcher);
    ASSERT_EQ(DocsOf(s), (std::vector<DocId>{0, 1, 2}));
    const float mx = std::max(sx[0], sy[0]), mn = std::min(sx[0], sy[0]);
    // Only document 0 matches both disjuncts. A tie breaker of 0 leaves the larger score, 1 gives
    // the plain sum and 0.5 adds half of the smaller one; the other two documents keep their
    // single term's score.
    EXPECT_FLOAT_EQ(s[0], mn * t + mx);
    EXPECT_FLOAT_EQ(s[1], sx[1]);
    EXPECT_FLOAT_EQ(s[2], sy[2]);
  }
  std::vector<std::unique_ptr<Query>> qs;
  qs.push_back(T("x"));
  DisjunctionMaxQuery q(std::move(qs), 0.5f);
  EXPECT_EQ(q.DebugString(), "DisjunctionMaxQuery { disjuncts: [" + T("x")->DebugString() + "], tie_breaker: 0.5 }");
}

TEST(BooleanQueryTest, DebugForm) {
  BooleanQuery q = Bool({{Occur::kMust, "a"}, {Occur::kMustNot, "b"}}, 0);
  EXPECT_EQ(q.DebugString(), "BooleanQuery { subqueries: [(Must, " + T("a")->DebugString() +
                                 "), (MustNot, " + T("b")->DebugString() +
                                 ")], minimum_number_should_match: 0 }");
  std::vector<std::string> terms;
  // Terms arrive in clause order and include the one under MustNot; plain term queries ask for no
  // positions.
  q.query_terms([&](const Term& t, bool positions) {
    EXPECT_FALSE(positions);
    terms.push_back(std::string(t.value_bytes_str()));
  });
  EXPECT_EQ(terms, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(q.box_clone()->DebugString(), q.DebugString());
}

// A term scorer over the given ids without real scoring, for tests that look only at which
// documents come out. The lists used here are ascending.
std::unique_ptr<TermScorer> VecTerm(std::vector<DocId> docs) {
  return std::make_unique<TermScorer>(
      std::make_unique<VecBlockPostings>(std::move(docs), std::vector<uint32_t>{}, std::vector<uint8_t>{}, 4),
      FieldNormReader::Constant(1u << 20, 1), Bm25Weight::NoScore());
}

TEST(BufferedUnionTest, FarApartDocumentsAndSeeksInsideTheWindow) {
  std::vector<std::unique_ptr<TermScorer>> children;
  children.push_back(VecTerm({1, 5000, 20000, 20001}));
  children.push_back(VecTerm({2, 3, 4095, 4096, 9000, 20001, 500000}));
  // A child without documents must neither stop the union nor add anything to it.
  children.push_back(VecTerm({}));
  BufferedUnion<SumCombiner, TermScorer> u(std::move(children), SumCombiner());
  std::vector<DocId> got;
  for (DocId d = u.doc(); d != TERMINATED; d = u.advance()) got.push_back(d);
  // The children hold 11 postings but 10 distinct documents: 20001 is in both and must come out
  // once.
  EXPECT_EQ(got, (std::vector<DocId>{1, 2, 3, 4095, 4096, 5000, 9000, 20000, 20001, 500000}));

  std::vector<std::unique_ptr<TermScorer>> c2;
  c2.push_back(VecTerm({10, 20, 30, 40, 4000, 4200}));
  c2.push_back(VecTerm({15, 35, 4100}));
  BufferedUnion<SumCombiner, TermScorer> v(std::move(c2), SumCombiner());
  EXPECT_EQ(v.doc(), 10u);
  EXPECT_EQ(v.seek(21), 30u);   // inside the window: 15 and 20 are skipped
  EXPECT_EQ(v.advance(), 35u);  // nothing after the target is lost
  EXPECT_EQ(v.seek(35), 35u);
  EXPECT_EQ(v.seek(4001), 4100u);  // beyond the window
  EXPECT_EQ(v.advance(), 4200u);
  EXPECT_EQ(v.advance(), TERMINATED);

  std::vector<std::unique_ptr<TermScorer>> c3;
  c3.push_back(VecTerm({1, 2, 9000}));
  c3.push_back(VecTerm({2, 3, 70000}));
  BufferedUnion<DoNothingCombiner, TermScorer> w(std::move(c3), DoNothingCombiner());
  // Six postings, with document 2 in both children, so five distinct documents.
  EXPECT_EQ(w.count_including_deleted(), 5u);
}

}  // namespace
}  // namespace quarnel
