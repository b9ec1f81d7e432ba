// The schema as stored in "meta.json". What parses must write itself out
// and read back to an equal schema.
#include <cstdlib>
#include <string_view>

#include "schema/schema.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto schema = Schema::FromJsonText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!schema.ok()) return 0;
  std::string text = (*schema)->ToJson().dump();
  auto again = Schema::FromJsonText(text);
  if (!again.ok() || (*again)->ToJson().dump() != text) std::abort();
  return 0;
}
