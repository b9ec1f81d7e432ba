// Bit packing of 128-value blocks of unsigned 32-bit integers.
//
// A block holds exactly 128 values packed with b bits each (0 <= b <= 32) in
// 16 * b bytes, laid out as 4 interleaved lanes of 32-bit words: value i
// belongs to lane i % 4 as that lane's (i / 4)-th value; each lane is a
// little-endian bit stream (value k at bits k*b .. k*b+b-1, least significant
// bit first, values may straddle two words), and word j of lane l sits at
// byte 16*j + 4*l. This layout lets a 128-bit vector decode 4 values at once.
//
// Encoding and decoding pick an implementation once at start-up (AVX2, SSE2
// or portable scalar code); all of them produce identical bytes and values.
// Packing keeps only the low b bits of every value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel::bitpacker {

inline constexpr size_t kBlockLen = 128;

// Number of significant bits of `v`: 0 for 0, else index of the top bit + 1.
inline uint8_t NumBits(uint32_t v) {
  return v == 0 ? 0 : static_cast<uint8_t>(32 - __builtin_clz(v));
}
inline uint8_t NumBits64(uint64_t v) {
  return v == 0 ? 0 : static_cast<uint8_t>(64 - __builtin_clzll(v));
}

// Bytes taken by a block packed with `num_bits` bits per value.
inline constexpr size_t PackedLen(uint32_t num_bits) { return 16 * static_cast<size_t>(num_bits); }

enum class Kernel { kScalar, kSse2, kAvx2 };

// True when this CPU can run `kernel`.
bool KernelAvailable(Kernel kernel);
// The kernel used by PackBlock / UnpackBlock (the best available one).
Kernel ActiveKernel();
const char* KernelName(Kernel kernel);
// Makes PackBlock / UnpackBlock use `kernel` from now on (false when the CPU
// lacks it). For tests and benchmarks that compare kernels end to end; not
// meant to be called while other threads pack or unpack.
bool SetActiveKernelForTesting(Kernel kernel);

// Bit width needed for the 128 values at `in` (width of their OR).
uint8_t BlockNumBits(const uint32_t* in);

// Packs the 128 values at `in` with `num_bits` (<= 32) bits each into `out`
// (PackedLen(num_bits) bytes). Returns the number of bytes written.
size_t PackBlock(const uint32_t* in, uint32_t num_bits, uint8_t* out);

// Decodes the block of PackedLen(num_bits) bytes at `in` into 128 values.
// Reads exactly PackedLen(num_bits) bytes. Returns the number of bytes read.
size_t UnpackBlock(const uint8_t* in, uint32_t num_bits, uint32_t* out);

// The same, with an explicit kernel (which must be available).
size_t PackBlockWith(Kernel kernel, const uint32_t* in, uint32_t num_bits, uint8_t* out);
size_t UnpackBlockWith(Kernel kernel, const uint8_t* in, uint32_t num_bits, uint32_t* out);

// Delta decoding of sorted blocks (wrapping uint32 arithmetic; `in` may be
// `out`). PrefixSumPlusOne: out[i] = out[i-1] + in[i] + 1 with out[-1] = base
// (base = -1 as uint32 makes out[0] = in[0]). PrefixSum: the same without
// the + 1.
void PrefixSumPlusOne(const uint32_t* in, uint32_t base, uint32_t* out);
void PrefixSum(const uint32_t* in, uint32_t base, uint32_t* out);

}  // namespace quarnel::bitpacker
