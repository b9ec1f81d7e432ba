// Fetching single stored documents at random from a store of the Debian
// package records, with the default block cache (100 blocks) of a segment's
// store reader: get (decoded values) and get_bytes (serialized bytes), over
// the 63,436 records and over 1,000,000 (the records cycled), and over a
// working set of 1,000 consecutive documents (about 70 blocks, within the
// cache). One thread.
#include <benchmark/benchmark.h>

#include <random>

#include "bench_corpus_documents.h"
#include "store/store_reader.h"
#include "store/store_writer.h"

namespace {

using namespace quarnel;
using bench_corpus::StoredCorpus;

// A store body in memory, written once per document count.
const OwnedBytes* StoreOf(size_t num_docs) {
  static std::unordered_map<size_t, OwnedBytes> stores;
  auto it = stores.find(num_docs);
  if (it != stores.end()) return &it->second;
  const StoredCorpus* corpus = bench_corpus::StoredPackages();
  if (corpus == nullptr || corpus->docs.empty()) return nullptr;
  VecWriter out;
  auto writer = *StoreWriter::Create(out, Compressor::kLz4);
  for (size_t i = 0; i < num_docs; ++i) {
    if (!writer->store_bytes(corpus->serialized[i % corpus->docs.size()]).ok()) return nullptr;
  }
  if (!writer->close().ok()) return nullptr;
  return &stores.emplace(num_docs, OwnedBytes::FromVector(out.take())).first->second;
}

// range(0): documents in the store; range(1): when non-zero, fetches are
// drawn from that many consecutive documents only (a working set that fits
// the cache), else from the whole store.
void BM_StoreGet(benchmark::State& state, bool decode) {
  const size_t num_docs = static_cast<size_t>(state.range(0));
  const size_t window = state.range(1) > 0 ? static_cast<size_t>(state.range(1)) : num_docs;
  const OwnedBytes* body = StoreOf(num_docs);
  if (body == nullptr) {
    state.SkipWithError("corpus not found (set QUARNEL_CORPUS)");
    return;
  }
  auto reader = *StoreReader::Open(*body, kDefaultStoreCacheBlocks);
  std::mt19937_64 rng(7);
  const DocId first = static_cast<DocId>((num_docs - window) / 2);
  std::uniform_int_distribution<DocId> pick(first, static_cast<DocId>(first + window - 1));
  for (auto _ : state) {
    const DocId d = pick(rng);
    if (decode) {
      Result<StoredDocument> doc = reader->get(d);
      if (!doc.ok()) {
        state.SkipWithError(doc.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(doc->data());
    } else {
      Result<OwnedBytes> raw = reader->get_bytes(d);
      if (!raw.ok()) {
        state.SkipWithError(raw.error().message().c_str());
        return;
      }
      benchmark::DoNotOptimize(raw->data());
    }
  }
  state.SetItemsProcessed(state.iterations());
  const StoreCacheStats s = reader->cache_stats();
  state.counters["hit_rate"] = s.hits + s.misses == 0
                                   ? 0.0
                                   : static_cast<double>(s.hits) / static_cast<double>(s.hits + s.misses);
}

// The floor of a cache miss: decompressing one block of the store (the same
// block over and over, so its bytes stay in the CPU caches), whole
// (range(0) = 100) or only its first range(0) percent, as a fetch of an
// early document does.
void BM_DecompressBlock(benchmark::State& state) {
  const OwnedBytes* body = StoreOf(63436);
  if (body == nullptr) {
    state.SkipWithError("corpus not found (set QUARNEL_CORPUS)");
    return;
  }
  auto reader = *StoreReader::Open(*body, 0);
  auto c = reader->skip_index().seek(1000);
  OwnedBytes compressed = reader->block_data().slice((*c)->byte_start, (*c)->byte_end);
  const size_t len = *Lz4BlockLength(compressed.span());
  const size_t prefix = len * static_cast<size_t>(state.range(0)) / 100;
  BlockBuffer buf;
  for (auto _ : state) {
    if (!DecompressLz4PrefixInto(compressed.span(), prefix, buf).ok()) {
      state.SkipWithError("decompression failed");
      return;
    }
    benchmark::DoNotOptimize(buf.data.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size));
  state.counters["block_bytes"] = static_cast<double>(len);
  state.counters["compressed_bytes"] = static_cast<double>(compressed.size());
}
BENCHMARK(BM_DecompressBlock)->Arg(10)->Arg(50)->Arg(90)->Arg(100);

BENCHMARK_CAPTURE(BM_StoreGet, get, true)
    ->Args({63436, 0})->Args({1'000'000, 0})->Args({1'000'000, 1000});
BENCHMARK_CAPTURE(BM_StoreGet, get_bytes, false)
    ->Args({63436, 0})->Args({1'000'000, 0})->Args({1'000'000, 1000});

}  // namespace

BENCHMARK_MAIN();
