// FST construction from 1,000,000 sorted keys (values = ordinals).
#include <benchmark/benchmark.h>

#include "bench_corpus.h"
#include "fst/fst_builder.h"

namespace {

void BM_FstBuild(benchmark::State& state) {
  // Static, since the library may call this function several times while it settles the iteration
  // count; the million keys are generated once, outside the timed loop.
  static const std::vector<std::string> keys = bench_corpus::RandomKeys(1000000);
  uint64_t bytes = 0;
  for (auto _ : state) {
    quarnel::VecWriter w;
    quarnel::fst::FstBuilder b(&w);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (!b.insert(keys[i], i).ok()) state.SkipWithError("insert failed");
    }
    if (!b.finish().ok()) state.SkipWithError("finish failed");
    // Read after finish(), so the size covers the complete FST.
    bytes = w.data().size();
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
  state.counters["fst_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FstBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
