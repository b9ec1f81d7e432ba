// A field's section of the .fieldnorm file for a segment of max_doc
// documents (the first two bytes, little endian).
#include "fieldnorm/fieldnorm_reader.h"
#include "fuzz/fuzz_util.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t max_doc = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8;
  auto reader = FieldNormReader::Open(fuzz::Bytes(data + 2, size - 2), max_doc);
  if (!reader.ok()) return 0;
  uint64_t sum = 0;
  for (uint32_t doc = 0; doc < max_doc; ++doc) sum += reader->fieldnorm(doc);
  (void)sum;
  return 0;
}
