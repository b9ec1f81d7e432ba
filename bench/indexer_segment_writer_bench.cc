// Indexing throughput of one SegmentWriter over the Debian package records:
// text with positions (summary, description), raw text (package, section,
// tags), numbers (sizes, indexed and fast), stored fields; every iteration
// builds a whole segment in an in-memory index and finalizes it.
// Corpus: bench/bench_corpus_documents.h (this machine's package records, or
// $QUARNEL_CORPUS).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_corpus_documents.h"
#include "index/index.h"
#include "indexer/segment_writer.h"

namespace {

using namespace quarnel;

void BM_SegmentWriterIndexCorpus(benchmark::State& state) {
  const bench_corpus::IndexedCorpus* corpus = bench_corpus::IndexedPackages();
  if (corpus == nullptr || corpus->docs.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  const size_t n = std::min<size_t>(corpus->docs.size(), static_cast<size_t>(state.range(0)));
  TokenizerManager tokenizers, fast_tokenizers;
  for (auto _ : state) {
    state.PauseTiming();
    Index index = Index::CreateInRam(corpus->schema).value();
    Segment segment(index, index.new_segment_meta(SegmentId::Generate().value(), 0));
    state.ResumeTiming();
    auto writer =
        SegmentWriter::Create(1'000'000'000, segment, tokenizers, fast_tokenizers).value();
    for (size_t i = 0; i < n; ++i) {
      Status st = writer->add_document(AddOperation{i, corpus->docs[i]});
      if (!st.ok()) {
        state.SkipWithError(st.error().message().c_str());
        return;
      }
    }
    state.counters["mem_MiB"] = static_cast<double>(writer->mem_usage()) / (1 << 20);
    auto opstamps = writer->finalize();
    if (!opstamps.ok()) {
      state.SkipWithError(opstamps.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(opstamps->data());
  }
  const double text_bytes =
      static_cast<double>(corpus->text_bytes) * static_cast<double>(n) / corpus->docs.size();
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  state.counters["text_MB/s"] = benchmark::Counter(text_bytes * state.iterations() / 1e6,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SegmentWriterIndexCorpus)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
