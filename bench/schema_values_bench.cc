// Micro benchmarks of the value encodings on indexing and query paths.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "schema/datetime.h"
#include "schema/facet.h"
#include "schema/term.h"

namespace quarnel {
namespace {

// The segment writer's pattern: one term buffer per field, the value bytes
// replaced for each token.
void BM_TermSetText(benchmark::State& state) {
  const std::vector<std::string> tokens = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"};
  Term term(3, ValueType::kStr);
  size_t i = 0;
  for (auto _ : state) {
    // The mask works as a modulo because there are exactly eight tokens; a list of another length
    // needs a different wrap.
    term.set_text(tokens[i++ & 7]);
    benchmark::DoNotOptimize(term.bytes().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TermSetText);

void BM_TermF64(benchmark::State& state) {
  Term term(3, ValueType::kF64);
  // Steps of 0.5 are exact at this size and reach zero after 2,000,000 iterations, so long runs
  // encode both negative and positive values.
  double v = -1e6;
  for (auto _ : state) {
    term.set_f64(v);
    v += 0.5;
    benchmark::DoNotOptimize(term.bytes().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TermF64);

void BM_ParseRfc3339(benchmark::State& state) {
  // Includes a leap day, a fraction and an offset; the instant is 07:00:45.123456 UTC.
  const std::string text = "2024-02-29T12:30:45.123456+05:30";
  for (auto _ : state) benchmark::DoNotOptimize(ParseRfc3339(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRfc3339);

void BM_FormatRfc3339(benchmark::State& state) {
  // The same instant as the text in BM_ParseRfc3339.
  DateTime d = DateTime::FromTimestampNanos(1'709'190'045'123'456'000);
  for (auto _ : state) benchmark::DoNotOptimize(d.ToRfc3339());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatRfc3339);

void BM_FacetParse(benchmark::State& state) {
  // The literal holds a single backslash before the last slash, giving the parser an escaped slash
  // to handle.
  const std::string text = "/category/electronics/phones/smart\\/phones";
  for (auto _ : state) benchmark::DoNotOptimize(Facet::Parse(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacetParse);

void BM_Base64Decode(benchmark::State& state) {
  std::vector<uint8_t> raw(4096);
  // Since 31 is odd, each run of 256 bytes contains every byte value once.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 31);
  const std::string text = Base64Encode(raw);
  // Reused by all iterations, so its storage need not be allocated anew each time.
  std::vector<uint8_t> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Base64Decode(text, out));
  }
  // Counts encoded characters, about 5,460 for the 4,096 raw bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Base64Decode);

}  // namespace
}  // namespace quarnel

BENCHMARK_MAIN();
