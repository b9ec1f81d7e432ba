/*
 * Turns a set of dictionary terms, chosen by an automaton or by a key range, into the documents
 * that hold them, each scored with one constant. ForEachTerm runs an automaton over a segment's
 * dictionary through Walk and hands matching keys and TermInfos to a callback, which fills a bit
 * set, collects the infos or passes on the keys. Scorers sit on a finished bit set, so a segment's
 * matches are gathered before the first is returned. Pruned search over few automaton terms merges
 * postings cursors instead and can stop early.
 */
#include "query/automaton_weight.h"

#include <algorithm>
#include <utility>

namespace quarnel {
namespace {

// Per thread, so walks on different threads don't mix their counts. Each ForEachTerm resets it,
// and the adapters below raise it through a pointer, so it describes the latest walk on this
// thread.
thread_local uint64_t last_walk_visits = 0;

// Calls into a final automaton class directly (no virtual dispatch), and
// counts the dictionary transitions the walk follows.
template <typename Dfa>
struct Direct {
  using State = uint64_t;
  const Dfa* dfa;
  uint64_t* visits;
  State start() const { return dfa->Dfa::start(); }
  bool is_match(State s) const { return dfa->Dfa::is_match(s); }
  bool can_match(State s) const { return dfa->Dfa::can_match(s); }
  State accept(State s, uint8_t b) const {
    ++*visits;
    return dfa->Dfa::accept(s, b);
  }
};

// Runs `inner` after a fixed prefix of bytes.
template <fst::ByteAutomaton A>
struct Prefixed {
  struct State {
    typename A::State inner;
    uint32_t at;  // prefix bytes read; kDead once a byte differed
  };
  // No smaller than any real prefix length, so a dead state fails the equality in is_match and
  // skips the prefix branch of accept, staying dead on further bytes.
  static constexpr uint32_t kDead = 0xFFFFFFFF;
  A inner;
  std::span<const uint8_t> prefix;
  State start() const { return {inner.start(), 0}; }
  // With prefix "ab" and key "abc", `at` goes 0, 1, 2 and `inner` then sees only "c". A key that
  // ends inside the prefix doesn't match, even if `inner` accepts the empty string.
  bool is_match(const State& s) const { return s.at == prefix.size() && inner.is_match(s.inner); }
  bool can_match(const State& s) const {
    // Inside the prefix the answer is yes without asking `inner`, which hasn't read a byte yet.
    return s.at != kDead && (s.at < prefix.size() || inner.can_match(s.inner));
  }
  State accept(const State& s, uint8_t b) const {
    if (s.at < prefix.size()) return {s.inner, prefix[s.at] == b ? s.at + 1 : kDead};
    return {inner.accept(s.inner, b), s.at};
  }
};

template <fst::ByteAutomaton A>
Status Walk(const TermDictionary& dict, A aut, std::span<const uint8_t> prefix, TermInfoCallback on_term) {
  // Without a prefix the bare automaton runs, which saves the prefix test on each byte.
  if (prefix.empty()) {
    auto s = dict.search(std::move(aut)).into_stream();
    while (s.next()) RETURN_IF_ERROR(on_term(s.key(), s.value()));
    return s.status();
  }
  // Every key that starts with the prefix sorts at or after it, so the lower bound loses no match.
  // The adapter only views the prefix bytes, which must stay alive until the stream is done.
  auto s = dict.search(Prefixed<A>{std::move(aut), prefix}).ge(prefix).into_stream();
  while (s.next()) RETURN_IF_ERROR(on_term(s.key(), s.value()));
  // The loop also ends when the stream fails, so its status has to be returned to tell that from a
  // normal end.
  return s.status();
}

// The key-set trie as a byte automaton.
struct TrieAutomaton {
  using State = uint32_t;
  const std::vector<KeySetTermAutomaton::Node>* nodes;
  const std::vector<KeySetTermAutomaton::Edge>* edges;
  uint64_t* visits;
  // Node 1 is the root. Node 0 is the dead state: it has no edges and is never made final, so once
  // entered it is never left.
  State start() const { return 1; }
  bool is_match(State s) const { return (*nodes)[s].final; }
  bool can_match(State s) const { return s != 0; }
  State accept(State s, uint8_t b) const {
    ++*visits;
    const auto& n = (*nodes)[s];
    const auto* first = edges->data() + n.first_edge;
    const auto* last = first + n.num_edges;
    // The binary search relies on a node's edges being contiguous and in ascending byte order, as
    // the constructor lays them out.
    const auto* it = std::lower_bound(first, last, b, [](const KeySetTermAutomaton::Edge& e, uint8_t v) {
      return e.byte < v;
    });
    return it != last && it->byte == b ? it->target : 0;
  }
};

}  // namespace

uint64_t TermAutomaton::LastWalkVisits() { return last_walk_visits; }

Status LevenshteinTermAutomaton::ForEachTerm(const TermDictionary& dict, std::span<const uint8_t> prefix,
                                             TermInfoCallback on_term) const {
  last_walk_visits = 0;
  return Walk(dict, Direct<automaton::LevenshteinDfa>{dfa_.get(), &last_walk_visits}, prefix, on_term);
}

Status RegexTermAutomaton::ForEachTerm(const TermDictionary& dict, std::span<const uint8_t> prefix,
                                       TermInfoCallback on_term) const {
  last_walk_visits = 0;
  // The automaton is local to the call and passed by pointer, so errors it records during the walk
  // can be read from it afterwards. They are checked before the walk's own status and therefore
  // take precedence over it.
  automaton::RegexDfa dfa(regex_);
  Status walked = Walk(dict, Direct<automaton::RegexDfa>{&dfa, &last_walk_visits}, prefix, on_term);
  if (!dfa.status().ok()) {
    return Error::InvalidArgument("RegexQueryError: " + dfa.status().error().detail());
  }
  return walked;
}

// Keys must be sorted. For "ab" and "ac" the nodes are 1 (root), 2 ("a"), 3 ("ab") and 4 ("ac");
// the edge counts 1 and 2 of nodes 1 and 2 give them first_edge 0 and 1, and the edges are a->2,
// b->3, c->4.
KeySetTermAutomaton::KeySetTermAutomaton(const std::vector<std::vector<uint8_t>>& keys) {
  // A trie with each node's edges contiguous and in byte order, built in two
  // walks over the sorted keys without a container per node, so that a long
  // key costs some 30 bytes per byte at the peak. Both walks meet the nodes
  // in the same order: the first creates them and counts each one's edges,
  // the second writes the edges at their node's place.
  nodes_.resize(2);
  // Per node: the child made last (first walk), the edges written (second).
  std::vector<uint32_t> last_child(2, 0);
  std::vector<uint8_t> last_byte(2, 0);
  for (const auto& key : keys) {
    uint32_t n = 1;
    for (uint8_t byte : key) {
      // In sorted order a shared prefix can only run through the child made last, so one
      // remembered byte per node is enough. Unsorted keys would give a node two edges for the same
      // byte. A duplicate key just follows its existing path.
      if (nodes_[n].num_edges > 0 && last_byte[n] == byte) {
        n = last_child[n];
        continue;
      }
      const uint32_t id = static_cast<uint32_t>(nodes_.size());
      ++nodes_[n].num_edges;
      last_child[n] = id;
      last_byte[n] = byte;
      nodes_.emplace_back();
      last_child.push_back(0);
      last_byte.push_back(0);
      n = id;
    }
    // An empty key marks the root itself as final.
    nodes_[n].final = true;
  }
  last_byte = {};
  // A running sum of the edge counts gives each node its own slice of `edges_`.
  uint32_t first = 0;
  for (Node& node : nodes_) {
    node.first_edge = first;
    first += node.num_edges;
  }
  edges_.resize(first);
  // From here the array counts the edges already written per node, so it must start again from
  // zero.
  std::fill(last_child.begin(), last_child.end(), 0);
  // Ids restart at 2, where the first walk began creating nodes. As both walks meet new nodes in
  // the same order, next_id equals the id given there.
  uint32_t next_id = 2;
  for (const auto& key : keys) {
    uint32_t n = 1;
    for (uint8_t byte : key) {
      const Node& node = nodes_[n];
      uint32_t& written = last_child[n];
      // The edge written last plays the part that last_byte and last_child had in the first walk.
      if (written > 0 && edges_[node.first_edge + written - 1].byte == byte) {
        n = edges_[node.first_edge + written - 1].target;
        continue;
      }
      edges_[node.first_edge + written] = Edge{byte, next_id};
      ++written;
      n = next_id++;
    }
  }
}

Status KeySetTermAutomaton::ForEachTerm(const TermDictionary& dict, std::span<const uint8_t> prefix,
                                        TermInfoCallback on_term) const {
  last_walk_visits = 0;
  // No edges and a root that isn't final means there are no keys at all. A set holding only the
  // empty key has no edges either, but its root is final, so it is still walked.
  if (edges_.empty() && !nodes_[1].final) return OkStatus();
  return Walk(dict, TrieAutomaton{&nodes_, &edges_, &last_walk_visits}, prefix, on_term);
}

// Adds the documents of one term to `bits`. Only document ids are needed, so the postings are
// opened without frequencies; documents shared by several terms simply set the same bit again.
Status AddTermDocs(const FieldTerms& terms, const TermInfo& info, DocBitSet* bits) {
  ASSIGN_OR_RETURN(std::unique_ptr<BlockPostings> p, terms.block_postings(info, RecordOption::kBasic));
  if (!p) return OkStatus();
  const uint32_t max_doc = bits->max_doc();
  for (uint32_t n = p->block_len(); n > 0; p->advance_block(), n = p->block_len()) {
    const uint32_t* docs = p->docs();
    for (uint32_t i = 0; i < n; ++i) {
      // The set covers documents below max_doc only, so a larger id from damaged postings must be
      // caught before the insert.
      if (docs[i] >= max_doc) return Error::DataCorruption("posting beyond the segment's documents");
      bits->insert(docs[i]);
    }
  }
  // A block length of 0 ends the loop both at the end of the postings and on a failure; the status
  // tells which.
  return p->status();
}

Result<DocBitSet> AutomatonWeight::doc_bitset(const SegmentView& segment) const {
  DocBitSet bits(segment.max_doc());
  ASSIGN_OR_RETURN(std::shared_ptr<const FieldTerms> terms, segment.field_terms(field_));
  RETURN_IF_ERROR(automaton_->ForEachTerm(terms->dictionary(), prefix_,
                                          [&](std::span<const uint8_t>, const TermInfo& info) {
                                            return AddTermDocs(*terms, info, &bits);
                                          }));
  return bits;
}

Status AutomatonWeight::visit_terms(const SearcherView& searcher, uint64_t limit,
                                    FunctionRef<void(std::span<const uint8_t>)> visit) const {
  uint64_t taken = 0;
  // `taken` runs on across segments, so the limit holds for the whole searcher. A term present in
  // two segments is visited and counted twice, and a limit of 0 visits nothing.
  for (uint32_t ord = 0; ord < searcher.num_segments() && taken < limit; ++ord) {
    ASSIGN_OR_RETURN(std::shared_ptr<const FieldTerms> terms, searcher.segment(ord).field_terms(field_));
    // Reaching the limit ends the walk through a failure of the callback,
    // which is then no failure of this call.
    bool stopped = false;
    Status walked = automaton_->ForEachTerm(terms->dictionary(), prefix_,
                                            [&](std::span<const uint8_t> key, const TermInfo&) -> Status {
                                              visit(key);
                                              // The key is visited before it is counted: with
                                              // limit 3, the third key is still passed on and then
                                              // ends the walk.
                                              if (++taken < limit) return OkStatus();
                                              stopped = true;
                                              return Error::Internal("term limit reached");
                                            });
    if (!walked.ok() && !stopped) return walked;
  }
  return OkStatus();
}

Result<std::unique_ptr<Scorer>> AutomatonWeight::scorer(const SegmentView& segment, float boost) const {
  ASSIGN_OR_RETURN(DocBitSet bits, doc_bitset(segment));
  return std::unique_ptr<Scorer>(std::make_unique<BitSetScorer>(std::move(bits), boost));
}

namespace {

// Up to this many expanded terms, top-k without a count merges the terms'
// cursors and stops at the k-th document: it decodes a block or so per
// term, however long their postings are. More terms are cheaper through one
// bit set of all their documents.
constexpr size_t kMergedTerms = 16;

// The union of a few terms' documents in ascending order, each once, while
// the callback leaves the threshold below the constant score 1.
Status PruneMergedTerms(const FieldTerms& terms, const std::vector<TermInfo>& infos, uint32_t max_doc,
                        float threshold, PruningCallback callback) {
  // A cursor kept in the vector always has at < len, which doc() needs; exhausted ones are removed
  // at once.
  struct Cursor {
    std::unique_ptr<BlockPostings> postings;
    uint32_t at = 0;   // slot in the current block
    uint32_t len = 0;  // documents in the current block
    DocId doc() const { return postings->docs()[at]; }
  };
  std::vector<Cursor> cursors;
  cursors.reserve(infos.size());
  for (const TermInfo& info : infos) {
    ASSIGN_OR_RETURN(std::unique_ptr<BlockPostings> p, terms.block_postings(info, RecordOption::kBasic));
    if (!p) continue;
    const uint32_t len = p->block_len();
    // An empty first block is either a failure, which is returned, or a term without documents,
    // which gets no cursor.
    if (len == 0) {
      RETURN_IF_ERROR(p->status());
      continue;
    }
    cursors.push_back(Cursor{std::move(p), 0, len});
  }
  Status failed = OkStatus();
  while (!cursors.empty() && 1.0f > threshold) {
    DocId d = TERMINATED;
    // With cursors at 3, 3 and 7, document 3 is reported once, both cursors on it move on, and the
    // next round takes the new minimum.
    for (const Cursor& c : cursors) d = std::min(d, c.doc());
    if (d >= max_doc) return Error::DataCorruption("posting beyond the segment's documents");
    threshold = callback(d, 1.0f);
    for (size_t i = 0; i < cursors.size();) {
      Cursor& c = cursors[i];
      // Only cursors standing on `d` advance, and the next block is loaded once the last slot of
      // the current one is used up.
      if (c.doc() == d && ++c.at == c.len) {
        c.postings->advance_block();
        c.at = 0;
        c.len = c.postings->block_len();
      }
      if (c.len == 0) {
        // The cursor is about to be dropped, so its first failure is kept here and returned after
        // the remaining cursors are done.
        if (failed.ok()) failed = c.postings->status();
        // The last cursor takes the freed slot. `i` must not advance, as that cursor hasn't been
        // tested against `d` yet.
        cursors[i] = std::move(cursors.back());
        cursors.pop_back();
        continue;
      }
      ++i;
    }
  }
  // After an early stop these cursors are still open, so their statuses are checked here.
  for (const Cursor& c : cursors) RETURN_IF_ERROR(c.postings->status());
  return failed;
}

}  // namespace

Status AutomatonWeight::for_each_pruning(float threshold, const SegmentView& segment,
                                         PruningCallback callback) const {
  // Each match scores exactly 1, so a threshold of 1 or more admits none and the dictionary walk
  // can be skipped. The negated form also returns for NaN.
  if (!(1.0f > threshold)) return OkStatus();
  ASSIGN_OR_RETURN(std::shared_ptr<const FieldTerms> terms, segment.field_terms(field_));
  // The infos are collected first because the number of matching terms decides the method: 16 are
  // merged, 17 go through the bit set.
  std::vector<TermInfo> infos;
  RETURN_IF_ERROR(automaton_->ForEachTerm(terms->dictionary(), prefix_,
                                          [&](std::span<const uint8_t>, const TermInfo& info) {
                                            infos.push_back(info);
                                            return OkStatus();
                                          }));
  if (infos.size() <= kMergedTerms) {
    return PruneMergedTerms(*terms, infos, segment.max_doc(), threshold, callback);
  }
  DocBitSet bits(segment.max_doc());
  for (const TermInfo& info : infos) RETURN_IF_ERROR(AddTermDocs(*terms, info, &bits));
  BitSetScorer s(std::move(bits), 1.0f);
  return ForEachPruningConstantScore(s, 1.0f, threshold, callback);
}

Result<Explanation> AutomatonWeight::explain(const SegmentView& segment, DocId doc) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
  // seek lands on `doc` itself only if it is in the set. The set is built for the whole segment,
  // even for this single document.
  if (s->seek(doc) == doc) return Explanation("AutomatonScorer", 1.0f);
  return Error::InvalidArgument("Document does not exist");
}

Result<DocBitSet> TermRangeWeight::doc_bitset(const SegmentView& segment) const {
  DocBitSet bits(segment.max_doc());
  ASSIGN_OR_RETURN(std::shared_ptr<const FieldTerms> terms, segment.field_terms(field_));
  auto s = terms->dictionary().range().lower(lower_).upper(upper_).into_stream();
  uint64_t taken = 0;
  // The limit is tested before next(), so no term beyond it is read; a limit of 0 reads none. It
  // counts per call, and so per segment.
  while ((!limit_ || taken < *limit_) && s.next()) {
    ++taken;
    RETURN_IF_ERROR(AddTermDocs(*terms, s.value(), &bits));
  }
  RETURN_IF_ERROR(s.status());
  return bits;
}

Result<std::unique_ptr<Scorer>> TermRangeWeight::scorer(const SegmentView& segment, float boost) const {
  ASSIGN_OR_RETURN(DocBitSet bits, doc_bitset(segment));
  return std::unique_ptr<Scorer>(std::make_unique<BitSetScorer>(std::move(bits), boost));
}

Status TermRangeWeight::for_each_pruning(float threshold, const SegmentView& segment,
                                         PruningCallback callback) const {
  if (!(1.0f > threshold)) return OkStatus();
  // Unlike the automaton version, this collects the documents of the whole range first, however
  // few terms it has; pruning only shortens the pass over the finished set.
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
  return ForEachPruningConstantScore(*s, 1.0f, threshold, callback);
}

Result<Explanation> TermRangeWeight::explain(const SegmentView& segment, DocId doc) const {
  ASSIGN_OR_RETURN(std::unique_ptr<Scorer> s, scorer(segment, 1.0f));
  if (s->seek(doc) == doc) return Explanation("RangeQuery", 1.0f);
  return DoesNotMatch(doc);
}

}  // namespace quarnel
