// The weights of the term-level queries: each matches, per segment, the
// documents of every term of one field that a predicate accepts, gathered
// into a bit set of the segment and scored with the boost.
//
//  - TermAutomaton: a predicate over term bytes, walked together with the
//    term dictionary (only terms reachable by both are visited). The
//    Levenshtein, regular-expression and key-set forms are below; each walks
//    with its own concrete automaton type, so the walk is inlined.
//  - AutomatonWeight: a field, a TermAutomaton and optionally a prefix of
//    term bytes (the path and type of a JSON term) that every candidate
//    starts with, the automaton running on the bytes after it.
//  - TermRangeWeight: a field, two bounds over term value bytes, and
//    optionally a limit on the number of terms taken (in term order).
//
// Postings are read without frequencies; deleted documents are included
// (the collectors filter them). Weights and automata are immutable and
// shareable; the scorers belong to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "automaton/levenshtein.h"
#include "automaton/regex.h"
#include "common/function_ref.h"
#include "fst/fst.h"
#include "query/bitset_scorer.h"
#include "query/weight.h"
#include "termdict/term_dictionary.h"

namespace quarnel {

// A matched term: its value bytes as the dictionary keeps them (the prefix
// included) and its entry.
using TermInfoCallback = FunctionRef<Status(std::span<const uint8_t> key, const TermInfo& info)>;

class TermAutomaton {
 public:
  virtual ~TermAutomaton() = default;
  // Calls `on_term` for every term of `dict` that starts with `prefix` and
  // whose remaining bytes the automaton accepts, in term order. Stops at
  // the first error (of the callback, the dictionary or the automaton).
  virtual Status ForEachTerm(const TermDictionary& dict, std::span<const uint8_t> prefix,
                             TermInfoCallback on_term) const = 0;
  // Number of dictionary nodes the last walk of this thread visited (for
  // benchmarks; reset by each walk).
  static uint64_t LastWalkVisits();
};

class LevenshteinTermAutomaton final : public TermAutomaton {
 public:
  explicit LevenshteinTermAutomaton(std::shared_ptr<const automaton::LevenshteinDfa> dfa)
      : dfa_(std::move(dfa)) {}
  Status ForEachTerm(const TermDictionary& dict, std::span<const uint8_t> prefix,
                     TermInfoCallback on_term) const override;

 private:
  std::shared_ptr<const automaton::LevenshteinDfa> dfa_;
};

class RegexTermAutomaton final : public TermAutomaton {
 public:
  explicit RegexTermAutomaton(std::shared_ptr<const automaton::Regex> regex) : regex_(std::move(regex)) {}
  // A walk that reaches the lazy DFA's caps fails with
  // "RegexQueryError: Compiled regex exceeds size limit of 10000 states".
  Status ForEachTerm(const TermDictionary& dict, std::span<const uint8_t> prefix,
                     TermInfoCallback on_term) const override;
  const automaton::Regex& regex() const { return *regex_; }

 private:
  std::shared_ptr<const automaton::Regex> regex_;
};

// Accepts exactly a set of byte strings (a trie, built once).
class KeySetTermAutomaton final : public TermAutomaton {
 public:
  // `keys` sorted and without duplicates.
  explicit KeySetTermAutomaton(const std::vector<std::vector<uint8_t>>& keys);
  Status ForEachTerm(const TermDictionary& dict, std::span<const uint8_t> prefix,
                     TermInfoCallback on_term) const override;
  // Trie nodes, the dead state and the root included.
  size_t num_states() const { return nodes_.size(); }

  struct Node {
    uint32_t first_edge = 0;
    uint16_t num_edges = 0;
    bool final = false;
  };
  struct Edge {
    uint8_t byte;
    uint32_t target;
  };

 private:
  std::vector<Node> nodes_;  // 0 dead, 1 root
  std::vector<Edge> edges_;
};

class AutomatonWeight final : public Weight {
 public:
  AutomatonWeight(Field field, std::shared_ptr<const TermAutomaton> automaton,
                  std::vector<uint8_t> prefix = {})
      : field_(field), automaton_(std::move(automaton)), prefix_(std::move(prefix)) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  // Every match scores 1: the top k stop at the k-th match.
  Status for_each_pruning(float threshold, const SegmentView& segment, PruningCallback callback) const override;
  const TermAutomaton& automaton() const { return *automaton_; }
  // "AutomatonScorer" 1.0 on a match; invalid-argument "Document does not exist" otherwise.
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;
  Result<DocBitSet> doc_bitset(const SegmentView& segment) const;
  // The value bytes of the terms the automaton matches in the searcher's
  // segments, in term order per segment (a term of several segments comes
  // once per segment), at most `limit` in all.
  Status visit_terms(const SearcherView& searcher, uint64_t limit,
                     FunctionRef<void(std::span<const uint8_t>)> visit) const;

 private:
  Field field_;
  std::shared_ptr<const TermAutomaton> automaton_;
  std::vector<uint8_t> prefix_;
};

class TermRangeWeight final : public Weight {
 public:
  TermRangeWeight(Field field, fst::Bound lower, fst::Bound upper, std::optional<uint64_t> limit = std::nullopt)
      : field_(field), lower_(std::move(lower)), upper_(std::move(upper)), limit_(limit) {}

  Result<std::unique_ptr<Scorer>> scorer(const SegmentView& segment, float boost) const override;
  // Every match scores 1: the top k stop at the k-th match.
  Status for_each_pruning(float threshold, const SegmentView& segment, PruningCallback callback) const override;
  // "RangeQuery" 1.0 on a match; the "does not match" error otherwise.
  Result<Explanation> explain(const SegmentView& segment, DocId doc) const override;
  Result<DocBitSet> doc_bitset(const SegmentView& segment) const;

 private:
  Field field_;
  fst::Bound lower_;
  fst::Bound upper_;
  std::optional<uint64_t> limit_;
};

// Sets the bit of every document of the term's postings (documents only).
Status AddTermDocs(const FieldTerms& terms, const TermInfo& info, DocBitSet* bits);

}  // namespace quarnel
