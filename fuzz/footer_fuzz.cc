// A whole component file as stored: the footer (version and checksum) and,
// inside it, the composite file of per-field sections that the .idx, .pos,
// .term and .fieldnorm files are.
#include "directory/composite_file.h"
#include "directory/footer.h"
#include "fuzz/fuzz_util.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileSlice file = FileSlice::FromBytes(fuzz::Bytes(data, size));
  (void)ValidateChecksum(file);
  auto footer = Footer::Extract(file);
  if (!footer.ok()) return 0;
  (void)footer->first.CheckCompatible();
  (void)footer->first.ToJson().dump();
  auto composite = CompositeFile::Open(footer->second);
  if (!composite.ok()) return 0;
  for (uint32_t field = 0; field < 16; ++field) {
    for (uint64_t idx = 0; idx < 2; ++idx) {
      if (auto section = composite->open_read_with_idx(field, idx)) (void)section->read_bytes();
    }
  }
  return 0;
}
