// Indexing-arena throughput: tokens recorded per second into an
// ArenaHashMap whose values hold an Expull of document deltas, the way the
// segment writer records postings; and raw Expull appends.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "stacker/arena_hashmap.h"
#include "stacker/expull.h"

namespace {

using namespace quarnel;

// Measures how fast tokens are recorded in an arena-backed hash map, and how fast integers are
// appended to one arena list. A random vocabulary and a skewed stream of word indexes are prepared
// before timing. Each token then looks up its word and replaces that word's record, which holds
// the current document, the count within it and the list written so far. A count reaches the list
// only when the word appears in a later document, so the latest count stays in the record.
struct Recorder {
  Expull list;
  uint32_t doc;
  uint32_t tf;
};

// Words have 3 to 11 letters and may repeat, in which case they share a map entry, so the map can
// hold fewer than n words.
std::vector<std::string> Vocabulary(size_t n) {
  std::mt19937 rng(3);
  std::vector<std::string> words;
  for (size_t i = 0; i < n; ++i) {
    std::string w;
    size_t len = 3 + rng() % 9;
    for (size_t k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + rng() % 26));
    words.push_back(std::move(w));
  }
  return words;
}

// Zipf-like token stream over the vocabulary.
std::vector<uint32_t> Stream(size_t vocab, size_t tokens) {
  std::mt19937 rng(4);
  std::vector<double> weights(vocab);
  // Weight falls with rank: the first word is drawn about twice as often as the second and ten
  // times as often as the tenth.
  for (size_t i = 0; i < vocab; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
  std::discrete_distribution<uint32_t> dist(weights.begin(), weights.end());
  std::vector<uint32_t> out(tokens);
  for (auto& t : out) t = dist(rng);
  return out;
}

void BM_RecordTokens(benchmark::State& state) {
  const size_t vocab = static_cast<size_t>(state.range(0));
  const auto words = Vocabulary(vocab);
  const auto stream = Stream(vocab, 1'000'000);
  for (auto _ : state) {
    // Each iteration starts from an empty map, so inserting new words and growing are measured
    // too.
    ArenaHashMap map(1 << 16);
    uint32_t doc = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
      // The first token already raises doc to 1; a million tokens make 10,000 documents.
      if (i % 100 == 0) ++doc;  // 100 tokens per document
      const std::string& w = words[stream[i]];
      MemoryArena& arena = map.arena();
      auto r = map.mutate_or_create<Recorder>(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(w.data()), w.size()),
          [&](const Recorder* cur) {
            if (cur == nullptr) {
              Recorder rec{Expull(), doc, 1};
              // The first document is written as its full number, the base for later deltas.
              rec.list.write_u32_vint(arena, doc);
              return rec;
            }
            // Works on a copy and returns it, so the changes take effect through the returned
            // value.
            Recorder rec = *cur;
            if (rec.doc != doc) {
              // Closes the previous document before starting the new one. A word seen twice in
              // document 3 and then in document 7 has the list 3, 2, 4 and the record doc 7, tf 1.
              rec.list.write_u32_vint(arena, rec.tf);
              rec.list.write_u32_vint(arena, doc - rec.doc);
              rec.doc = doc;
              rec.tf = 1;
            } else {
              ++rec.tf;
            }
            return rec;
          });
      benchmark::DoNotOptimize(r);
    }
    benchmark::DoNotOptimize(map.mem_usage());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_RecordTokens)->Arg(1000)->Arg(100000);

void BM_ExpullAppendVInt(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<uint32_t> values(1 << 16);
  // Random shifts of 0 to 31 bits mix small and large values, so the encoded lengths vary.
  for (auto& v : values) v = rng() >> (rng() % 32);
  for (auto _ : state) {
    MemoryArena arena;
    Expull list;
    // Repeats the 65,536 values 16 times into the same list, 1,048,576 appends per iteration.
    for (int rep = 0; rep < 16; ++rep) {
      for (uint32_t v : values) list.write_u32_vint(arena, v);
    }
    benchmark::DoNotOptimize(list.tail());
  }
  state.SetItemsProcessed(state.iterations() * 16 * static_cast<int64_t>(values.size()));
}
BENCHMARK(BM_ExpullAppendVInt);

}  // namespace

BENCHMARK_MAIN();
