/*
 * Packs and unpacks 128-value blocks through tables of functions indexed by bit width, and undoes
 * delta coding with prefix sums. The CPU is probed on first use, and the chosen table is kept in a
 * process-wide object that the plain calls read. The explicit-kernel calls look up their table
 * directly and leave that object alone. The prefix sums do not go through the tables: their SSE2
 * or scalar form is fixed at build time.
 */
#include "bitpacker/bitpacker.h"

#include <atomic>
#include <cassert>
#include <cstring>
#include <utility>

#include "bitpacker/kernels.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "common/io.h"

namespace quarnel::bitpacker {
namespace internal {
namespace {

// Portable reference implementation: one lane at a time, through a 64-bit
// window so that values straddling two words need no special case.
template <uint32_t B>
void ScalarPack(const uint32_t* in, uint8_t* out) {
  if constexpr (B == 0) {
    return;
  } else {
    // Shifting a 64-bit one keeps B = 32 well defined and gives 0xFFFFFFFF.
    constexpr uint64_t kMask = (uint64_t{1} << B) - 1;
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t acc = 0;
      uint32_t filled = 0;
      uint32_t word = 0;
      for (int k = 0; k < 32; ++k) {
        acc |= (static_cast<uint64_t>(in[4 * k + lane]) & kMask) << filled;
        filled += B;
        // At most 31 bits are left over, so adding 32 more fits the window. With B = 3, the
        // eleventh value brings filled to 33: a word goes out and one bit stays. A lane's 32 * B
        // bits fill exactly B words, so nothing needs flushing after the loop.
        if (filled >= 32) {
          uint32_t w = static_cast<uint32_t>(acc);
          std::memcpy(out + 16 * word + 4 * lane, &w, 4);
          ++word;
          acc >>= 32;
          filled -= 32;
        }
      }
    }
  }
}

template <uint32_t B>
void ScalarUnpack(const uint8_t* in, uint32_t* out) {
  if constexpr (B == 0) {
    // A zero-width block has no bytes to read, but the output must still be filled.
    for (int i = 0; i < 128; ++i) out[i] = 0;
  } else {
    constexpr uint64_t kMask = (uint64_t{1} << B) - 1;
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t acc = 0;
      uint32_t avail = 0;
      uint32_t word = 0;
      for (int k = 0; k < 32; ++k) {
        // Loading only when bits run short reads exactly B words per lane, never past the block.
        if (avail < B) {
          acc |= static_cast<uint64_t>(LoadU32Le(in + 16 * word + 4 * lane)) << avail;
          ++word;
          avail += 32;
        }
        out[4 * k + lane] = static_cast<uint32_t>(acc & kMask);
        acc >>= B;
        avail -= B;
      }
    }
  }
}

template <size_t... Bs>
KernelTable MakeScalarTable(std::index_sequence<Bs...>) {
  return KernelTable{{&ScalarPack<Bs>...}, {&ScalarUnpack<Bs>...}};
}

}  // namespace

const KernelTable& ScalarTable() {
  // 33 entries cover the widths 0 to 32, so the bit width is the index.
  static const KernelTable table = MakeScalarTable(std::make_index_sequence<33>{});
  return table;
}

}  // namespace internal

namespace {

const internal::KernelTable& TableFor(Kernel kernel) {
  switch (kernel) {
#if defined(__x86_64__) || defined(__i386__)
    case Kernel::kAvx2: return internal::Avx2Table();
    case Kernel::kSse2: return internal::Sse2Table();
#endif
    // On other architectures every kernel value ends up here.
    default: return internal::ScalarTable();
  }
}

Kernel DetectKernel() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // The widest kernel is tested first, because the first hit wins.
  if (__builtin_cpu_supports("avx2")) return Kernel::kAvx2;
  if (__builtin_cpu_supports("sse2")) return Kernel::kSse2;
#endif
  return Kernel::kScalar;
}

// Keeps the table pointer beside the kernel so that packing a block needs no switch.
struct Active {
  std::atomic<Kernel> kernel;
  std::atomic<const internal::KernelTable*> table;
  Active() {
    Kernel k = DetectKernel();
    kernel.store(k);
    table.store(&TableFor(k));
  }
};

Active& GetActive() {
  static Active active;
  return active;
}

const internal::KernelTable& ActiveTable() {
  return *GetActive().table.load(std::memory_order_relaxed);
}

}  // namespace

bool KernelAvailable(Kernel kernel) {
  switch (kernel) {
    case Kernel::kScalar: return true;
#if defined(__x86_64__) || defined(__i386__)
    case Kernel::kSse2: __builtin_cpu_init(); return __builtin_cpu_supports("sse2");
    case Kernel::kAvx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
#endif
    default: return false;
  }
}

Kernel ActiveKernel() { return GetActive().kernel.load(); }

bool SetActiveKernelForTesting(Kernel kernel) {
  // A refused kernel leaves the current choice untouched.
  if (!KernelAvailable(kernel)) return false;
  GetActive().kernel.store(kernel);
  GetActive().table.store(&TableFor(kernel));
  return true;
}

const char* KernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::kScalar: return "scalar";
    case Kernel::kSse2: return "sse2";
    case Kernel::kAvx2: return "avx2";
  }
  return "?";
}

uint8_t BlockNumBits(const uint32_t* in) {
  uint32_t acc = 0;
  // The OR has the same top bit as the largest value: 5 | 8 = 13 needs 4 bits, as 8 does.
  for (size_t i = 0; i < kBlockLen; ++i) acc |= in[i];
  return NumBits(acc);
}

size_t PackBlock(const uint32_t* in, uint32_t num_bits, uint8_t* out) {
  assert(num_bits <= 32);
  // num_bits indexes the table directly, so callers must keep it within 32 even in builds where
  // assert is compiled out.
  ActiveTable().pack[num_bits](in, out);
  return PackedLen(num_bits);
}

size_t UnpackBlock(const uint8_t* in, uint32_t num_bits, uint32_t* out) {
  assert(num_bits <= 32);
  ActiveTable().unpack[num_bits](in, out);
  return PackedLen(num_bits);
}

size_t PackBlockWith(Kernel kernel, const uint32_t* in, uint32_t num_bits, uint8_t* out) {
  assert(num_bits <= 32 && KernelAvailable(kernel));
  TableFor(kernel).pack[num_bits](in, out);
  return PackedLen(num_bits);
}

size_t UnpackBlockWith(Kernel kernel, const uint8_t* in, uint32_t num_bits, uint32_t* out) {
  assert(num_bits <= 32 && KernelAvailable(kernel));
  TableFor(kernel).unpack[num_bits](in, out);
  return PackedLen(num_bits);
}

namespace {
template <uint32_t kPlus>
inline void PrefixSumImpl(const uint32_t* in, uint32_t base, uint32_t* out) {
#if defined(__SSE2__)
  // Four running sums per step: an in-register scan, then the carry of the
  // previous step; the serial dependency is one add and one shuffle per four.
  __m128i carry = _mm_set1_epi32(static_cast<int>(base));
  const __m128i plus = _mm_set1_epi32(static_cast<int>(kPlus));
  for (size_t k = 0; k < kBlockLen / 4; ++k) {
    // Each group of four is loaded before its result is stored, which is what lets `in` and `out`
    // be the same block.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + k);
    if constexpr (kPlus != 0) v = _mm_add_epi32(v, plus);
    // Two shifted adds build the running sums: 1,2,3,4 becomes 1,3,5,7 here and 1,3,6,10 after the
    // next line. With a carry of 100 the step stores 101,103,106,110.
    v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi32(v, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + k, v);
    // Copies the last sum into all four lanes, since every value of the next step builds on it.
    carry = _mm_shuffle_epi32(v, 0xFF);
  }
#else
  uint32_t acc = base;
  for (size_t i = 0; i < kBlockLen; ++i) {
    acc += in[i] + kPlus;
    out[i] = acc;
  }
#endif
}
}  // namespace

void PrefixSumPlusOne(const uint32_t* in, uint32_t base, uint32_t* out) {
  PrefixSumImpl<1>(in, base, out);
}

void PrefixSum(const uint32_t* in, uint32_t base, uint32_t* out) {
  PrefixSumImpl<0>(in, base, out);
}

}  // namespace quarnel::bitpacker
