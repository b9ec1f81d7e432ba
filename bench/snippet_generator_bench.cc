// Snippet generation alone (no index, no document fetch): the descriptions
// of package records, each the text of one snippet, with the weights of one
// query term; reported per document (items/s) and per byte.
//
//   snippet_generator_bench [--corpus=FILE.jsonl[.gz]] [benchmark flags]
//
// Corpus: bench/bench_corpus.h (this machine's package records, or the
// file of --corpus or $QUARNEL_CORPUS).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_corpus.h"
#include "snippet/snippet_generator.h"
#include "tokenizer/tokenizer_manager.h"

namespace {

using namespace quarnel;

// The descriptions that contain `word` (as the hits of its term query would).
std::vector<const std::string*> Matching(const std::string& word) {
  std::vector<const std::string*> out;
  for (const std::string& t : bench_corpus::Texts()) {
    if (t.find(word) != std::string::npos) out.push_back(&t);
  }
  return out;
}

void BM_Snippet(benchmark::State& state, const char* word) {
  const std::vector<const std::string*> docs = Matching(word);
  if (docs.empty()) {
    state.SkipWithError("no text holds the word (pass --corpus=FILE)");
    return;
  }
  TokenizerManager tokenizers;
  SnippetGenerator gen(TermWeights{{word, 0.01f}}, *tokenizers.get("default"), 0);
  size_t i = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    const std::string& text = *docs[i];
    if (++i == docs.size()) i = 0;
    Snippet s = gen.snippet(text);
    std::string html = s.to_html();
    benchmark::DoNotOptimize(html);
    bytes += text.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(BM_Snippet, library, "library");
BENCHMARK_CAPTURE(BM_Snippet, python, "python");
BENCHMARK_CAPTURE(BM_Snippet, network, "network");

}  // namespace

int main(int argc, char** argv) {
  bench_corpus::TakeCorpusFlag(&argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
