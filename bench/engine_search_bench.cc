// Exhaustive top-10 search over a real segment: the Debian package records
// (summary + description in one text field with positions) are indexed once
// with the segment writer into an in-memory index; then single-term, union
// and intersection queries are scored over every matching posting.
// Reported: postings/s = postings of the query's terms / time.
// Corpus: bench/bench_corpus.h (this machine's package records, or
// $QUARNEL_CORPUS).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_corpus.h"
#include "collector/count_collector.h"
#include "collector/top_docs.h"
#include "index/index.h"
#include "indexer/segment_writer.h"
#include "query/boolean_query/boolean_query.h"
#include "query/term_query.h"
#include "reader/index_reader.h"
#include "tokenizer/tokenizer_manager.h"

namespace {

using namespace quarnel;

// Everything the queries need, built once by Build() and shared by all the benchmarks. The reader
// is created last, from an index whose saved metadata already lists the segment.
struct Fixture {
  std::optional<Index> index;
  std::shared_ptr<IndexReader> reader;
  Field text = 0;
};

Fixture* Build() {
  // Runs once per process; a null result for a missing corpus is remembered too, so callers must
  // test for it.
  static Fixture* fx = []() -> Fixture* {
    const auto& texts = bench_corpus::Texts();
    if (texts.empty()) return nullptr;
    auto* fx = new Fixture();
    SchemaBuilder b;
    TextOptions text;
    text.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    fx->text = *b.add_text_field("text", text);
    fx->index.emplace(Index::CreateInRam(b.build()).value());
    TokenizerManager tokenizers, fast;
    // The segment starts with a document count of 0, since the real one is known only after the
    // texts have been added.
    Segment segment(*fx->index, fx->index->new_segment_meta(*SegmentId::Generate(), 0));
    auto writer = SegmentWriter::Create(2'000'000'000, segment, tokenizers, fast).value();
    // Numbers the additions from 0, so after the loop it equals the number of texts and serves as
    // the opstamp of the metadata.
    uint64_t op = 0;
    for (const std::string& t : texts) {
      Document doc;
      (void)doc.add_text(fx->text, t);
      (void)writer->add_document(AddOperation{op++, std::move(doc)});
    }
    uint32_t n = writer->max_doc();
    (void)writer->finalize();
    IndexMeta meta = fx->index->load_metas().value();
    // Makes this segment the index's only one, with the real count in place of the 0 given above.
    meta.segments = {segment.meta().with_max_doc(n)};
    meta.opstamp = op;
    (void)fx->index->save_metas(meta);
    fx->reader = IndexReader::Create(*fx->index, {ReloadPolicy::kManual}).value();
    return fx;
  }();
  return fx;
}

// The text becomes the term as it stands, without tokenizing, so it must be spelled as the index
// holds it.
std::unique_ptr<Query> TermOf(const Fixture& fx, const char* t) {
  return std::make_unique<TermQuery>(Term::FromFieldText(fx.text, t), RecordOption::kWithFreqs);
}

// `terms` must repeat the words of the query, which is not inspected for them. The fixture is
// checked first because the query is null or empty without a corpus.
void Run(benchmark::State& state, std::unique_ptr<Query> query, std::vector<const char*> terms) {
  Fixture* fx = Build();
  if (!fx) {
    state.SkipWithError("corpus not found");
    return;
  }
  auto searcher = fx->reader->searcher();
  uint64_t postings = 0;
  for (const char* t : terms) postings += *searcher->doc_freq(Term::FromFieldText(fx->text, t));
  TopScoreCollector top(*TopDocs::WithLimit(10));
  CountCollector count;
  // Each iteration searches twice, once for the top 10 and once for the count, and the time covers
  // both.
  for (auto _ : state) {
    auto hits = searcher->search(*query, top);
    auto n = searcher->search(*query, count);
    benchmark::DoNotOptimize(hits);
    benchmark::DoNotOptimize(n);
  }
  // The library multiplies the value by the iterations and divides by the time: 50,000 postings
  // over 100 iterations in 2 s give 2.5M/s.
  state.counters["postings/s"] =
      benchmark::Counter(static_cast<double>(postings), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SingleTerm(benchmark::State& state) {
  Fixture* fx = Build();
  Run(state, fx ? TermOf(*fx, "library") : nullptr, {"library"});
}

void BM_Union(benchmark::State& state) {
  Fixture* fx = Build();
  std::vector<BooleanQuery::Clause> c;
  // Without a corpus the clause list stays empty, and Run() reports the error before using the
  // query.
  if (fx) {
    c.emplace_back(Occur::kShould, TermOf(*fx, "library"));
    c.emplace_back(Occur::kShould, TermOf(*fx, "python"));
  }
  Run(state, std::make_unique<BooleanQuery>(std::move(c)), {"library", "python"});
}

void BM_IntersectionRareCommon(benchmark::State& state) {
  Fixture* fx = Build();
  std::vector<BooleanQuery::Clause> c;
  if (fx) {
    // Only documents with both words match, yet the rate counts the full postings of each.
    c.emplace_back(Occur::kMust, TermOf(*fx, "gtk"));
    c.emplace_back(Occur::kMust, TermOf(*fx, "the"));
  }
  Run(state, std::make_unique<BooleanQuery>(std::move(c)), {"gtk", "the"});
}

BENCHMARK(BM_SingleTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Union)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntersectionRareCommon)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
