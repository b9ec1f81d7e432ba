// The body of a .del file: which documents of the segment are alive.
#include "fuzz/fuzz_util.h"
#include "index/alive_bitset.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto alive = AliveBitSet::Open(fuzz::Bytes(data, size));
  if (!alive.ok()) return 0;
  uint32_t counted = 0;
  uint32_t bits = std::min(alive->num_bits() + 64, 1u << 20);
  for (uint32_t doc = 0; doc < bits; ++doc) counted += alive->is_alive(doc);
  if (counted != alive->num_alive_docs()) __builtin_trap();
  return 0;
}
