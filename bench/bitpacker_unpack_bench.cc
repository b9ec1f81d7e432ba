// Throughput of 128-value block packing and unpacking per kernel and width.
// Items per second are integers decoded (or encoded) per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bitpacker/bitpacker.h"

namespace {

using quarnel::bitpacker::Kernel;
namespace bp = quarnel::bitpacker;

// Times packing and unpacking of 128-integer blocks, first per kernel and bit width, then through
// the dispatching entry with widths mixed. The input is prepared before the timed loops, so these
// hold little more than the kernel calls, and each call writes to the same one-block buffer. A
// captured benchmark fixes the kernel by name and gets its width from Widths as range(0); a kernel
// the CPU lacks is skipped before any data is built.
constexpr int kBlocks = 32;  // 16 KiB of output, stays in L1/L2

struct Blocks {
  std::vector<uint32_t> values;
  std::vector<uint8_t> packed;
};

Blocks MakeBlocks(uint32_t b) {
  std::mt19937 rng(1234);
  Blocks blocks;
  blocks.values.resize(kBlocks * 128);
  // A 32-bit value must not be shifted by 32, so full width gets its own mask. For b = 5 the mask
  // is (1 << 5) - 1 = 31.
  uint32_t mask = b == 32 ? 0xFFFFFFFFu : (1u << b) - 1;
  for (auto& v : blocks.values) v = rng() & mask;
  blocks.packed.resize(kBlocks * bp::PackedLen(b));
  for (int i = 0; i < kBlocks; ++i) {
    bp::PackBlock(blocks.values.data() + 128 * i, b, blocks.packed.data() + i * bp::PackedLen(b));
  }
  return blocks;
}

void BM_Unpack(benchmark::State& state, Kernel kernel) {
  if (!bp::KernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  uint32_t b = static_cast<uint32_t>(state.range(0));
  Blocks blocks = MakeBlocks(b);
  std::vector<uint32_t> out(128);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) {
      bp::UnpackBlockWith(kernel, blocks.packed.data() + i * bp::PackedLen(b), b, out.data());
      // The next block overwrites out, so without these two calls the compiler could drop the
      // stores as dead.
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  // One iteration handles 32 * 128 = 4096 integers.
  state.SetItemsProcessed(state.iterations() * kBlocks * 128);
}

void BM_Pack(benchmark::State& state, Kernel kernel) {
  if (!bp::KernelAvailable(kernel)) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  uint32_t b = static_cast<uint32_t>(state.range(0));
  Blocks blocks = MakeBlocks(b);
  // Sized for 32 bits, the largest width in Widths, so one block of any of them fits.
  std::vector<uint8_t> out(bp::PackedLen(32));
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) {
      bp::PackBlockWith(kernel, blocks.values.data() + 128 * i, b, out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocks * 128);
}

// Mixed widths, as a postings list sees them, through the dispatched entry.
void BM_UnpackMixedWidths(benchmark::State& state) {
  std::mt19937 rng(99);
  std::vector<uint32_t> widths(kBlocks);
  std::vector<size_t> offsets(kBlocks);
  std::vector<uint8_t> packed;
  std::vector<uint32_t> values(128);
  for (int i = 0; i < kBlocks; ++i) {
    // Widths run from 1 to 12, which keeps the shift below 32; width 3 gives the mask 7.
    widths[i] = 1 + rng() % 12;
    for (auto& v : values) v = rng() & ((1u << widths[i]) - 1);
    // The old size is where this block starts. Offsets are kept rather than pointers because the
    // resize may move the buffer.
    offsets[i] = packed.size();
    packed.resize(packed.size() + bp::PackedLen(widths[i]));
    bp::PackBlock(values.data(), widths[i], packed.data() + offsets[i]);
  }
  std::vector<uint32_t> out(128);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i) {
      bp::UnpackBlock(packed.data() + offsets[i], widths[i], out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocks * 128);
  state.SetLabel(bp::KernelName(bp::ActiveKernel()));
}

void Widths(benchmark::internal::Benchmark* b) {
  for (int w : {1, 3, 5, 8, 11, 16, 20, 25, 32}) b->Arg(w);
}

BENCHMARK_CAPTURE(BM_Unpack, avx2, Kernel::kAvx2)->Apply(Widths);
BENCHMARK_CAPTURE(BM_Unpack, sse2, Kernel::kSse2)->Apply(Widths);
BENCHMARK_CAPTURE(BM_Unpack, scalar, Kernel::kScalar)->Apply(Widths);
BENCHMARK_CAPTURE(BM_Pack, avx2, Kernel::kAvx2)->Apply(Widths);
BENCHMARK_CAPTURE(BM_Pack, sse2, Kernel::kSse2)->Apply(Widths);
BENCHMARK_CAPTURE(BM_Pack, scalar, Kernel::kScalar)->Apply(Widths);
BENCHMARK(BM_UnpackMixedWidths);

}  // namespace

BENCHMARK_MAIN();
