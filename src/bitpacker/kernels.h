// Internal: the per-width kernel tables behind bitpacker.h.
#pragma once

#include <cstdint>

namespace quarnel::bitpacker::internal {

using PackFn = void (*)(const uint32_t* in, uint8_t* out);
using UnpackFn = void (*)(const uint8_t* in, uint32_t* out);

// Tables indexed by bit width 0..32.
struct KernelTable {
  PackFn pack[33];
  UnpackFn unpack[33];
};

const KernelTable& ScalarTable();
#if defined(__x86_64__) || defined(__i386__)
const KernelTable& Sse2Table();
const KernelTable& Avx2Table();
#endif

}  // namespace quarnel::bitpacker::internal
