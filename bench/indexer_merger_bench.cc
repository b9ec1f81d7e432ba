// Merge throughput: four segments of 25,000 synthetic documents (a text with
// positions of 10-40 words drawn from a skewed 5,000-word vocabulary, a raw
// text, a u64 indexed, fast and stored), two of them with a tenth of their
// documents deleted, merged into one segment of an in-memory index.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "index/alive_bitset.h"
#include "index/index.h"
#include "indexer/merger.h"
#include "indexer/segment_writer.h"
#include "reader/segment_reader.h"
#include "tokenizer/tokenizer_manager.h"

namespace {

using namespace quarnel;

constexpr uint32_t kSegments = 4;
constexpr uint32_t kDocsPerSegment = 25'000;

struct Setup {
  std::optional<Index> index;
  std::vector<std::shared_ptr<const SegmentReader>> readers;
  // Sum of num_docs() over the readers, and the count each merge must return: two full segments
  // and two with 2,500 deletions give 2 * 25,000 + 2 * 22,500 = 95,000.
  uint64_t alive = 0;
};

const Setup* GetSetup() {
  // The lambda runs once, on the first call. A failure is kept too: nullptr is stored and every
  // later call returns it without another attempt.
  static Setup* setup = []() -> Setup* {
    auto* s = new Setup();
    SchemaBuilder b;
    TextOptions body;
    body.indexing = TextFieldIndexing{RecordOption::kWithFreqsAndPositions, true, "default"};
    body.stored = true;
    TextOptions raw;
    raw.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
    const Field body_f = b.add_text_field("body", body).value();
    const Field raw_f = b.add_text_field("kind", raw).value();
    const Field id_f = b.add_u64_field("id", NumericOptions{true, false, true, true, false}).value();
    s->index.emplace(Index::CreateInRam(b.build()).value());
    TokenizerManager tokenizers, fast_tokenizers;
    bench_corpus::SkewedText texts;
    for (uint32_t seg = 0; seg < kSegments; ++seg) {
      SegmentId id = SegmentId::Generate().value();
      Segment segment(*s->index, s->index->new_segment_meta(id, 0));
      auto writer = SegmentWriter::Create(200'000'000, segment, tokenizers, fast_tokenizers).value();
      for (uint32_t d = 0; d < kDocsPerSegment; ++d) {
        // The id field goes on counting across segments, so no two documents share one: document 5
        // of segment 2 gets 2 * 25,000 + 5 = 50,005.
        Document doc;
        (void)doc.add_text(body_f, texts.next_text());
        (void)doc.add_text(raw_f, "kind" + std::to_string(texts.next() % 20));
        (void)doc.add_u64(id_f, uint64_t{seg} * kDocsPerSegment + d);
        if (!writer->add_document(AddOperation{d, std::move(doc)}).ok()) return nullptr;
      }
      if (!writer->finalize().ok()) return nullptr;
      // The segment was created with a count of 0; the metadata gets the real one here, and the
      // reader below is opened with it.
      SegmentMeta meta = segment.meta().with_max_doc(kDocsPerSegment);
      if (seg % 2 == 1) {
        AliveBitSetBuilder alive(kDocsPerSegment);
        for (uint32_t d = 0; d < kDocsPerSegment; d += 10) alive.remove(d);
        // Must equal the number of bits cleared above: 0, 10, ..., 24,990 are 2,500 documents.
        // Changing the step of that loop means changing this divisor.
        meta = meta.with_delete_meta(kDocsPerSegment / 10, 1'000'000);
        // The bitset is written through a segment that carries the updated metadata, and
        // terminated before the reader opens with that same metadata.
        Segment with(*s->index, meta);
        WritePtr w = with.open_write(SegmentComponent::kDelete).value();
        if (!alive.Write(*w).ok() || !w->terminate().ok()) return nullptr;
      }
      auto reader = SegmentReader::Open(Segment(*s->index, meta));
      if (!reader.ok()) return nullptr;
      s->alive += (*reader)->num_docs();
      s->readers.push_back(*reader);
    }
    return s;
  }();
  return setup;
}

void BM_MergeSegments(benchmark::State& state) {
  const Setup* setup = GetSetup();
  if (setup == nullptr) {
    state.SkipWithError("could not build the source segments");
    return;
  }
  for (auto _ : state) {
    // All iterations share one in-memory index, so each needs a fresh id for its output segment.
    SegmentId id = SegmentId::Generate().value();
    Segment target(*setup->index, setup->index->new_segment_meta(id, 0));
    Result<uint32_t> n = MergeSegments(*setup->index, setup->readers, target);
    // The count also checks that deletions were applied: a merge that kept the deleted documents
    // would return 100,000.
    if (!n.ok() || *n != setup->alive) {
      state.SkipWithError("merge failed");
      return;
    }
    benchmark::DoNotOptimize(*n);
  }
  // Counts the documents that reach the output; the deleted ones in the sources are left out of
  // the rate.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * setup->alive));
}
BENCHMARK(BM_MergeSegments)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
