// "meta.json": the list of segments, the schema and the settings of the
// last commit.
#include <string_view>

#include "index/index_meta.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto inventory = SegmentMetaInventory::Create();
  auto meta = IndexMeta::Parse(std::string_view(reinterpret_cast<const char*>(data), size), *inventory);
  if (!meta.ok()) return 0;
  for (const SegmentMeta& segment : meta->segments) (void)segment.list_files();
  (void)meta->ToJsonText();
  return 0;
}
