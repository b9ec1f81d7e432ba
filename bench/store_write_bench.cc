// Writing the document store: 1,000,000 Debian package records (the 63,436
// records of the corpus, cycled) stored through StoreWriter::store, i.e.
// serialization included. Bytes per second are serialized document bytes;
// the counters give the compressed size and the compression ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "bench_corpus_documents.h"
#include "store/store_writer.h"

namespace {

using namespace quarnel;
using bench_corpus::StoredCorpus;

// A sink that keeps only a count, standing in for a buffered file writer.
class CountingWriter final : public ByteWriter {
 public:
  Status write(const uint8_t* data, size_t len) override {
    // Touch the bytes as a copy into a file buffer would.
    for (size_t off = 0; off < len; off += sizeof(buf_)) {
      const size_t n = std::min(sizeof(buf_), len - off);
      std::memcpy(buf_, data + off, n);
    }
    written_ += len;
    return OkStatus();
  }
  using ByteWriter::write;
  Status flush() override { return OkStatus(); }
  uint64_t written() const override { return written_; }

 private:
  uint8_t buf_[1 << 16];
  uint64_t written_ = 0;
};

// Times complete store builds: each iteration opens a new writer over a counting sink, feeds it
// kDocs documents, closes it and adds up what came out. One function serves all the registrations
// below, whose captured arguments pick the compressor, the threading, the input form and the
// level. Input and output bytes gathered across the iterations become the throughput and the
// counters.
constexpr size_t kDocs = 1'000'000;

void BM_StoreWrite(benchmark::State& state, Compressor compressor, bool threaded, bool raw, uint32_t level = 0) {
  const StoredCorpus* corpus = bench_corpus::StoredPackages();
  if (corpus == nullptr || corpus->docs.empty()) {
    state.SkipWithError("corpus not found (set QUARNEL_CORPUS)");
    return;
  }
  uint64_t input = 0;
  uint64_t output = 0;
  for (auto _ : state) {
    CountingWriter out;
    auto writer = StoreWriter::Create(out, compressor, kDefaultStoreBlockSize, threaded, level);
    if (!writer.ok()) {
      state.SkipWithError(writer.error().message().c_str());
      return;
    }
    for (size_t i = 0; i < kDocs; ++i) {
      const size_t k = i % corpus->docs.size();
      Status st = raw ? (*writer)->store_bytes(corpus->serialized[k])
                      : (*writer)->store(corpus->docs[k], *corpus->schema);
      if (!st.ok()) {
        state.SkipWithError(st.error().message().c_str());
        return;
      }
      input += corpus->serialized[k].size();
    }
    Status st = (*writer)->close();
    if (!st.ok()) state.SkipWithError(st.error().message().c_str());
    output += out.written();
  }
  state.SetBytesProcessed(static_cast<int64_t>(input));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kDocs));
  state.counters["input_MB"] = static_cast<double>(input) / state.iterations() / 1e6;
  state.counters["output_MB"] = static_cast<double>(output) / state.iterations() / 1e6;
  state.counters["ratio"] = static_cast<double>(input) / static_cast<double>(output);
}

// Wall time is used because the benchmark's default CPU time covers just the calling thread and
// would leave out work done on another one. Three fixed iterations mean three million documents a
// run.
BENCHMARK_CAPTURE(BM_StoreWrite, lz4_thread, Compressor::kLz4, true, false)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreWrite, lz4_inline, Compressor::kLz4, false, false)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreWrite, none_thread, Compressor::kNone, true, false)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The high-compression levels (same block format), on the compressor thread.
BENCHMARK_CAPTURE(BM_StoreWrite, lz4hc_1_thread, Compressor::kLz4, true, false, 1)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreWrite, lz4hc_3_thread, Compressor::kLz4, true, false, 3)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreWrite, lz4hc_6_thread, Compressor::kLz4, true, false, 6)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreWrite, lz4hc_9_thread, Compressor::kLz4, true, false, 9)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_StoreWrite, lz4hc_12_thread, Compressor::kLz4, true, false, 12)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Raw serialized documents, as the merger copies them.
BENCHMARK_CAPTURE(BM_StoreWrite, lz4_thread_raw_bytes, Compressor::kLz4, true, true)
    ->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
