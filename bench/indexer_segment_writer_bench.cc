// Indexing throughput of one SegmentWriter over the Debian package records:
// text with positions (summary, description), raw text (package, section,
// tags), numbers (sizes, indexed and fast), stored fields; every iteration
// builds a whole segment in an in-memory index and finalizes it.
// Corpus: $QUARNEL_CORPUS or ../shared/data/corpora/debian-packages.jsonl.gz.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "index/index.h"
#include "indexer/segment_writer.h"

namespace {

using namespace quarnel;

// Times building whole segments from documents parsed beforehand. LoadCorpus reads the file chosen
// by CorpusPath once, the environment variable taking precedence, and keeps the schema, the
// documents and the size of their text. For each iteration the benchmark creates an index with the
// clock paused, then feeds up to range(0) documents to a new writer and finalizes it on the clock.
// The rates are per second of wall time, and the text rate is scaled down from the corpus to the
// documents used.
std::string CorpusPath() {
  if (const char* p = std::getenv("QUARNEL_CORPUS")) return p;
  return (std::filesystem::path(__FILE__).parent_path() /
          "../../shared/data/corpora/debian-packages.jsonl.gz")
      .string();
}

struct Corpus {
  std::shared_ptr<const Schema> schema;
  std::vector<Document> docs;
  // Bytes of the string values handed to the documents, without JSON syntax or the numeric field.
  uint64_t text_bytes = 0;
};

const Corpus* LoadCorpus() {
  // Runs once; a null from a file that cannot be opened is kept too, so later calls do not try
  // again.
  static Corpus* corpus = []() -> Corpus* {
    gzFile f = gzopen(CorpusPath().c_str(), "rb");
    if (f == nullptr) return nullptr;
    auto* c = new Corpus();
    SchemaBuilder b;
    TextOptions raw;
    raw.indexing = TextFieldIndexing{RecordOption::kBasic, true, "raw"};
    raw.stored = true;
    TextOptions positions;
    positions.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    positions.stored = true;
    // Copied once raw is complete, so section inherits its indexing and storage, while package and
    // tags stay without the fast option.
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
    std::string line;
    char buf[1 << 16];
    while (gzgets(f, buf, sizeof(buf)) != nullptr) {
      line += buf;
      // A record longer than the buffer comes in several pieces, and only the last one ends in a
      // newline.
      if (line.empty() || line.back() != '\n') continue;
      Result<Json> j = ParseJson(line);
      // Cleared before the validity check, or a rejected line would be glued to the front of the
      // next one.
      line.clear();
      if (!j.ok() || !j->is_object()) continue;
      Document doc;
      // A missing or non-string value is passed over, so the document simply lacks that field and
      // no bytes are counted.
      auto text = [&](Field field, const Json* v) {
        if (v == nullptr || !v->is_string()) return;
        c->text_bytes += v->as_string().size();
        (void)doc.add_text(field, v->as_string());
      };
      text(package, j->find("package"));
      text(sec, j->find("section"));
      if (const Json* t = j->find("tags"); t != nullptr && t->is_array()) {
        // Each tag becomes a separate value of the same field.
        for (const Json& e : t->as_array()) text(tags, &e);
      }
      text(summary, j->find("summary"));
      text(description, j->find("description"));
      if (const Json* s = j->find("installed_size_kib"); s != nullptr && s->is_u64()) {
        (void)doc.add_u64(size, s->as_u64());
      }
      c->docs.push_back(std::move(doc));
    }
    gzclose(f);
    return c;
  }();
  return corpus;
}

void BM_SegmentWriterIndexCorpus(benchmark::State& state) {
  const Corpus* corpus = LoadCorpus();
  // Ruling out an empty corpus also keeps the division by docs.size() below from dividing by zero.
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
      // The corpus is const and serves every iteration, so the document is passed without a move,
      // and any copying is part of the measured time.
      Status st = writer->add_document(AddOperation{i, corpus->docs[i]});
      if (!st.ok()) {
        state.SkipWithError(st.error().message().c_str());
        return;
      }
    }
    // Sampled before finalize, while the writer still holds the indexed documents; the last
    // iteration's value is the one reported.
    state.counters["mem_MiB"] = static_cast<double>(writer->mem_usage()) / (1 << 20);
    auto opstamps = writer->finalize();
    if (!opstamps.ok()) {
      state.SkipWithError(opstamps.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(opstamps->data());
  }
  // Average text per document times n. If 150,000 documents held 60 MB, n = 100,000 would count as
  // 40 MB.
  const double text_bytes =
      static_cast<double>(corpus->text_bytes) * static_cast<double>(n) / corpus->docs.size();
  // kIsRate divides by the total time, so the value has to cover all iterations.
  state.counters["docs/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(),
                                                benchmark::Counter::kIsRate);
  state.counters["text_MB/s"] = benchmark::Counter(text_bytes * state.iterations() / 1e6,
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SegmentWriterIndexCorpus)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
