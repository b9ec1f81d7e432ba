// Exhaustive top-10 evaluation and counting over synthetic posting lists:
// one term, a two-term union and a two-term intersection driven by its
// rarer term. The postings are served from memory in blocks of 128, so the
// figures measure the scorer tree and collection, not postings decoding.
// Named for the collector module, the higher of the two it uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>

#include "collector/top_n_computer.h"
#include "query/boolean_query/boolean_query.h"
#include "query/term_query.h"

namespace quarnel {
namespace {

// Document ids run from 0 to 2,999,999. The norms hold one byte for each id and every list makes
// at least one draw for each, so changing this rescales all the postings counts quoted below.
constexpr uint32_t kMaxDoc = 3'000'000;

// Postings over vectors owned by the segment (nothing copied per scorer).
class SpanBlockPostings final : public BlockPostings {
 public:
  // Loads the first block at once, so a new cursor can be read before any advance or seek. Both
  // vectors must outlive the cursor.
  SpanBlockPostings(const std::vector<DocId>* docs, const std::vector<uint32_t>* freqs)
      : docs_(docs), freqs_(freqs) {
    set(0);
  }
  uint32_t doc_freq() const override { return static_cast<uint32_t>(docs_->size()); }
  // Zero means the list is exhausted; the seek loop and last_doc_in_block() both rely on that.
  uint32_t block_len() const override { return len_; }
  const uint32_t* docs() const override { return docs_->data() + start_; }
  const uint32_t* freqs() const override { return freqs_->data() + start_; }
  void advance_block() override { set(start_ + len_); }
  // Walks forward block by block and stops at the first one whose last id is at least the target,
  // so the target itself may be missing from it. The length test has to come first: in an
  // exhausted list the index would name an entry of an earlier block, or wrap around if the list
  // is empty.
  void seek_block(DocId target) override {
    while (len_ != 0 && (*docs_)[start_ + len_ - 1] < target) set(start_ + len_);
  }
  // Moves the cursor for real, since the ids are already in memory; that is also why load_block()
  // has nothing to do.
  void shallow_seek(DocId target) override { seek_block(target); }
  void load_block() override {}
  DocId last_doc_in_block() const override {
    return len_ == 0 ? TERMINATED : (*docs_)[start_ + len_ - 1];
  }
  // The largest possible value, while real frequencies are 1 to 4, so this bound tells a caller
  // nothing that would rule a block out.
  uint32_t block_max_term_freq() const override { return 0xFFFFFFFFu; }
  uint8_t block_max_fieldnorm_id() const override { return 0; }
  Status status() const override { return OkStatus(); }

 private:
  // Clamps at the end of the list, so advancing past it is harmless. With 300 postings the blocks
  // start at 0, 128 and 256 with lengths 128, 128 and 44; the next call gives start 300 and length
  // 0.
  void set(size_t start) {
    start_ = std::min(start, docs_->size());
    len_ = static_cast<uint32_t>(std::min<size_t>(128, docs_->size() - start_));
  }
  const std::vector<DocId>* docs_;
  const std::vector<uint32_t>* freqs_;
  size_t start_ = 0;
  uint32_t len_ = 0;
};

class SyntheticSegment final : public SegmentView {
 public:
  SyntheticSegment() {
    // One generator with a fixed seed feeds the norms and then the three lists in turn. Reordering
    // these steps, or adding a draw, changes all the data that follows and makes figures
    // incomparable with earlier runs.
    std::mt19937 rng(42);
    std::vector<uint8_t> norms;
    // Norm ids from 8 to 47, pushed in id order so that the position is the document id.
    for (DocId d = 0; d < kMaxDoc; ++d) norms.push_back(static_cast<uint8_t>(8 + rng() % 40));
    norms_ = OwnedBytes::FromVector(std::move(norms));
    add("common", 3, rng);    // 1 in 3 documents: 1M postings
    add("second", 4, rng);    // 1 in 4: 750k postings
    add("rare", 300, rng);    // 1 in 300: 10k postings
  }
  uint32_t max_doc() const override { return kMaxDoc; }
  const AliveBitSet* alive_bitset() const override { return nullptr; }
  // A flat 20 tokens per document, 60,000,000 in all, whatever the field; it is not derived from
  // the norms.
  Result<uint64_t> total_num_tokens(Field) const override { return uint64_t{kMaxDoc} * 20; }
  Result<uint32_t> doc_freq(const Term& term) const override {
    auto it = lists_.find(std::string(term.value_bytes_str()));
    return it == lists_.end() ? 0u : static_cast<uint32_t>(it->second.docs.size());
  }
  // An unknown word gives a null pointer, not an error. Each call makes a fresh cursor over the
  // shared lists, and frequencies are supplied whatever record option is asked for.
  Result<std::unique_ptr<BlockPostings>> read_postings(const Term& term, RecordOption) const override {
    auto it = lists_.find(std::string(term.value_bytes_str()));
    if (it == lists_.end()) return std::unique_ptr<BlockPostings>();
    return std::unique_ptr<BlockPostings>(
        std::make_unique<SpanBlockPostings>(&it->second.docs, &it->second.freqs));
  }
  // Only block postings are synthesised; the queries benchmarked here never
  // ask for a dictionary.
  Result<std::shared_ptr<const FieldTerms>> field_terms(Field) const override {
    return Error::InvalidArgument("the synthetic segment has no term dictionary");
  }
  Result<std::optional<FieldNormReader>> fieldnorm_reader(Field) const override {
    return std::optional<FieldNormReader>(FieldNormReader(norms_));
  }
  Result<std::unique_ptr<SortColumn>> sort_column(std::string_view) const override {
    return std::unique_ptr<SortColumn>();
  }
  // Throws std::out_of_range for a word that was never added, unlike doc_freq(), which answers 0.
  uint64_t postings_of(const std::string& w) const { return lists_.at(w).docs.size(); }

 private:
  // Parallel arrays: freqs[i] belongs to docs[i], with ids strictly ascending.
  struct List {
    std::vector<DocId> docs;
    std::vector<uint32_t> freqs;
  };
  void add(const std::string& word, uint32_t every, std::mt19937& rng) {
    List& l = lists_[word];
    for (DocId d = 0; d < kMaxDoc; ++d) {
      // Each document is kept by an independent draw, so the list lengths are only close to
      // kMaxDoc / every. The frequency draw happens for kept documents alone.
      if (rng() % every == 0) {
        l.docs.push_back(d);
        l.freqs.push_back(1 + rng() % 4);
      }
    }
  }
  OwnedBytes norms_;
  // Filled in the constructor only; the cursors point into these lists, so they must not change
  // afterwards.
  std::map<std::string, List> lists_;
};

class SyntheticSearcher final : public SearcherView {
 public:
  SyntheticSearcher() {
    SchemaBuilder b;
    TextOptions o;
    o.indexing = TextFieldIndexing{RecordOption::kWithFreqs, true, "default"};
    (void)b.add_text_field("body", o);
    schema_ = b.build();
  }
  const Schema& schema() const override { return *schema_; }
  uint32_t num_segments() const override { return 1; }
  const SegmentView& segment(uint32_t) const override { return segment_; }
  const SyntheticSegment& synthetic() const { return segment_; }

 private:
  std::shared_ptr<const Schema> schema_;
  SyntheticSegment segment_;
};

// Built on the first call and never freed. The benchmarks call it while preparing their arguments,
// which keeps the generation of the data out of the timed loop.
const SyntheticSearcher& Searcher() {
  static const SyntheticSearcher* s = new SyntheticSearcher();
  return *s;
}

std::unique_ptr<Query> TermQ(const std::string& w) {
  // Field 0 is "body", the only field of the schema.
  return std::make_unique<TermQuery>(Term::FromFieldText(0, w), RecordOption::kWithFreqs);
}

std::unique_ptr<Query> Two(Occur occur, const std::string& a, const std::string& b) {
  std::vector<BooleanQuery::Clause> cs;
  cs.emplace_back(occur, TermQ(a));
  cs.emplace_back(occur, TermQ(b));
  return std::make_unique<BooleanQuery>(std::move(cs));
}

// The weight is prepared once, outside the timing; each iteration then scores every match into a
// new top-10 collector. `postings` affects only the reported item rate.
void RunTop10(benchmark::State& state, const Query& q, uint64_t postings) {
  const SyntheticSearcher& s = Searcher();
  auto w = q.weight(EnableScoring::Enabled(s));
  if (!w.ok()) {
    state.SkipWithError("weight");
    return;
  }
  for (auto _ : state) {
    TopNComputer<float, DocId> top(10);
    Status st = (*w)->for_each(s.segment(0), [&](DocId d, float sc) { top.push(sc, d); });
    auto hits = std::move(top).into_sorted_vec();
    benchmark::DoNotOptimize(hits.data());
    if (!st.ok()) state.SkipWithError("search");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * postings));
}

void RunCount(benchmark::State& state, const Query& q, uint64_t postings) {
  const SyntheticSearcher& s = Searcher();
  for (auto _ : state) {
    // Starts from the query each time, not from a weight prepared in advance as in RunTop10().
    auto n = q.count(s);
    benchmark::DoNotOptimize(n.ok());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * postings));
}

void BM_TermTop10(benchmark::State& state) {
  // The temporary query lives until the end of this full statement, so the reference stays valid
  // throughout the run.
  RunTop10(state, *TermQ("common"), Searcher().synthetic().postings_of("common"));
}
BENCHMARK(BM_TermTop10)->Unit(benchmark::kMillisecond);

void BM_UnionTop10(benchmark::State& state) {
  const auto& seg = Searcher().synthetic();
  RunTop10(state, *Two(Occur::kShould, "common", "second"),
           seg.postings_of("common") + seg.postings_of("second"));
}
BENCHMARK(BM_UnionTop10)->Unit(benchmark::kMillisecond);

// Items: the postings of both terms (the common one is mostly skipped).
void BM_IntersectionTop10(benchmark::State& state) {
  const auto& seg = Searcher().synthetic();
  RunTop10(state, *Two(Occur::kMust, "rare", "common"),
           seg.postings_of("rare") + seg.postings_of("common"));
}
BENCHMARK(BM_IntersectionTop10)->Unit(benchmark::kMillisecond);

// Two dense lists: about 1 document in 12 matches, some 250,000 hits, against roughly 3,300 for
// the rare pair.
void BM_IntersectionCommonTop10(benchmark::State& state) {
  const auto& seg = Searcher().synthetic();
  RunTop10(state, *Two(Occur::kMust, "common", "second"),
           seg.postings_of("common") + seg.postings_of("second"));
}
BENCHMARK(BM_IntersectionCommonTop10)->Unit(benchmark::kMillisecond);

void BM_UnionCount(benchmark::State& state) {
  const auto& seg = Searcher().synthetic();
  // About half of the documents match (1/3 + 1/4 - 1/12), some 1.5M, but the items come to about
  // 1.75M because a document with both terms counts twice.
  RunCount(state, *Two(Occur::kShould, "common", "second"),
           seg.postings_of("common") + seg.postings_of("second"));
}
BENCHMARK(BM_UnionCount)->Unit(benchmark::kMillisecond);

void BM_IntersectionCount(benchmark::State& state) {
  const auto& seg = Searcher().synthetic();
  RunCount(state, *Two(Occur::kMust, "common", "second"),
           seg.postings_of("common") + seg.postings_of("second"));
}
BENCHMARK(BM_IntersectionCount)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarnel

BENCHMARK_MAIN();
