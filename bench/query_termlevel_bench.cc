// Term-level automata over a term dictionary: building a Levenshtein
// automaton, and fuzzy / regex / prefix walks of a dictionary of word-like
// terms. Each walk reports the dictionary transitions it followed
// ("visited") beside the dictionary's size ("terms") and the matches.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automaton/levenshtein.h"
#include "automaton/regex.h"
#include "bench_corpus.h"
#include "common/io.h"
#include "query/automaton_weight.h"
#include "termdict/term_dictionary.h"

namespace quarnel {
namespace {

// Returns the dictionary of n word-like keys, built on the first request for that n and then
// shared by all benchmarks. The reference stays valid as other sizes are added, since a std::map
// does not move its elements. A failure in building or opening aborts the process, so callers need
// no check.
const TermDictionary& Dict(size_t n) {
  static std::map<size_t, TermDictionary> cache;
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  const std::vector<std::string> keys = bench_corpus::WordKeys(n);
  VecWriter w;
  TermDictionaryBuilder b(&w);
  uint64_t ord = 0;
  for (const std::string& k : keys) {
    TermInfo info;
    info.doc_freq = 1;
    // Each term gets a one-unit range that starts where the previous one ended: the term with
    // ordinal 5 has postings 5 to 6, and the same for positions.
    info.postings_start = ord;
    info.postings_end = ++ord;
    info.positions_start = info.postings_start;
    info.positions_end = info.postings_end;
    Status st = b.insert(k, info);
    if (!st.ok()) {
      std::fprintf(stderr, "%s: %s\n", k.c_str(), st.error().message().c_str());
      std::abort();
    }
  }
  if (Status st = b.finish(); !st.ok()) {
    std::fprintf(stderr, "%s\n", st.error().message().c_str());
    std::abort();
  }
  auto dict = TermDictionary::Open(OwnedBytes::FromVector(w.take()));
  if (!dict.ok()) {
    std::fprintf(stderr, "%s\n", dict.error().message().c_str());
    std::abort();
  }
  return cache.emplace(n, std::move(*dict)).first->second;
}

// Words to look for: keys of the set itself, slightly changed.
std::vector<std::string> Probes(size_t n) {
  std::vector<std::string> keys = bench_corpus::WordKeys(n);
  std::vector<std::string> out;
  for (size_t i = 0; i < 64; ++i) {
    // The stride spreads the 64 probes over the key set instead of taking neighbours; with 100,000
    // keys, i = 13 gives 102,947, which wraps to 2,947.
    std::string k = keys[(i * 7919) % keys.size()];
    // Replaces the middle byte, so "station" becomes "staxion", at most one substitution away from
    // a key. Words of up to three bytes stay as they are.
    if (k.size() > 3) k[k.size() / 2] = 'x';
    out.push_back(k);
  }
  return out;
}

void Walk(benchmark::State& state, const TermDictionary& dict, const TermAutomaton& aut) {
  uint64_t matches = 0;
  benchmark::DoNotOptimize(aut.ForEachTerm(dict, {}, [&](std::span<const uint8_t>, const TermInfo&) {
    ++matches;
    return OkStatus();
  }));
  // Read directly after the walk it describes, before another one can run. Both counters only add
  // up here; the callers turn the totals into averages.
  state.counters["visited"] += static_cast<double>(TermAutomaton::LastWalkVisits());
  state.counters["matches"] += static_cast<double>(matches);
}

void BM_LevenshteinBuild(benchmark::State& state) {
  // Fetched outside the loop, so only Build is timed.
  const auto& b = automaton::LevenshteinBuilder::Get(static_cast<uint8_t>(state.range(0)), true);
  for (auto _ : state) benchmark::DoNotOptimize(b.Build("navigation", false));
}
BENCHMARK(BM_LevenshteinBuild)->Arg(1)->Arg(2);

void BM_FuzzyWalk(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const TermDictionary& dict = Dict(n);
  const auto& b = automaton::LevenshteinBuilder::Get(static_cast<uint8_t>(state.range(1)), true);
  const std::vector<std::string> probes = Probes(n);
  size_t i = 0;
  for (auto _ : state) {
    // Built inside the loop, so the time covers constructing the automaton as well as walking the
    // dictionary.
    LevenshteinTermAutomaton aut(b.Build(probes[i++ % probes.size()], false));
    Walk(state, dict, aut);
  }
  state.counters["terms"] = static_cast<double>(dict.num_terms());
  // Replaces the running total with a counter that the library divides by the iterations: walks of
  // 10, 20 and 30 visits are reported as 20.
  state.counters["visited"] = benchmark::Counter(state.counters["visited"], benchmark::Counter::kAvgIterations);
  state.counters["matches"] = benchmark::Counter(state.counters["matches"], benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FuzzyWalk)->Args({100000, 1})->Args({100000, 2})->Args({1000000, 1})->Args({1000000, 2});

void BM_RegexWalk(benchmark::State& state) {
  const TermDictionary& dict = Dict(static_cast<size_t>(state.range(0)));
  // The first pattern begins with a literal, so terms that do not start with "st" can be dropped
  // early. The second stays open for any run of lower-case letters, so little can be ruled out
  // before a term's end. Compilation is outside the timed loop.
  auto re = automaton::Regex::Compile(state.range(1) == 0 ? "st[a-z]*ing" : "[a-z]*ness");
  for (auto _ : state) {
    RegexTermAutomaton aut(*re);
    Walk(state, dict, aut);
  }
  state.counters["terms"] = static_cast<double>(dict.num_terms());
  state.counters["visited"] = benchmark::Counter(state.counters["visited"], benchmark::Counter::kAvgIterations);
  state.counters["matches"] = benchmark::Counter(state.counters["matches"], benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RegexWalk)->Args({1000000, 0})->Args({1000000, 1});

}  // namespace
}  // namespace quarnel

BENCHMARK_MAIN();
