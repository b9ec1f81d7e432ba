// Indexing throughput of one SegmentWriter over the Debian package records:
// text with positions (summary, description), raw text (package, section,
// tags), numbers (sizes, indexed and fast), stored fields; every iteration
// builds a whole segment in an in-memory index and finalizes it.
// Corpus: bench/bench_corpus.h (this machine's package records, or
// $QUARNEL_CORPUS).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_corpus.h"
#include "index/index.h"
#include "indexer/segment_writer.h"

namespace {

using namespace quarnel;

struct Corpus {
  std::shared_ptr<const Schema> schema;
  std::vector<Document> docs;
  uint64_t text_bytes = 0;
};

const Corpus* LoadCorpus() {
  static Corpus* corpus = []() -> Corpus* {
    const auto& records = bench_corpus::Records();
    if (records.empty()) return nullptr;
    auto* c = new Corpus();
    SchemaBuilder b;
    TextOptions raw;
    raw.indexing = TextFieldIndexing{RecordOption::kBasic, true, "raw"};
    raw.stored = true;
    TextOptions positions;
    positions.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    positions.stored = true;
    TextOptions section = raw;
    section.fast.enabled = true;
    NumericOptions number;
    number.indexed = true;
    number.fast = true;
    number.stored = true;
    const Field package = b.add_text_field("package", raw).value();
    const Field sec = b.add_text_field("section", section).value();
    const Field tags = b.add_text_field("tags", raw).value();
    const Field summary = b.add_text_field("summary", positions).value();
    const Field description = b.add_text_field("description", positions).value();
    const Field size = b.add_u64_field("installed_size_kib", number).value();
    c->schema = b.build();
    for (const bench_corpus::PackageRecord& r : records) {
      Document doc;
      auto text = [&](Field field, const std::string& v) {
        if (v.empty()) return;
        c->text_bytes += v.size();
        (void)doc.add_text(field, v);
      };
      text(package, r.name);
      text(sec, r.section);
      for (const std::string& t : r.tags) text(tags, t);
      text(summary, r.summary);
      text(description, r.description);
      (void)doc.add_u64(size, r.size_kib);
      c->docs.push_back(std::move(doc));
    }
    return c;
  }();
  return corpus;
}

void BM_SegmentWriterIndexCorpus(benchmark::State& state) {
  const Corpus* corpus = LoadCorpus();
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
