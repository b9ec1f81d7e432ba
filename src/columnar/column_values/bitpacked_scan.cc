/*
 * Filters bit-packed values by range and collects the matching positions. Scan splits the request
 * in three: positions up to the next multiple of 8 are read one at a time, whole groups of eight
 * go to a kernel compiled for the width, and the remainder is read one at a time again. Kernels
 * load bytes beyond their group, so the number of groups they get is limited by the data length.
 * The tables of kernels are indexed by width, with AVX2 for narrow widths where allowed and
 * present.
 */
#include "columnar/column_values/bitpacked_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quarnel::column_values {

namespace {

// Must stay a multiple of 8 so that a chunk holds whole groups and at most this many matches reach
// the buffer before it is flushed.
constexpr uint32_t kChunk = 1024;

// Appends the positions of [start, end) whose value lies in [lo, hi],
// reading each value through `unpacker`.
void ScanSlow(const uint8_t* d, size_t len, const BitUnpacker& unpacker, uint64_t lo, uint64_t hi,
              uint32_t start, uint32_t end, std::vector<uint32_t>& out) {
  // One unsigned comparison tests both bounds, given lo <= hi: a value below lo wraps to a huge
  // number. With lo 10 and hi 20 the span is 10; 15 gives 5 and matches, 9 gives 2^64 - 1 and does
  // not.
  const uint64_t span = hi - lo;
  for (uint32_t p = start; p < end; ++p) {
    if (unpacker.get(p, d, len) - lo <= span) out.push_back(p);
  }
}

// Eight values of width W take exactly W bytes, so each group of eight is
// decoded with constant offsets and shifts. Handles whole groups in
// [p, group_end) (multiples of 8) whose loads stay inside the data.
template <uint32_t W>
void ScanGroupsPortable(const uint8_t* d, uint64_t lo, uint64_t hi, uint32_t p, uint32_t group_end,
                        std::vector<uint32_t>& out) {
  constexpr uint64_t kMask = W == 64 ? ~uint64_t{0} : (uint64_t{1} << W) - 1;
  const uint64_t span = hi - lo;
  uint32_t buf[kChunk];
  while (p < group_end) {
    uint32_t chunk_end = std::min(group_end, p + kChunk);
    uint32_t k = 0;
    for (; p < chunk_end; p += 8) {
      // The product is taken in 64 bits because a large position times the width can exceed 32.
      const uint8_t* base = d + static_cast<uint64_t>(p / 8) * W;
// Stores the position unconditionally and advances k only on a match, so a miss is overwritten by
// the next value and no branch is needed. For W = 3, value 5 starts at bit 15: the load begins at
// byte 1 and shifts by 7. Widths up to 56 fit one load even after a shift of 7, and width 64 never
// needs a shift.
#define QUARNEL_SCAN_ONE(j)                        \
  {                                                \
    uint64_t word;                                 \
    std::memcpy(&word, base + (j * W) / 8, 8);     \
    uint64_t v = (word >> ((j * W) % 8)) & kMask;  \
    buf[k] = p + j;                                \
    k += (v - lo) <= span;                         \
  }
      QUARNEL_SCAN_ONE(0) QUARNEL_SCAN_ONE(1) QUARNEL_SCAN_ONE(2) QUARNEL_SCAN_ONE(3)
      QUARNEL_SCAN_ONE(4) QUARNEL_SCAN_ONE(5) QUARNEL_SCAN_ONE(6) QUARNEL_SCAN_ONE(7)
#undef QUARNEL_SCAN_ONE
    }
    out.insert(out.end(), buf, buf + k);
  }
}

using GroupFn = void (*)(const uint8_t*, uint64_t, uint64_t, uint32_t, uint32_t,
                         std::vector<uint32_t>&);

// Builds one kernel per width so that the width itself is the index; slot 0 is filled with the
// kernel for width 1.
template <uint32_t... Ws>
constexpr std::array<GroupFn, 65> MakePortableTable(std::integer_sequence<uint32_t, Ws...>) {
  std::array<GroupFn, 65> t{};
  // Widths 0 and 57..63 are never dispatched here.
  ((t[Ws] = &ScanGroupsPortable<(Ws == 0 ? 1 : Ws)>), ...);
  return t;
}
constexpr std::array<GroupFn, 65> kPortable =
    MakePortableTable(std::make_integer_sequence<uint32_t, 65>{});

// Number of leading groups of 8 values whose reads of `reach` bytes from the
// group start stay inside `len` bytes.
uint64_t SafeGroups(size_t len, uint32_t w, uint32_t reach) {
  // Needs w > 0. With 100 bytes, w = 10 and reach 18, (100 - 18) / 10 + 1 = 9 groups: the last
  // starts at byte 80 and reads up to 98, while a tenth would read up to 108.
  return len >= reach ? (len - reach) / w + 1 : 0;
}

#if defined(__x86_64__)

// A value starts up to 7 bits into its first byte and must fit a 4-byte lane: 25 + 7 = 32.
constexpr uint32_t kAvx2MaxWidth = 25;

// For each 8-bit match mask, the lanes that matched, lowest first, with zeros after them. Mask
// 0b00100101 gives 0, 2, 5, which moves the matching positions to the front of a vector.
struct LeftPackTable {
  alignas(32) uint32_t idx[256][8];
  constexpr LeftPackTable() : idx() {
    for (int m = 0; m < 256; ++m) {
      int k = 0;
      for (int b = 0; b < 8; ++b) {
        if (m & (1 << b)) idx[m][k++] = b;
      }
    }
  }
};
constexpr LeftPackTable kLeftPack;

// Values 0-3 of a group come from the 16 bytes at the group start, values
// 4-7 from the 16 bytes at byte (4W)/8; each lane gathers the 4 bytes
// holding its value, shifts it down and masks it.
template <uint32_t W>
__attribute__((target("avx2"))) void ScanGroupsAvx2(const uint8_t* d, uint64_t lo, uint64_t hi,
                                                    uint32_t p, uint32_t group_end,
                                                    std::vector<uint32_t>& out) {
  // The byte shuffle cannot cross 128-bit halves, so each half is loaded separately and its
  // offsets are relative to its own load. For W = 10 the upper half starts at byte 5; value 5
  // starts at bit 50, which is byte 6, so its lane reads from byte 1 with a shift of 2.
  constexpr uint32_t kHiOff = (4 * W) / 8;
  alignas(32) int8_t shuf[32];
  alignas(32) int32_t shifts[8];
  for (uint32_t j = 0; j < 8; ++j) {
    uint32_t byte = (j * W) / 8 - (j >= 4 ? kHiOff : 0);
    for (uint32_t b = 0; b < 4; ++b) shuf[j * 4 + b] = static_cast<int8_t>(byte + b);
    shifts[j] = static_cast<int32_t>((j * W) % 8);
  }
  const __m256i vshuf = _mm256_load_si256(reinterpret_cast<const __m256i*>(shuf));
  const __m256i vshift = _mm256_load_si256(reinterpret_cast<const __m256i*>(shifts));
  const __m256i vmask = _mm256_set1_epi32(static_cast<int32_t>((1u << W) - 1));
  const __m256i vlo = _mm256_set1_epi32(static_cast<int32_t>(lo));
  const __m256i vspan = _mm256_set1_epi32(static_cast<int32_t>(hi - lo));
  const __m256i veight = _mm256_set1_epi32(8);
  uint32_t buf[kChunk + 8];
  while (p < group_end) {
    uint32_t chunk_end = std::min(group_end, p + kChunk);
    uint32_t k = 0;
    __m256i vpos = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(p)),
                                    _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (; p < chunk_end; p += 8) {
      const uint8_t* base = d + static_cast<uint64_t>(p / 8) * W;
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + kHiOff));
      __m256i v = _mm256_set_m128i(b, a);
      v = _mm256_shuffle_epi8(v, vshuf);
      v = _mm256_and_si256(_mm256_srlv_epi32(v, vshift), vmask);
      __m256i x = _mm256_sub_epi32(v, vlo);
      // AVX2 has no unsigned 32-bit comparison, so x <= span is tested as min(x, span) == x.
      __m256i in = _mm256_cmpeq_epi32(_mm256_min_epu32(x, vspan), x);
      unsigned m = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(in)));
      __m256i perm = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLeftPack.idx[m]));
      // Writes eight slots whatever the number of matches; k then advances by the matches alone,
      // so the next store overwrites the rest.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + k),
                          _mm256_permutevar8x32_epi32(vpos, perm));
      k += static_cast<uint32_t>(__builtin_popcount(m));
      vpos = _mm256_add_epi32(vpos, veight);
    }
    out.insert(out.end(), buf, buf + k);
  }
}

template <uint32_t... Ws>
constexpr std::array<GroupFn, kAvx2MaxWidth + 1> MakeAvx2Table(
    std::integer_sequence<uint32_t, Ws...>) {
  std::array<GroupFn, kAvx2MaxWidth + 1> t{};
  ((t[Ws] = &ScanGroupsAvx2<(Ws == 0 ? 1 : Ws)>), ...);
  return t;
}
constexpr std::array<GroupFn, kAvx2MaxWidth + 1> kAvx2 =
    MakeAvx2Table(std::make_integer_sequence<uint32_t, kAvx2MaxWidth + 1>{});

// The answer is kept after the first call. The AVX2 kernels may run only when it is true, since
// other CPUs would fault on their instructions.
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

void Scan(const uint8_t* d, size_t len, const BitUnpacker& unpacker, uint64_t lo, uint64_t hi,
          uint32_t start, uint32_t end, std::vector<uint32_t>& out, bool allow_simd) {
  const uint32_t w = unpacker.width();
  // Kernels find a group's bytes from p / 8, so they must start at a multiple of 8: a start of 5
  // scans 5 to 7 here, a start of 16 scans nothing. The sum is 64-bit so that it cannot wrap near
  // the top of the position range.
  uint32_t head_end = std::min<uint64_t>(end, (uint64_t{start} + 7) & ~uint64_t{7});
  ScanSlow(d, len, unpacker, lo, hi, start, head_end, out);
  uint32_t p = head_end;
  GroupFn fn = kPortable[w];
  uint32_t reach = w + 8;  // a group's 8-byte loads end before byte W + 8
#if defined(__x86_64__)
  if (allow_simd && w <= kAvx2MaxWidth && HasAvx2()) {
    fn = kAvx2[w];
    reach = (4 * w) / 8 + 16;
  }
#else
  (void)allow_simd;
#endif
  // For 1000 values of width 10 in 1250 bytes the portable reach of 18 allows 124 groups, leaving
  // positions 992 to 999 to the last ScanSlow; the AVX2 reach of 21 allows 123 and leaves 984 to
  // 999.
  uint64_t group_end = std::min<uint64_t>(end & ~uint32_t{7}, SafeGroups(len, w, reach) * 8);
  // False when the range is too short to hold a whole group or the data ends too soon; everything
  // left then goes to the slow scan.
  if (group_end > p) {
    fn(d, lo, hi, p, static_cast<uint32_t>(group_end), out);
    p = static_cast<uint32_t>(group_end);
  }
  ScanSlow(d, len, unpacker, lo, hi, p, end, out);
}

}  // namespace

void ScanPackedRange(const uint8_t* d, size_t len, const BitUnpacker& unpacker, uint64_t lo,
                     uint64_t hi, uint32_t start, uint32_t end, std::vector<uint32_t>& out) {
  Scan(d, len, unpacker, lo, hi, start, end, out, true);
}

void ScanPackedRangePortable(const uint8_t* d, size_t len, const BitUnpacker& unpacker,
                             uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                             std::vector<uint32_t>& out) {
  Scan(d, len, unpacker, lo, hi, start, end, out, false);
}

}  // namespace quarnel::column_values
