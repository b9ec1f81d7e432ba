// An index as one byte array (Index.fromBytes): the container, then the
// meta.json it holds. The input is the container without its checksum,
// which is appended here, so that the fuzzer reaches what the checksum
// guards. What opens is written out again and must open again.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/crc32.h"
#include "index/index_bytes.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t crc = Crc32(std::span<const uint8_t>(bytes));
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  auto index = OpenIndexFromBytes(bytes);
  if (!index.ok()) return 0;
  auto again = WriteIndexBytes(*index);
  if (!again.ok() || !OpenIndexFromBytes(*again).ok()) {
    std::fprintf(stderr, "bytes that opened could not be written and opened again\n");
    std::abort();
  }
  return 0;
}
