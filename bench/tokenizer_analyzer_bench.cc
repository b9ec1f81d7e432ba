// Analyzer throughput on English prose: the long descriptions of the Debian
// package corpus. Reports bytes per second and heap allocations per token
// (counted by a replaced global operator new while the analyzers run).
//
// Corpus: bench/bench_corpus.h (this machine's package records, or
// $QUARNEL_CORPUS).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "tokenizer/analyzer_description.h"
#include "tokenizer/simple_tokenizer.h"
#include "tokenizer/tokenizer_manager.h"

// The replaced operator new and delete below pair malloc with free; GCC
// cannot see that they match.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Measures how fast analyzers turn prose into tokens and how often they allocate meanwhile. The
// descriptions are unpacked and parsed once into a cached list; each benchmark then builds an
// analyzer and hands it to Run, which streams the whole list through it. The operator new below
// bumps this counter for the entire process, and Run subtracts two readings taken around its timed
// loop, so corpus loading and the warm-up pass stay out of the figure.
std::atomic<uint64_t> g_allocations{0};

}  // namespace

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace quarnel {
namespace {

void Run(benchmark::State& state, TextAnalyzer analyzer) {
  const auto& texts = bench_corpus::Descriptions();
  if (texts.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  uint64_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  // One warm-up pass so that buffers reach their working size.
  for (const auto& t : texts) analyzer.token_stream(t).process([](const Token&) {});
  uint64_t tokens = 0;
  const uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& t : texts) {
      TokenStream& stream = analyzer.token_stream(t);
      while (stream.advance()) {
        ++tokens;
        benchmark::DoNotOptimize(stream.token().text.data());
      }
    }
  }
  const uint64_t allocations = g_allocations.load() - allocations_before;
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.counters["allocs/token"] = tokens == 0 ? 0.0 : static_cast<double>(allocations) / static_cast<double>(tokens);
}

// The analyzer is built before Run starts timing, so its construction is not measured.
void BM_Default(benchmark::State& state) { Run(state, *TokenizerManager().get("default")); }
void BM_EnStem(benchmark::State& state) { Run(state, *TokenizerManager().get("en_stem")); }
void BM_Whitespace(benchmark::State& state) { Run(state, *TokenizerManager().get("whitespace")); }

// The "default" pipeline chosen at run time (as a script builds it).
void BM_DefaultDynamic(benchmark::State& state) {
  auto a = BuildAnalyzer(TokenizerDescription::Simple(),
                         std::vector<FilterDescription>{FilterDescription::RemoveLong(40), FilterDescription::LowerCase()});
  Run(state, std::move(a).value());
}

void BM_FoldedStopWords(benchmark::State& state) {
  auto a = BuildAnalyzer(TokenizerDescription::Simple(),
                         std::vector<FilterDescription>{FilterDescription::LowerCase(), FilterDescription::AsciiFolding(),
                                                        FilterDescription::StopWords("english")});
  Run(state, std::move(a).value());
}

// The tokenizer of "default" alone.
void BM_SimpleTokenizerOnly(benchmark::State& state) { Run(state, TextAnalyzer(SimpleTokenizer{})); }

BENCHMARK(BM_SimpleTokenizerOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Default)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnStem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Whitespace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultDynamic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldedStopWords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarnel

BENCHMARK_MAIN();
