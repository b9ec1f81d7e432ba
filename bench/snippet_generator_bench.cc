// Snippet generation alone (no index, no document fetch): the descriptions
// of package records, each the text of one snippet, with the weights of one
// query term; reported per document (items/s) and per byte.
//
//   snippet_generator_bench [--corpus=FILE.jsonl[.gz]] [benchmark flags]
//
// Without --corpus the packages installed on this machine are read from
// /var/lib/dpkg/status.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "snippet/snippet_generator.h"
#include "tokenizer/tokenizer_manager.h"

namespace {

using namespace quarnel;

std::string g_corpus;

std::vector<std::string> ReadJsonLines(const std::string& path) {
  std::vector<std::string> out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[1 << 16];
  std::string line;
  while (gzgets(f, buf, sizeof buf)) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;
    auto json = ParseJson(line);
    line.clear();
    if (!json.ok() || !json->is_object()) continue;
    std::string text;
    for (const char* k : {"summary", "description"}) {
      if (const Json* v = json->find(k); v && v->is_string()) text += v->as_string() + "\n";
    }
    out.push_back(std::move(text));
  }
  gzclose(f);
  return out;
}

// The Description field of each stanza, continuation lines included.
std::vector<std::string> ReadDpkgStatus() {
  std::vector<std::string> out;
  std::ifstream in("/var/lib/dpkg/status");
  std::string line, current;
  bool in_description = false;
  while (std::getline(in, line)) {
    if (line.rfind("Description: ", 0) == 0) {
      if (!current.empty()) out.push_back(current);
      current = line.substr(13) + "\n";
      in_description = true;
    } else if (in_description && !line.empty() && line[0] == ' ') {
      current += line.substr(1) + "\n";
    } else {
      in_description = false;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts =
      g_corpus.empty() ? ReadDpkgStatus() : ReadJsonLines(g_corpus);
  return texts;
}

// The descriptions that contain `word` (as the hits of its term query would).
std::vector<const std::string*> Matching(const std::string& word) {
  std::vector<const std::string*> out;
  for (const std::string& t : Texts()) {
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
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--corpus=", 9) == 0) {
      g_corpus = argv[i] + 9;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
