// Column value codecs: random access and range scans.
#include <benchmark/benchmark.h>

#include <random>

#include "columnar/column_values/compact_space.h"
#include "columnar/column_values/u64_codecs.h"

using namespace quarnel;
using namespace quarnel::column_values;

namespace {

// Times random reads, bulk reads and range scans on encoded columns. Generated values are encoded
// to bytes and a reader is opened over them before the timed loop, which then works only through
// that reader. The random access runs build a column of range(0) rows on each call, while the
// scans keep theirs in a function static, because the library may call a benchmark function
// several times while it settles the iteration count.
constexpr size_t kNumValues = 10'000'000;

std::shared_ptr<const ColumnValues> MakeColumn(CodecType codec, uint64_t modulo,
                                               size_t n = kNumValues) {
  std::mt19937_64 rng(1);
  std::vector<uint64_t> values(n);
  for (size_t i = 0; i < n; ++i) {
    // Bitpacked columns get plain noise below modulo. Otherwise the values follow a line of slope
    // 64 with noise on top: with modulo 64, row 3 lies in 192 to 255 and the column never
    // decreases.
    values[i] = codec == CodecType::kBitpacked ? rng() % modulo : i * 64 + rng() % modulo;
  }
  std::vector<CodecType> codecs = {codec};
  return *OpenU64Values(OwnedBytes::FromVector(*EncodeU64Values(values, codecs)));
}

std::vector<uint32_t> RandomPositions(size_t n, size_t num_values = kNumValues) {
  std::mt19937_64 rng(2);
  std::vector<uint32_t> pos(n);
  for (auto& p : pos) p = rng() % num_values;
  return pos;
}

// Random positions in a column of state.range(0) values of 20 bits: 1M
// values (2.5 MB) stay in cache, 10M (25 MB) mostly do not.
void BM_BitpackedRandomAccess(benchmark::State& state) {
  auto col = MakeColumn(CodecType::kBitpacked, 1 << 20, state.range(0));
  // The 65,536 positions are drawn up front, so the generator is not part of the measured time.
  auto pos = RandomPositions(1 << 16, state.range(0));
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t p : pos) sum += col->get_val(p);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * pos.size());
}
BENCHMARK(BM_BitpackedRandomAccess)->Arg(1'000'000)->Arg(10'000'000);

void BM_BitpackedBulkRandomAccess(benchmark::State& state) {
  auto col = MakeColumn(CodecType::kBitpacked, 1 << 20, state.range(0));
  auto pos = RandomPositions(1 << 16, state.range(0));
  // One output slot per position, allocated once and overwritten by each iteration.
  std::vector<uint64_t> out(pos.size());
  for (auto _ : state) {
    col->get_vals(pos, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * pos.size());
}
BENCHMARK(BM_BitpackedBulkRandomAccess)->Arg(1'000'000)->Arg(10'000'000);

void BM_BlockwiseLinearRandomAccess(benchmark::State& state) {
  auto col = MakeColumn(CodecType::kBlockwiseLinear, 64, state.range(0));
  auto pos = RandomPositions(1 << 16, state.range(0));
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t p : pos) sum += col->get_val(p);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * pos.size());
}
BENCHMARK(BM_BlockwiseLinearRandomAccess)->Arg(1'000'000)->Arg(10'000'000);

// A selective range (about 10% of the rows) over the whole column.
void BM_BitpackedRangeScan(benchmark::State& state) {
  static auto col = MakeColumn(CodecType::kBitpacked, 1 << 20);
  std::vector<uint32_t> hits;
  // Room for the case that every row matches; clear() keeps this capacity, so collecting hits does
  // not reallocate inside the timed loop.
  hits.reserve(kNumValues);
  for (auto _ : state) {
    hits.clear();
    col->get_positions_for_value_range(100000, 200000, 0, kNumValues, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  // Counts the rows scanned, not the hits.
  state.SetItemsProcessed(state.iterations() * kNumValues);
  state.counters["hits"] = hits.size();
}
BENCHMARK(BM_BitpackedRangeScan);

void BM_BlockwiseLinearRangeScan(benchmark::State& state) {
  static auto col = MakeColumn(CodecType::kBlockwiseLinear, 64);
  std::vector<uint32_t> hits;
  hits.reserve(kNumValues);
  // Values reach about 64 * 10M = 640M, so mid = 320M falls near row 5,000,000. The range is 60M
  // wide, and 60M / 64 gives roughly 937,500 matching rows, or 9.4%.
  const uint64_t mid = kNumValues * 32;
  for (auto _ : state) {
    hits.clear();
    col->get_positions_for_value_range(mid, mid + kNumValues * 6, 0, kNumValues, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * kNumValues);
}
BENCHMARK(BM_BlockwiseLinearRangeScan);

void BM_CompactSpaceRangeScan(benchmark::State& state) {
  static std::shared_ptr<const CompactSpaceReader> col = [] {
    std::mt19937_64 rng(3);
    std::vector<u128> values(kNumValues / 4);
    // All values share the bits above the low 32 and differ by less than 100,000, so the rows
    // crowd into a narrow band of the 128-bit range. The scan below covers about 10,000 of these
    // offsets, a tenth of the rows.
    for (auto& v : values) v = (u128{0xFFFF} << 32) | (0x0A000000 + rng() % 100000);
    return *CompactSpaceReader::Open(OwnedBytes::FromVector(*EncodeU128Values(values)));
  }();
  std::vector<uint32_t> hits;
  const u128 base = (u128{0xFFFF} << 32) | 0x0A000000;
  for (auto _ : state) {
    hits.clear();
    col->get_positions_for_value_range(base + 1000, base + 11000, 0, col->num_vals(), hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * col->num_vals());
}
BENCHMARK(BM_CompactSpaceRangeScan);

}  // namespace

BENCHMARK_MAIN();
