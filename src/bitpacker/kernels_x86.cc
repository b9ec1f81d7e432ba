// SSE2 and AVX2 kernels. Every width has its own fully unrolled function so
// that all shifts are immediates; the AVX2 functions are compiled for that
// target only and are reached solely through the run-time dispatch.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "bitpacker/kernels.h"

#define QUARNEL_INLINE inline __attribute__((always_inline))
#define QUARNEL_AVX2 __attribute__((target("avx2")))

namespace quarnel::bitpacker::internal {
namespace {

// ---------------------------------------------------------------- SSE2 ----
// Vector k holds values 4k..4k+3, one per lane; lane word j is vector j of the
// packed bytes, so packing is the scalar lane algorithm on 4 lanes at once.

template <int B, int K>
QUARNEL_INLINE void Sse2PackStep(const __m128i* __restrict in, __m128i* __restrict out,
                                 __m128i& acc, __m128i mask) {
  constexpr int kPos = K * B;
  constexpr int kWord = kPos >> 5;
  constexpr int kShift = kPos & 31;
  __m128i v = _mm_and_si128(_mm_loadu_si128(in + K), mask);
  if constexpr (kShift == 0) {
    acc = v;
  } else {
    acc = _mm_or_si128(acc, _mm_slli_epi32(v, kShift));
  }
  if constexpr (kShift + B >= 32) {
    _mm_storeu_si128(out + kWord, acc);
    if constexpr (kShift + B > 32) acc = _mm_srli_epi32(v, 32 - kShift);
  }
}

template <int B, size_t... K>
QUARNEL_INLINE void Sse2PackAll(const __m128i* __restrict in, __m128i* __restrict out,
                                std::index_sequence<K...>) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>(B == 32 ? 0xFFFFFFFFu : (1u << B) - 1));
  __m128i acc = _mm_setzero_si128();
  (Sse2PackStep<B, static_cast<int>(K)>(in, out, acc, mask), ...);
}

template <int B>
void Sse2Pack(const uint32_t* in, uint8_t* out) {
  if constexpr (B == 0) {
    return;
  } else if constexpr (B == 32) {
    std::memcpy(out, in, 512);
  } else {
    Sse2PackAll<B>(reinterpret_cast<const __m128i*>(in), reinterpret_cast<__m128i*>(out),
                   std::make_index_sequence<32>{});
  }
}

template <int B, int K>
QUARNEL_INLINE void Sse2UnpackStep(const __m128i* __restrict in, __m128i* __restrict out,
                                   __m128i mask) {
  constexpr int kPos = K * B;
  constexpr int kWord = kPos >> 5;
  constexpr int kShift = kPos & 31;
  __m128i v = _mm_loadu_si128(in + kWord);
  if constexpr (kShift != 0) v = _mm_srli_epi32(v, kShift);
  if constexpr (kShift + B > 32) {
    v = _mm_or_si128(v, _mm_slli_epi32(_mm_loadu_si128(in + kWord + 1), 32 - kShift));
  }
  if constexpr (kShift + B != 32) v = _mm_and_si128(v, mask);
  _mm_storeu_si128(out + K, v);
}

template <int B, size_t... K>
QUARNEL_INLINE void Sse2UnpackAll(const __m128i* __restrict in, __m128i* __restrict out,
                                  std::index_sequence<K...>) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>((1u << B) - 1));
  (Sse2UnpackStep<B, static_cast<int>(K)>(in, out, mask), ...);
}

template <int B>
void Sse2Unpack(const uint8_t* in, uint32_t* out) {
  if constexpr (B == 0) {
    std::memset(out, 0, 512);
  } else if constexpr (B == 32) {
    std::memcpy(out, in, 512);
  } else {
    Sse2UnpackAll<B>(reinterpret_cast<const __m128i*>(in), reinterpret_cast<__m128i*>(out),
                     std::make_index_sequence<32>{});
  }
}

// ---------------------------------------------------------------- AVX2 ----
// Decoding produces 8 values (vectors k = 2m and 2m + 1) per 256-bit step:
// the low half reads lane word w0 = k0*B/32, the high half word w1, which is
// w0 or w0 + 1, so one unaligned 256-bit load (or a broadcast) fetches both;
// per-half variable shifts then extract the two value vectors together.

template <int W0, int W1>
QUARNEL_AVX2 QUARNEL_INLINE __m256i Avx2LoadPair(const uint8_t* in) {
  static_assert(W1 == W0 || W1 == W0 + 1);
  if constexpr (W1 == W0) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * W0)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16 * W0));
  }
}

constexpr int Min(int a, int b) { return a < b ? a : b; }

template <int B, int M>
QUARNEL_AVX2 QUARNEL_INLINE void Avx2UnpackStep(const uint8_t* __restrict in,
                                                __m256i* __restrict out, __m256i mask) {
  constexpr int kPos0 = 2 * M * B;
  constexpr int kPos1 = kPos0 + B;
  constexpr int kW0 = kPos0 >> 5, kW1 = kPos1 >> 5;
  constexpr int kS0 = kPos0 & 31, kS1 = kPos1 & 31;
  __m256i v = Avx2LoadPair<kW0, kW1>(in);
  if constexpr (kS0 != 0 || kS1 != 0) {
    v = _mm256_srlv_epi32(v, _mm256_setr_epi32(kS0, kS0, kS0, kS0, kS1, kS1, kS1, kS1));
  }
  constexpr bool kSpill0 = kS0 + B > 32;
  constexpr bool kSpill1 = kS1 + B > 32;
  if constexpr (kSpill0 || kSpill1) {
    // A half that does not spill may read any in-bounds word: its bits land
    // at or above bit B and the mask clears them. Shift counts of 32 give 0.
    constexpr int kN0 = Min(kW0 + 1, B - 1);
    constexpr int kN1 = Min(kW1 + 1, B - 1);
    constexpr int kL0 = kSpill0 ? 32 - kS0 : 32;
    constexpr int kL1 = kSpill1 ? 32 - kS1 : 32;
    __m256i n = Avx2LoadPair<kN0, kN1>(in);
    v = _mm256_or_si256(
        v, _mm256_sllv_epi32(n, _mm256_setr_epi32(kL0, kL0, kL0, kL0, kL1, kL1, kL1, kL1)));
  }
  _mm256_storeu_si256(out + M, _mm256_and_si256(v, mask));
}

template <int B, size_t... M>
QUARNEL_AVX2 QUARNEL_INLINE void Avx2UnpackAll(const uint8_t* __restrict in,
                                               __m256i* __restrict out,
                                               std::index_sequence<M...>) {
  const __m256i mask = _mm256_set1_epi32(static_cast<int>((1u << B) - 1));
  (Avx2UnpackStep<B, static_cast<int>(M)>(in, out, mask), ...);
}

template <int B>
QUARNEL_AVX2 void Avx2Unpack(const uint8_t* in, uint32_t* out) {
  if constexpr (B == 0) {
    const __m256i z = _mm256_setzero_si256();
    for (int i = 0; i < 16; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + i, z);
  } else if constexpr (B == 32) {
    for (int i = 0; i < 16; ++i) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + i,
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in) + i));
    }
  } else {
    Avx2UnpackAll<B>(in, reinterpret_cast<__m256i*>(out), std::make_index_sequence<16>{});
  }
}

// Packing accumulates whole lane words, which are 128 bits wide in this
// layout; the AVX2 build runs the same steps in VEX encoding.
template <int B, int K>
QUARNEL_AVX2 QUARNEL_INLINE void Avx2PackStep(const __m128i* __restrict in,
                                              __m128i* __restrict out, __m128i& acc,
                                              __m128i mask) {
  constexpr int kPos = K * B;
  constexpr int kWord = kPos >> 5;
  constexpr int kShift = kPos & 31;
  __m128i v = _mm_and_si128(_mm_loadu_si128(in + K), mask);
  if constexpr (kShift == 0) {
    acc = v;
  } else {
    acc = _mm_or_si128(acc, _mm_slli_epi32(v, kShift));
  }
  if constexpr (kShift + B >= 32) {
    _mm_storeu_si128(out + kWord, acc);
    if constexpr (kShift + B > 32) acc = _mm_srli_epi32(v, 32 - kShift);
  }
}

template <int B, size_t... K>
QUARNEL_AVX2 QUARNEL_INLINE void Avx2PackAll(const __m128i* __restrict in,
                                             __m128i* __restrict out,
                                             std::index_sequence<K...>) {
  const __m128i mask = _mm_set1_epi32(static_cast<int>((1u << B) - 1));
  __m128i acc = _mm_setzero_si128();
  (Avx2PackStep<B, static_cast<int>(K)>(in, out, acc, mask), ...);
}

template <int B>
QUARNEL_AVX2 void Avx2Pack(const uint32_t* in, uint8_t* out) {
  if constexpr (B == 0) {
    return;
  } else if constexpr (B == 32) {
    std::memcpy(out, in, 512);
  } else {
    Avx2PackAll<B>(reinterpret_cast<const __m128i*>(in), reinterpret_cast<__m128i*>(out),
                   std::make_index_sequence<32>{});
  }
}

template <size_t... Bs>
KernelTable MakeSse2Table(std::index_sequence<Bs...>) {
  return KernelTable{{&Sse2Pack<static_cast<int>(Bs)>...},
                     {&Sse2Unpack<static_cast<int>(Bs)>...}};
}

template <size_t... Bs>
KernelTable MakeAvx2Table(std::index_sequence<Bs...>) {
  return KernelTable{{&Avx2Pack<static_cast<int>(Bs)>...},
                     {&Avx2Unpack<static_cast<int>(Bs)>...}};
}

}  // namespace

const KernelTable& Sse2Table() {
  static const KernelTable table = MakeSse2Table(std::make_index_sequence<33>{});
  return table;
}

const KernelTable& Avx2Table() {
  static const KernelTable table = MakeAvx2Table(std::make_index_sequence<33>{});
  return table;
}

}  // namespace quarnel::bitpacker::internal

#endif  // x86
