/*
 * Turns a list of clauses, each required, optional or excluding, into the matching documents of
 * one segment. A query first makes the weights of its clauses and wraps them in a BooleanWeight; a
 * disjunction-max query does the same with optional clauses only and another combiner. From there
 * two paths lead to the documents. The general one opens a scorer per clause and nests unions,
 * intersections and an exclusion around them. The top-k one first tries an evaluation limited to
 * sums of term scores or to a lone clause, and goes back to the general path when that declines,
 * which it does before reporting a document.
 */
#include "query/boolean_query/boolean_query.h"

#include "query/boolean_query/block_scored.h"

#include "query/boolean_query/disjunction.h"
#include "query/boolean_query/exclude.h"
#include "query/boolean_query/intersection.h"
#include "query/boolean_query/pruned.h"
#include "query/boolean_query/required_optional.h"
#include "query/boolean_query/score_combiner.h"
#include "query/boolean_query/union.h"
#include "query/term_query.h"

namespace quarnel {

namespace {

// A group of clause scorers, remembering whether all are term scorers (which
// get the dedicated union and intersection types).
struct ScorerGroup {
  std::vector<std::unique_ptr<Scorer>> scorers;
  // True for an empty group, so merging it with another group's flag gives that group's flag. It
  // is what makes the downcast in take_terms valid, so whoever pushes into the vector directly
  // must update it too.
  bool all_terms = true;

  void add(std::unique_ptr<Scorer> s, bool is_term) {
    scorers.push_back(std::move(s));
    all_terms = all_terms && is_term;
  }
  bool empty() const { return scorers.empty(); }
  size_t size() const { return scorers.size(); }

  // Valid only while all_terms holds: the static_cast is unchecked. Ownership passes from the old
  // pointers to the new ones and the group is left empty.
  std::vector<std::unique_ptr<TermScorer>> take_terms() {
    std::vector<std::unique_ptr<TermScorer>> out;
    out.reserve(scorers.size());
    for (auto& s : scorers) out.emplace_back(static_cast<TermScorer*>(s.release()));
    scorers.clear();
    return out;
  }
};

template <typename C>
std::unique_ptr<Scorer> MakeUnion(ScorerGroup group, C prototype) {
  // A lone scorer needs no combining and is handed on as it is, keeping its own score whatever the
  // prototype.
  if (group.size() == 1) return std::move(group.scorers[0]);
  if (group.all_terms) {
    return std::make_unique<BufferedUnion<C, TermScorer>>(group.take_terms(), prototype);
  }
  return std::make_unique<BufferedUnion<C, Scorer>>(std::move(group.scorers), prototype);
}

std::unique_ptr<Scorer> MakeIntersection(ScorerGroup group) {
  if (group.size() == 1) return std::move(group.scorers[0]);
  // The concrete scorer type is a template argument here, so that term scorers avoid the generic
  // Scorer interface. One clause of another kind sends the whole group to the generic form.
  if (group.all_terms) return std::make_unique<Intersection<TermScorer>>(group.take_terms());
  return std::make_unique<Intersection<Scorer>>(std::move(group.scorers));
}

Result<std::unique_ptr<Scorer>> SubScorer(const Weight& w, const SegmentView& segment, float boost,
                                          bool* is_term) {
  // A term weight is asked for its concrete scorer, which is what lets the caller record the
  // clause as a term and later cast it back.
  if (const auto* tw = dynamic_cast<const TermWeight*>(&w)) {
    *is_term = true;
    ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> ts, tw->term_scorer(segment, boost));
    return std::unique_ptr<Scorer>(std::move(ts));
  }
  *is_term = false;
  return w.scorer(segment, boost);
}

}  // namespace

template <typename C>
Result<std::unique_ptr<Scorer>> BooleanWeight::build(const SegmentView& segment, float boost,
                                                     C prototype, bool scored) const {
  // Each clause is opened before the counts are looked at, so an error in one clause fails the
  // build even when the result would be empty.
  ScorerGroup should, must, must_not;
  for (const auto& [occur, w] : weights_) {
    bool is_term = false;
    ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, SubScorer(*w, segment, boost, &is_term));
    switch (occur) {
      case Occur::kShould: should.add(std::move(s), is_term); break;
      case Occur::kMust: must.add(std::move(s), is_term); break;
      case Occur::kMustNot: must_not.add(std::move(s), is_term); break;
    }
  }

  // How the optional clauses take part: not as a separate piece, as a bonus to the score, or as
  // one scorer that has to match. With three of them, a minimum of 0 gives kOptional, 1 a required
  // union, 2 a MinMatchDisjunction, 3 moves all three into the must group, and 4 matches nothing.
  enum class ShouldPart { kIgnored, kOptional, kRequired };
  ShouldPart part = ShouldPart::kIgnored;
  std::unique_ptr<Scorer> should_scorer;
  const size_t n = should.size();
  const uint32_t m = minimum_number_should_match_;
  auto nothing = [] { return Result<std::unique_ptr<Scorer>>(std::unique_ptr<Scorer>(std::make_unique<EmptyScorer>())); };
  if (n == 0) {
    if (m > 0) return nothing();
  } else if (m > n) {
    return nothing();
  } else if (m == 0) {
    part = ShouldPart::kOptional;
  } else if (m == 1) {
    part = ShouldPart::kRequired;
    should_scorer = MakeUnion(std::move(should), prototype);
  } else if (m == n) {
    // When the minimum equals the number of optional clauses, each one is required, so a plain
    // intersection does the work. They go behind the must clauses, and the flag is merged by hand
    // because add() is bypassed.
    for (auto& s : should.scorers) must.scorers.push_back(std::move(s));
    must.all_terms = must.all_terms && should.all_terms;
    should.scorers.clear();
  } else {
    part = ShouldPart::kRequired;
    should_scorer = std::make_unique<MinMatchDisjunction<C>>(std::move(should.scorers), m, prototype);
  }

  std::unique_ptr<Scorer> positive;
  if (!must.empty()) {
    if (part == ShouldPart::kRequired) {
      // Passed as not a term because the scorer may be a union or a disjunction, which take_terms
      // could not cast. The intersection is therefore the generic one, even if a single term
      // scorer came back from MakeUnion.
      must.add(std::move(should_scorer), false);
      positive = MakeIntersection(std::move(must));
    } else if (part == ShouldPart::kOptional && scored) {
      positive = std::make_unique<RequiredOptional<C>>(MakeIntersection(std::move(must)),
                                                       MakeUnion(std::move(should), prototype),
                                                       prototype);
    } else {
      // Reached with optional clauses only when scores are not wanted: beside a must clause they
      // cannot change which documents match, so their scorers are dropped.
      positive = MakeIntersection(std::move(must));
    }
  } else if (part == ShouldPart::kOptional) {
    // Without a must clause something still has to match, so a minimum of 0 acts like a minimum of
    // 1 here.
    positive = MakeUnion(std::move(should), prototype);
  } else if (part == ShouldPart::kRequired) {
    positive = std::move(should_scorer);
  } else {
    // Only excluding clauses, or none at all, match no document: an exclusion needs a positive
    // part to subtract from.
    return nothing();
  }

  if (!must_not.empty()) {
    std::unique_ptr<Scorer> excluded = MakeUnion(std::move(must_not), DoNothingCombiner());
    positive = std::make_unique<Exclude>(std::move(positive), std::move(excluded));
  }
  return positive;
}

namespace {

// The excluded documents of a pruned search, asked in ascending order: one
// union of the MustNot clauses' cursors, moved forward as the positive part
// reports documents. Should a caller ever report a smaller document than
// the last one, the cursors start again, so the answer stays exact.
class ExcludedDocs {
 public:
  // Both arguments are kept by reference and must outlive this object. The cursor stays null until
  // open() succeeds, so open() comes before contains() and status().
  ExcludedDocs(const std::vector<const Weight*>& weights, const SegmentView& segment)
      : weights_(weights), segment_(segment) {}

  Status open() {
    ScorerGroup group;
    for (const Weight* w : weights_) {
      bool is_term = false;
      ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, SubScorer(*w, segment_, 1.0f, &is_term));
      group.add(std::move(s), is_term);
    }
    // The union is assigned only once every clause has opened, so a failed reopening leaves the
    // previous cursor in place.
    cursor_ = MakeUnion(std::move(group), DoNothingCombiner());
    last_ = 0;
    return OkStatus();
  }

  // Whether `doc` is excluded; a failure to reopen is kept for status().
  bool contains(DocId doc) {
    // Cursors only move forward, so a smaller document needs new ones. If reopening fails, the
    // document is reported as excluded, which keeps it from the collector, and the first failure
    // is kept.
    if (doc < last_) {
      Status st = open();
      if (!st.ok()) {
        if (failure_.ok()) failure_ = std::move(st);
        return true;
      }
    }
    last_ = doc;
    // The cursor moves only when it is behind. With documents 5 and 9 excluded, asking for 6 moves
    // it from 5 to 9 and answers no, asking for 8 leaves it at 9 and answers no, and asking for 9
    // answers yes without a seek.
    DocId e = cursor_->doc();
    if (e < doc) e = cursor_->seek(doc);
    return e == doc;
  }

  Status status() const {
    RETURN_IF_ERROR(failure_);
    return cursor_->status();
  }

 private:
  const std::vector<const Weight*>& weights_;
  const SegmentView& segment_;
  std::unique_ptr<Scorer> cursor_;
  DocId last_ = 0;
  Status failure_ = OkStatus();
};

}  // namespace

Status BooleanWeight::for_each_pruning(float threshold, const SegmentView& segment,
                                       PruningCallback callback) const {
  // The shortcuts below add up term scores, so they fit only a scored sum. Disjunction-max and
  // unscored weights take the general path.
  if (!scoring_enabled_ || combiner_ != ScoreCombinerKind::kSum) {
    return Weight::for_each_pruning(threshold, segment, callback);
  }
  std::vector<const Weight*> must, should, must_not;
  for (const auto& [occur, w] : weights_) {
    switch (occur) {
      case Occur::kMust: must.push_back(w.get()); break;
      case Occur::kShould: should.push_back(w.get()); break;
      case Occur::kMustNot: must_not.push_back(w.get()); break;
    }
  }
  if (must_not.empty()) {
    // False means that the callback has not been called yet, so the general evaluation can start
    // from the same threshold without reporting a document twice.
    ASSIGN_OR_RETURN(bool pruned, prune_positive(must, should, threshold, segment, callback));
    if (pruned) return OkStatus();
    return Weight::for_each_pruning(threshold, segment, callback);
  }
  if (must.empty() && should.empty()) return Weight::for_each_pruning(threshold, segment, callback);
  // Exclusions do not change the scores of the documents that remain, so the
  // positive part prunes against the collector's threshold as it would alone;
  // an excluded document leaves the threshold where it was.
  ExcludedDocs excluded(must_not, segment);
  RETURN_IF_ERROR(excluded.open());
  // Starts at the collector's threshold, so that a document excluded before the first accepted one
  // has a valid value to return.
  float current = threshold;
  auto filtered = [&](DocId doc, float score) {
    if (excluded.contains(doc)) return current;
    current = callback(doc, score);
    return current;
  };
  ASSIGN_OR_RETURN(bool pruned, prune_positive(must, should, threshold, segment, filtered));
  // Checked before success is reported, since a failure in the exclusions shows up in contains()
  // only as a yes or no answer.
  RETURN_IF_ERROR(excluded.status());
  if (pruned) return OkStatus();
  // Uses the caller's callback, not the filtered one: the general scorer already contains the
  // exclusion.
  return Weight::for_each_pruning(threshold, segment, callback);
}

Result<bool> BooleanWeight::prune_positive(const std::vector<const Weight*>& must,
                                           const std::vector<const Weight*>& should,
                                           float threshold, const SegmentView& segment,
                                           PruningCallback callback) const {
  const uint32_t m = minimum_number_should_match_;
  // One positive clause that decides the match alone: its own pruning.
  if ((must.size() == 1 && should.empty() && m == 0) || (must.empty() && should.size() == 1 && m <= 1)) {
    // A single optional clause qualifies with a minimum of 0 or 1, as either way it has to match.
    // Its own weight may be of any type, not just a term.
    const Weight& only = must.empty() ? *should[0] : *must[0];
    RETURN_IF_ERROR(only.for_each_pruning(threshold, segment, callback));
    return true;
  }
  // The static_casts to TermWeight further down rely on this check of both lists.
  bool terms_only = true;
  for (const Weight* w : must) terms_only = terms_only && dynamic_cast<const TermWeight*>(w) != nullptr;
  for (const Weight* w : should) terms_only = terms_only && dynamic_cast<const TermWeight*>(w) != nullptr;
  const bool as_union = should.size() >= 2 && must.empty() && m <= 1;
  const bool as_intersection = must.size() >= 2 && should.empty();
  if (!terms_only || !(as_union || as_intersection)) return false;
  const std::vector<const Weight*>& terms = as_union ? should : must;
  // When every term is in more than an eighth of the segment, block maxima
  // are close to the terms' maxima and skip little: the buffered exhaustive
  // union and intersection are then faster (measured on the package corpus).
  bool all_dense = true;
  for (const Weight* w : terms) {
    ASSIGN_OR_RETURN(uint32_t df, segment.doc_freq(static_cast<const TermWeight&>(*w).term()));
    // Widened to 64 bits so that the product cannot overflow. In a segment of 8000 documents a
    // term in 1000 of them gives 8000 and is not dense, one in 1001 is; a single such sparse term
    // selects the pruned path.
    if (uint64_t{df} * 8 <= segment.max_doc()) all_dense = false;
  }
  if (all_dense) {
    // Every posting is scored anyway: score them a block run at a time.
    std::vector<std::unique_ptr<TermScorer>> scorers;
    // Borrowed pointers beside the owning vector, so the order can be sorted without moving
    // ownership. For a union they stay in clause order, which fixes the order in which scores are
    // summed.
    std::vector<TermScorer*> order;
    scorers.reserve(terms.size());
    for (const Weight* w : terms) {
      ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> ts,
                       static_cast<const TermWeight&>(*w).term_scorer(segment, 1.0f));
      order.push_back(ts.get());
      scorers.push_back(std::move(ts));
    }
    if (as_union) {
      RETURN_IF_ERROR(BlockScoredUnion(order, threshold, callback));
      return true;
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const TermScorer* a, const TermScorer* b) { return a->size_hint() < b->size_hint(); });
    RETURN_IF_ERROR(BlockScoredIntersection(order, threshold, callback));
    return true;
  }

  std::vector<std::unique_ptr<TermScorer>> scorers;
  // Each cursor points into the postings of its scorer, so the scorers above must stay alive until
  // the evaluation ends.
  std::vector<PruningCursor> cursors;
  scorers.reserve(terms.size());
  cursors.reserve(terms.size());
  for (const Weight* w : terms) {
    const auto& tw = static_cast<const TermWeight&>(*w);
    ASSIGN_OR_RETURN(std::unique_ptr<TermScorer> ts, tw.term_scorer(segment, 1.0f));
    scorers.push_back(std::move(ts));
    cursors.emplace_back(*scorers.back(), SegmentAverageFieldnorm(segment, tw.term().field()));
    // A negative or non-finite weight has no valid upper bound, and skipping blocks by it could
    // lose matches. Leaving here is still early enough, as no document has been reported.
    if (!cursors.back().bound().usable()) return false;
  }
  // Filled only after the cursors are all in place, because it holds addresses of the vector's
  // elements.
  std::vector<PruningCursor*> order;
  for (PruningCursor& c : cursors) order.push_back(&c);
  if (as_union) {
    RETURN_IF_ERROR(PrunedUnion(order, threshold, callback));
    return true;
  }
  // The intersection's own order: ascending document frequency, stable.
  std::stable_sort(order.begin(), order.end(),
                   [](const PruningCursor* a, const PruningCursor* b) { return a->doc_freq() < b->doc_freq(); });
  RETURN_IF_ERROR(PrunedIntersection(order, threshold, callback));
  return true;
}

Result<std::unique_ptr<Scorer>> BooleanWeight::scorer(const SegmentView& segment, float boost) const {
  // Without scoring, the combiner does nothing and optional clauses beside a must clause are left
  // out.
  if (!scoring_enabled_) return build(segment, boost, DoNothingCombiner(), false);
  if (combiner_ == ScoreCombinerKind::kDisjunctionMax) {
    return build(segment, boost, DisjunctionMaxCombiner(tie_breaker_), true);
  }
  return build(segment, boost, SumCombiner(), true);
}

// Serves counting and plain iteration, and skips the scoring work even when the weight was made
// with scoring enabled.
Result<std::unique_ptr<Scorer>> BooleanWeight::unscored_scorer(const SegmentView& segment) const {
  return build(segment, 1.0f, DoNothingCombiner(), false);
}

Result<Explanation> BooleanWeight::explain(const SegmentView& segment, DocId doc) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
  // The first test avoids seeking backwards when the first match already lies beyond the document.
  // A failed read can also end the cursor early, so its status is asked before the document is
  // declared not to match.
  if (doc < s->doc() || s->seek(doc) != doc) {
    RETURN_IF_ERROR(s->status());
    return DoesNotMatch(doc);
  }
  if (!scoring_enabled_) return Explanation("BooleanQuery with no scoring", 1.0f);
  Explanation e("BooleanClause. sum of ...", s->score());
  for (const auto& [occur, w] : weights_) {
    if (occur == Occur::kMustNot) continue;
    Result<Explanation> child = w->explain(segment, doc);
    // A clause that does not match this document answers with an error, which is normal for
    // optional ones, so it adds no detail rather than failing the whole explanation.
    if (child.ok()) e.add_detail(std::move(child).value());
  }
  return e;
}

Result<uint32_t> BooleanWeight::count(const SegmentView& segment) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, unscored_scorer(segment));
  return CountDocSet(*s, segment);
}

Status BooleanWeight::for_each_no_score(const SegmentView& segment, DocBlockCallback callback) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, unscored_scorer(segment));
  return ForEachNoScore(*s, callback);
}

std::unique_ptr<Query> BooleanQuery::box_clone() const {
  std::vector<Clause> clauses;
  clauses.reserve(subqueries_.size());
  for (const auto& [occur, q] : subqueries_) clauses.emplace_back(occur, q->box_clone());
  return std::make_unique<BooleanQuery>(std::move(clauses), minimum_number_should_match_);
}

Result<std::unique_ptr<Weight>> BooleanQuery::weight(const EnableScoring& scoring) const {
  std::vector<std::pair<Occur, std::unique_ptr<Weight>>> weights;
  weights.reserve(subqueries_.size());
  for (const auto& [occur, q] : subqueries_) {
    // The first clause that cannot make its weight fails the whole query.
    ASSIGN_OR_RETURN(std::unique_ptr<Weight> w, q->weight(scoring));
    weights.emplace_back(occur, std::move(w));
  }
  return std::unique_ptr<Weight>(std::make_unique<BooleanWeight>(
      std::move(weights), minimum_number_should_match_, scoring.is_scoring_enabled(),
      ScoreCombinerKind::kSum));
}

void BooleanQuery::query_terms(TermVisitor visitor) const {
  for (const auto& [occur, q] : subqueries_) q->query_terms(visitor);
}

// Every clause, MustNot ones included, as query_terms visits them.
Status BooleanQuery::highlight_terms(const SearcherView& searcher, TermVisitor visitor) const {
  for (const auto& [occur, q] : subqueries_) RETURN_IF_ERROR(q->highlight_terms(searcher, visitor));
  return OkStatus();
}

std::string BooleanQuery::DebugString() const {
  std::string out = "BooleanQuery { subqueries: [";
  for (size_t i = 0; i < subqueries_.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(";
    out += OccurName(subqueries_[i].first);
    out += ", " + subqueries_[i].second->DebugString() + ")";
  }
  out += "], minimum_number_should_match: " + std::to_string(minimum_number_should_match_) + " }";
  return out;
}

std::unique_ptr<Query> DisjunctionMaxQuery::box_clone() const {
  std::vector<std::unique_ptr<Query>> disjuncts;
  disjuncts.reserve(disjuncts_.size());
  for (const auto& q : disjuncts_) disjuncts.push_back(q->box_clone());
  return std::make_unique<DisjunctionMaxQuery>(std::move(disjuncts), tie_breaker_);
}

Result<std::unique_ptr<Weight>> DisjunctionMaxQuery::weight(const EnableScoring& scoring) const {
  std::vector<std::pair<Occur, std::unique_ptr<Weight>>> weights;
  weights.reserve(disjuncts_.size());
  for (const auto& q : disjuncts_) {
    ASSIGN_OR_RETURN(std::unique_ptr<Weight> w, q->weight(scoring));
    weights.emplace_back(Occur::kShould, std::move(w));
  }
  // With optional clauses only and a minimum of 0, build() makes a union in which one matching
  // disjunct is enough. An empty list matches nothing, and a single disjunct is used directly, so
  // the tie breaker plays no part.
  return std::unique_ptr<Weight>(std::make_unique<BooleanWeight>(
      std::move(weights), 0, scoring.is_scoring_enabled(), ScoreCombinerKind::kDisjunctionMax,
      tie_breaker_));
}

void DisjunctionMaxQuery::query_terms(TermVisitor visitor) const {
  for (const auto& q : disjuncts_) q->query_terms(visitor);
}

Status DisjunctionMaxQuery::highlight_terms(const SearcherView& searcher, TermVisitor visitor) const {
  // Stops at the first error; terms already handed to the visitor are not taken back.
  for (const auto& q : disjuncts_) RETURN_IF_ERROR(q->highlight_terms(searcher, visitor));
  return OkStatus();
}

std::string DisjunctionMaxQuery::DebugString() const {
  std::string out = "DisjunctionMaxQuery { disjuncts: [";
  for (size_t i = 0; i < disjuncts_.size(); ++i) {
    if (i > 0) out += ", ";
    out += disjuncts_[i]->DebugString();
  }
  out += "], tie_breaker: " + FormatF32(tie_breaker_) + " }";
  return out;
}

}  // namespace quarnel
