// Sorted string table: lookups by key and by ordinal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>

#include "common/io.h"
#include "sstable/dictionary.h"
#include "sstable/writer.h"

using namespace quarnel;
using namespace quarnel::sstable;

namespace {

// One million keys shaped like dictionary values of a string column.
struct Table {
  // Sorted and free of duplicates, so a key's index here is also its ordinal in both dictionaries.
  std::vector<std::string> keys;
  Dictionary dict;       // default block cache
  Dictionary uncached;   // every lookup decompresses its block
};

// Builds the table on the first call and shares it afterwards, ahead of any timing loop.
const Table& GetTable() {
  static Table t = [] {
    Table t;
    std::mt19937_64 rng(1);
    const char* words[] = {"alpha", "beta", "gamma", "delta", "omega", "sigma", "kappa", "zeta"};
    std::set<std::string> set;
    // The set drops repeated draws, so the loop runs until a million distinct keys exist. It also
    // yields them in ascending order, as a sorted table needs.
    while (set.size() < 1'000'000) {
      set.insert(std::string(words[rng() % 8]) + "-" + std::to_string(rng() % 100000000));
    }
    t.keys.assign(set.begin(), set.end());
    VecWriter out;
    SSTableWriter w(&out, ValueKind::kEmpty);
    for (const auto& k : t.keys) (void)w.insert(k);
    (void)w.finish();
    OwnedBytes bytes = OwnedBytes::FromVector(out.take());
    // Both dictionaries are opened over the same table bytes, so only the cache setting differs
    // between them.
    t.dict = *Dictionary::Open(bytes, ValueKind::kEmpty);
    t.uncached = *Dictionary::Open(bytes, ValueKind::kEmpty, 0);
    return t;
  }();
  return t;
}

void BM_LookupByKey(benchmark::State& state) {
  const Table& t = GetTable();
  std::mt19937_64 rng(2);
  std::vector<std::string> probes;
  // Probes are drawn in advance to keep the random generator out of the timing, and come from the
  // table, so each one exists.
  for (int i = 0; i < 4096; ++i) probes.push_back(t.keys[rng() % t.keys.size()]);
  size_t found = 0;
  for (auto _ : state) {
    // The outer dereference unwraps the result of the call; has_value then tells whether the key
    // exists and adds 0 or 1.
    for (const auto& p : probes) found += t.dict.term_ord(p)->has_value();
  }
  // Each probe must be found in each iteration, 4,096 hits per pass.
  if (found != probes.size() * state.iterations()) state.SkipWithError("missing keys");
  state.SetItemsProcessed(state.iterations() * probes.size());
}
BENCHMARK(BM_LookupByKey);

void BM_LookupByKeyUncached(benchmark::State& state) {
  const Table& t = GetTable();
  // The same seed as in BM_LookupByKey gives the same probes, which keeps the two timings
  // comparable.
  std::mt19937_64 rng(2);
  std::vector<std::string> probes;
  for (int i = 0; i < 4096; ++i) probes.push_back(t.keys[rng() % t.keys.size()]);
  size_t found = 0;
  for (auto _ : state) {
    for (const auto& p : probes) found += t.uncached.term_ord(p)->has_value();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations() * probes.size());
}
BENCHMARK(BM_LookupByKeyUncached);

void BM_LookupByOrdinal(benchmark::State& state) {
  const Table& t = GetTable();
  std::mt19937_64 rng(3);
  std::vector<uint64_t> ords;
  // Stays below the key count, so each ordinal is valid. The order is random, so neighbouring
  // lookups usually fall far apart.
  for (int i = 0; i < 4096; ++i) ords.push_back(rng() % t.keys.size());
  std::string term;
  for (auto _ : state) {
    for (uint64_t o : ords) benchmark::DoNotOptimize(*t.dict.ord_to_term(o, &term));
  }
  state.SetItemsProcessed(state.iterations() * ords.size());
}
BENCHMARK(BM_LookupByOrdinal);

void BM_SortedOrdsToTerms(benchmark::State& state) {
  const Table& t = GetTable();
  std::mt19937_64 rng(4);
  std::vector<uint64_t> ords;
  for (int i = 0; i < 100000; ++i) ords.push_back(rng() % t.keys.size());
  // The batch call is given ascending ordinals. Repeats remain: 100,000 draws from a million
  // contain about 4,800.
  std::sort(ords.begin(), ords.end());
  size_t bytes = 0;
  for (auto _ : state) {
    (void)t.dict.sorted_ords_to_terms(ords, [&](uint64_t, std::string_view s) { bytes += s.size(); });
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * ords.size());
}
BENCHMARK(BM_SortedOrdsToTerms);

}  // namespace

BENCHMARK_MAIN();
