// Exact lookups in an FST of 1,000,000 keys (values = ordinals).
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string_view>

#include "bench_corpus.h"
#include "fst/fst.h"
#include "fst/fst_builder.h"

namespace {

using quarnel::OwnedBytes;
using quarnel::VecWriter;
using quarnel::fst::Fst;
using quarnel::fst::FstBuilder;

struct Fixture {
  std::vector<std::string> keys;
  // The keys in random order, packed back to back (so that the probes take
  // little cache next to the FST).
  std::string probe_bytes;
  // End offset (exclusive) of each probe in probe_bytes; a probe begins where the one before it
  // ends. Probes "ab" and "cde" give ends 2 and 5, so probe(1) is the 3 bytes from offset 2. The
  // offsets are 32-bit, so all probes together must stay below 4 GiB.
  std::vector<uint32_t> probe_ends;
  std::string_view probe(size_t i) const {
    uint32_t begin = i == 0 ? 0 : probe_ends[i - 1];
    return std::string_view(probe_bytes).substr(begin, probe_ends[i] - begin);
  }
  Fst fst;
};

// n > 0: n random lower-case keys; n < 0: -n word-like keys.
Fixture Make(int64_t n) {
    Fixture f;
    f.keys = n > 0 ? bench_corpus::RandomKeys(static_cast<size_t>(n))
                   : bench_corpus::WordKeys(static_cast<size_t>(-n));
    VecWriter w;
    FstBuilder b(&w);
    for (size_t i = 0; i < f.keys.size(); ++i) (void)b.insert(f.keys[i], i);
    (void)b.finish();
    f.fst = *Fst::Open(OwnedBytes::FromVector(w.take()));
    // Shuffles a copy, because keys keeps the order in which the FST was built. The constant seed
    // repeats the same probe order for the same keys in every run.
    std::vector<std::string> probes = f.keys;
    std::shuffle(probes.begin(), probes.end(), std::mt19937_64(7));
    for (const std::string& p : probes) {
      f.probe_bytes += p;
      f.probe_ends.push_back(static_cast<uint32_t>(f.probe_bytes.size()));
    }
    return f;
}

const Fixture& Get(int64_t n = 1000000) {
  // Later insertions do not move the elements of a std::map, so references handed out earlier stay
  // valid while other sizes are added.
  static std::map<int64_t, Fixture> fixtures;
  auto it = fixtures.find(n);
  if (it == fixtures.end()) it = fixtures.emplace(n, Make(n)).first;
  return it->second;
}

void BM_FstGetHit(benchmark::State& state) {
  const Fixture& f = Get(state.range(0));
  size_t i = 0;
  uint64_t sum = 0;
  for (auto _ : state) {
    auto r = f.fst.get(f.probe(i));
    // The outer dereference takes the result, the inner one the optional value. Neither is
    // checked, which relies on every probe being a key of this FST.
    sum += **r;
    if (++i == f.probe_ends.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
  state.counters["fst_bytes"] = static_cast<double>(f.fst.bytes().size());
}
// Arguments: 1,000,000 random keys; 1,000,000 word-like keys; 10,000 random keys.
BENCHMARK(BM_FstGetHit)->Arg(1000000)->Arg(-1000000)->Arg(10000);

void BM_FstGetMiss(benchmark::State& state) {
  const Fixture& f = Get();
  std::vector<std::string> misses;
  // The extra letter makes a lookup match a whole key before it can fail. A lengthened key may
  // happen to be a key itself, so the loop counts what it finds instead of assuming zero.
  for (size_t i = 0; i < 100000; ++i) misses.push_back(std::string(f.probe(i)) + "q");
  size_t i = 0, found = 0;
  for (auto _ : state) {
    auto r = f.fst.get(misses[i]);
    found += r->has_value();
    if (++i == misses.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FstGetMiss);

void BM_FstStreamAll(benchmark::State& state) {
  const Fixture& f = Get();
  for (auto _ : state) {
    auto s = f.fst.stream();
    uint64_t n = 0;
    while (s.next()) n += s.value();
    benchmark::DoNotOptimize(n);
  }
  // One iteration walks the entire FST, so the rate is given per key and not per pass.
  state.SetItemsProcessed(state.iterations() * f.keys.size());
}
BENCHMARK(BM_FstStreamAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
