// Postings cursor throughput: advance over a dense list (every document),
// advance over a sparse one, seeks, and serialization.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/io.h"
#include "postings/postings_cursor.h"
#include "postings/serializer.h"
#include "postings/term_info_sink.h"

namespace {

using namespace quarnel;

// Times reading and writing the postings list of a single term. Build serializes a generated list
// into memory and keeps the bytes along with the term info that the sink collected. The reading
// benchmarks open a cursor from that info and those bytes in each iteration, then walk the list to
// TERMINATED or seek through it, summing what they read so that the decoding cannot be optimized
// away. BM_SerializeDense does without Build and times the serializer itself.
struct Field {
  std::vector<uint8_t> idx, pos;
  InMemoryTermInfoSink terms;
  OwnedBytes postings, positions;
};

// One term over `num_docs` documents (every `gap`-th one), tf 1..4.
std::unique_ptr<Field> Build(RecordOption option, uint32_t num_docs, uint32_t max_gap) {
  auto f = std::make_unique<Field>();
  VecWriter idx, pos;
  auto s = FieldSerializer::Open(option, 0, std::nullopt, 0, &idx, &pos, &f->terms);
  std::mt19937 rng(1);
  const uint8_t key[] = {'t'};
  (void)(*s)->new_term(key, num_docs, true);
  uint32_t doc = 0;
  std::vector<uint32_t> positions;
  for (uint32_t i = 0; i < num_docs; ++i) {
    uint32_t tf = 1 + rng() % 4;
    // One entry per occurrence, so the length matches tf.
    positions.assign(tf, 1);
    (void)(*s)->write_doc(doc, tf, positions);
    // With max_gap 1 the ids are consecutive from 0. Otherwise each step is 1 to max_gap: for 1000
    // the mean is 500.5, so a million documents end near id 500 million, and even the largest
    // steps stay below 2^32.
    doc += max_gap == 1 ? 1 : 1 + rng() % max_gap;
  }
  (void)(*s)->close();
  // Taken only after close, because the serializer writes through pointers to these writers until
  // then.
  f->idx = idx.take();
  f->pos = pos.take();
  // The cursor's bytes start at offset 8 of the serialized output, so idx must hold at least 8
  // bytes.
  f->postings = OwnedBytes::FromVector(std::vector<uint8_t>(f->idx.begin() + 8, f->idx.end()));
  f->positions = OwnedBytes::FromVector(f->pos);
  return f;
}

void BM_AdvanceDense(benchmark::State& state) {
  // The arguments 0, 1 and 2 are cast straight to RecordOption, so the enum's numeric values
  // decide which option a run measures. The list is written and read with the same one.
  const RecordOption option = static_cast<RecordOption>(state.range(0));
  const uint32_t n = 1'000'000;
  auto f = Build(option, n, 1);
  // Build writes a single term, so its info is entry 0.
  const TermInfo info = f->terms.entries()[0].info;
  uint64_t docs = 0;
  for (auto _ : state) {
    auto c = PostingsCursor::Open(info, f->postings, f->positions, option, option);
    uint64_t sum = 0;
    // An opened cursor already stands on the first document; calling advance first would skip it.
    for (uint32_t d = c->doc(); d != TERMINATED; d = c->advance()) sum += d;
    benchmark::DoNotOptimize(sum);
    docs += n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(docs));
}
BENCHMARK(BM_AdvanceDense)->Arg(0)->Arg(1)->Arg(2);

void BM_AdvanceDenseWithFreqs(benchmark::State& state) {
  const uint32_t n = 1'000'000;
  auto f = Build(RecordOption::kWithFreqs, n, 1);
  const TermInfo info = f->terms.entries()[0].info;
  uint64_t docs = 0;
  for (auto _ : state) {
    auto c = PostingsCursor::Open(info, f->postings, f->positions, RecordOption::kWithFreqs,
                                  RecordOption::kWithFreqs);
    uint64_t sum = 0;
    // Reading term_freq for each document adds the cost of the frequencies, which BM_AdvanceDense
    // never asks for.
    for (uint32_t d = c->doc(); d != TERMINATED; d = c->advance()) sum += d + c->term_freq();
    benchmark::DoNotOptimize(sum);
    docs += n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(docs));
}
BENCHMARK(BM_AdvanceDenseWithFreqs);

void BM_AdvanceSparse(benchmark::State& state) {
  const uint32_t n = 1'000'000;
  auto f = Build(RecordOption::kBasic, n, 1000);
  const TermInfo info = f->terms.entries()[0].info;
  uint64_t docs = 0;
  for (auto _ : state) {
    auto c = PostingsCursor::Open(info, f->postings, f->positions, RecordOption::kBasic,
                                  RecordOption::kBasic);
    uint64_t sum = 0;
    for (uint32_t d = c->doc(); d != TERMINATED; d = c->advance()) sum += d;
    benchmark::DoNotOptimize(sum);
    docs += n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(docs));
}
BENCHMARK(BM_AdvanceSparse);

// Seeks with a stride of `range(0)` documents over a dense list.
void BM_SeekDense(benchmark::State& state) {
  const uint32_t n = 1'000'000;
  const uint32_t stride = static_cast<uint32_t>(state.range(0));
  auto f = Build(RecordOption::kBasic, n, 1);
  const TermInfo info = f->terms.entries()[0].info;
  uint64_t seeks = 0;
  for (auto _ : state) {
    auto c = PostingsCursor::Open(info, f->postings, f->positions, RecordOption::kBasic,
                                  RecordOption::kBasic);
    uint64_t sum = 0;
    // Targets only ascend, and each iteration starts over with a new cursor. The list holds every
    // id below n, so a seek to t finds t itself. Stride 7 makes 142,858 seeks per iteration,
    // stride 1000 makes 1,000.
    for (uint32_t t = 0; t < n; t += stride) {
      sum += c->seek(t);
      ++seeks;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(seeks));
}
BENCHMARK(BM_SeekDense)->Arg(7)->Arg(100)->Arg(1000);

// Opening a short term's cursor and reading its documents (the common case
// for rare terms and for query expansions).
void BM_OpenShortTerm(benchmark::State& state) {
  // Three documents with steps of 1 to 50, so the ids do not exceed 100 and opening the cursor
  // weighs heavily in the time.
  auto f = Build(RecordOption::kWithFreqs, 3, 50);
  const TermInfo info = f->terms.entries()[0].info;
  for (auto _ : state) {
    auto c = PostingsCursor::Open(info, f->postings, f->positions, RecordOption::kWithFreqs,
                                  RecordOption::kWithFreqs);
    uint64_t sum = 0;
    for (uint32_t d = c->doc(); d != TERMINATED; d = c->advance()) sum += d;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenShortTerm);

void BM_OpenShortTermInPlace(benchmark::State& state) {
  auto f = Build(RecordOption::kWithFreqs, 3, 50);
  const TermInfo info = f->terms.entries()[0].info;
  // One cursor is reopened in each iteration, where BM_OpenShortTerm gets a new one from Open; the
  // workload is otherwise the same, so the two results can be compared directly.
  PostingsCursor c;
  for (auto _ : state) {
    (void)c.open(info, f->postings, f->positions, RecordOption::kWithFreqs, RecordOption::kWithFreqs);
    uint64_t sum = 0;
    for (uint32_t d = c.doc(); d != TERMINATED; d = c.advance()) sum += d;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenShortTermInPlace);

void BM_SerializeDense(benchmark::State& state) {
  const uint32_t n = 1'000'000;
  std::vector<uint32_t> positions(1, 1);
  uint64_t docs = 0;
  for (auto _ : state) {
    // New writers and a new sink per iteration, so the growth of their buffers is part of the
    // measured time.
    VecWriter idx, pos;
    InMemoryTermInfoSink terms;
    auto s = FieldSerializer::Open(RecordOption::kWithFreqsAndPositions, 0, std::nullopt, 0, &idx,
                                   &pos, &terms);
    const uint8_t key[] = {'t'};
    (void)(*s)->new_term(key, n, true);
    // Consecutive ids with one occurrence each, so the same one-element positions vector fits
    // every call.
    for (uint32_t d = 0; d < n; ++d) (void)(*s)->write_doc(d, 1, positions);
    (void)(*s)->close();
    benchmark::DoNotOptimize(idx.data().data());
    docs += n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(docs));
}
BENCHMARK(BM_SerializeDense);

}  // namespace

BENCHMARK_MAIN();
