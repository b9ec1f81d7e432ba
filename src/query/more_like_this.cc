/*
 * Turns a stored document into a boolean query over its highest scoring terms. weight() checks
 * that a searcher is at hand, calls Rewrite and delegates to the weight of the query it returns.
 * Rewrite runs in three stages: count terms from the stored values, score them by frequency and
 * rarity while keeping the best, and wrap each survivor in an optional clause. Nothing is cached,
 * so each weight built reads the document again.
 */
#include "query/more_like_this.h"

#include <algorithm>
#include <map>
#include <queue>

#include "postings/block_max.h"
#include "query/all_query.h"
#include "query/boolean_query/boolean_query.h"
#include "query/term_query.h"

namespace quarnel {
namespace {

// Gives a number the text that the word filters are applied to. Floats print with six decimals, so
// 1.5 becomes "1.500000" and counts as 8 characters; dates become their nanosecond count.
std::string NumberText(const OwnedValue& v) {
  switch (v.kind()) {
    case ValueKind::kU64: return std::to_string(v.as_u64());
    case ValueKind::kI64: return std::to_string(v.as_i64());
    case ValueKind::kF64: return std::to_string(v.as_f64());
    case ValueKind::kDate: return std::to_string(v.as_date().timestamp_nanos());
    default: return {};
  }
}

}  // namespace

Result<std::unique_ptr<Query>> MoreLikeThisQuery::Rewrite(const SearcherView& searcher) const {
  ASSIGN_OR_RETURN(StoredDocument doc, searcher.stored_document(address_));
  if (doc.empty()) {
    return Error::InvalidArgument(
        "Cannot create more like this query on empty field values. The document may not have stored fields");
  }
  const Schema& schema = searcher.schema();
  // Holds pointers into doc, which must stay alive and unchanged until the terms are counted.
  std::map<Field, std::vector<const OwnedValue*>> by_field;
  for (const StoredFieldValue& v : doc) by_field[v.field].push_back(&v.value);

  const MoreLikeThisSettings& s = settings_;
  // Both length limits are inclusive and count bytes, so a non-ASCII letter in UTF-8 weighs more
  // than one. Stop words must match exactly, including case.
  auto keep_word = [&](std::string_view w) {
    if (w.empty()) return false;
    if (s.min_word_length && w.size() < *s.min_word_length) return false;
    if (s.max_word_length && w.size() > *s.max_word_length) return false;
    return std::find(s.stop_words.begin(), s.stop_words.end(), w) == s.stop_words.end();
  };

  std::map<Term, uint32_t> tfs;
  for (const auto& [field, values] : by_field) {
    if (field >= schema.num_fields()) continue;
    const FieldEntry& entry = schema.entry(field);
    if (!entry.type.is_indexed()) continue;
    const FieldKind kind = entry.type.kind();
    if (kind == FieldKind::kStr) {
      const TextFieldIndexing* indexing = entry.type.text_indexing();
      std::optional<TextAnalyzer> analyzer =
          searcher.text_analyzer(indexing ? indexing->tokenizer : std::string("default"));
      // A field whose analyzer the searcher cannot supply adds no terms; the other fields still
      // count.
      if (!analyzer) continue;
      for (const OwnedValue* v : values) {
        if (v->kind() != ValueKind::kStr) continue;
        for (const std::string& w : analyzer->analyze(v->as_str())) {
          if (keep_word(w)) ++tfs[Term::FromFieldText(field, w)];
        }
      }
      continue;
    }
    const ValueKind want = kind == FieldKind::kU64   ? ValueKind::kU64
                           : kind == FieldKind::kI64 ? ValueKind::kI64
                           : kind == FieldKind::kF64 ? ValueKind::kF64
                           : kind == FieldKind::kDate ? ValueKind::kDate
                                                      : ValueKind::kNull;
    if (want == ValueKind::kNull) continue;  // booleans, facets, addresses, bytes, JSON: not used
    for (const OwnedValue* v : values) {
      // A mismatch fails the whole rewrite here, whereas a text field just skips values that are
      // not strings.
      if (v->kind() != want) return Error::InvalidArgument("invalid value");
      if (!keep_word(NumberText(*v))) continue;
      switch (want) {
        case ValueKind::kU64: ++tfs[Term::FromFieldU64(field, v->as_u64())]; break;
        case ValueKind::kI64: ++tfs[Term::FromFieldI64(field, v->as_i64())]; break;
        case ValueKind::kF64: ++tfs[Term::FromFieldF64(field, v->as_f64())]; break;
        default: ++tfs[Term::FromFieldDate(field, v->as_date())]; break;
      }
    }
  }

  ASSIGN_OR_RETURN(uint64_t num_docs, searcher.total_num_docs());
  struct Scored {
    float score;
    Term term;
  };
  auto greater = [](const Scored& a, const Scored& b) { return a.score > b.score; };
  std::priority_queue<Scored, std::vector<Scored>, decltype(greater)> heap(greater);  // min at top
  std::vector<Scored> all;
  for (const auto& [term, tf] : tfs) {
    // Tested before doc_freq so that rare words in the example cost no lookup in the searcher.
    if (s.min_term_frequency && tf < *s.min_term_frequency) continue;
    ASSIGN_OR_RETURN(uint64_t df, searcher.doc_freq(term));
    if (s.min_doc_frequency && df < *s.min_doc_frequency) continue;
    // Needed on its own because the minimum may be unset or 0.
    if (df == 0) continue;
    if (s.max_doc_frequency && df > *s.max_doc_frequency) continue;
    // Raising the document count to at least df keeps the idf's inputs consistent.
    Scored sc{Bm25Idf(df, std::max(num_docs, df)) * static_cast<float>(tf), term};
    // Without a limit every term is kept; with one, the heap holds the best so far and its top is
    // the weakest. For a limit of 2 and scores 3, 1, 2, the 2 replaces the 1. A limit of 0 keeps
    // nothing, and the empty() test guards top().
    if (!s.max_query_terms) {
      all.push_back(std::move(sc));
    } else if (heap.size() < *s.max_query_terms) {
      heap.push(std::move(sc));
    } else if (!heap.empty() && sc.score > heap.top().score) {
      heap.pop();
      heap.push(std::move(sc));
    }
  }
  while (!heap.empty()) {
    all.push_back(heap.top());
    heap.pop();
  }
  // The heap empties weakest first, so sorting is needed to put the best score in front, where the
  // next line reads it.
  std::stable_sort(all.begin(), all.end(), greater);
  const float best = all.empty() ? 1.0f : all.front().score;
  std::vector<BooleanQuery::Clause> clauses;
  for (Scored& sc : all) {
    std::unique_ptr<Query> q = std::make_unique<TermQuery>(std::move(sc.term), RecordOption::kBasic);
    // The best term gets exactly the boost factor and the others a proportional share: scores 3
    // and 2 with factor 1.5 give boosts 1.5 and 1. Reading sc.score is still valid, as only
    // sc.term was moved from.
    if (s.boost_factor) q = std::make_unique<BoostQuery>(std::move(q), sc.score * *s.boost_factor / best);
    clauses.emplace_back(Occur::kShould, std::move(q));
  }
  return std::unique_ptr<Query>(std::make_unique<BooleanQuery>(std::move(clauses)));
}

Result<std::unique_ptr<Weight>> MoreLikeThisQuery::weight(const EnableScoring& scoring) const {
  // Rewrite needs a searcher for the stored document and the frequencies, so enabled scoring
  // without one is refused too.
  if (!scoring.is_scoring_enabled() || scoring.searcher() == nullptr) {
    return Error::InvalidArgument("MoreLikeThisQuery requires to enable scoring.");
  }
  ASSIGN_OR_RETURN(std::unique_ptr<Query> q, Rewrite(*scoring.searcher()));
  return q->weight(scoring);
}

// Prints the address only, so queries that differ just in their settings look the same.
std::string MoreLikeThisQuery::DebugString() const {
  return "MoreLikeThisQuery { doc_address: DocAddress { segment_ord: " + std::to_string(address_.segment_ord) +
         ", doc_id: " + std::to_string(address_.doc_id) + " } }";
}

}  // namespace quarnel
