// The FST of a term dictionary alone: lookups of the streamed keys, and a
// few keys taken from the input itself.
#include <string>
#include <vector>

#include "fst/fst.h"
#include "fuzz/fuzz_util.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fst = fst::Fst::Open(fuzz::Bytes(data, size));
  if (!fst.ok()) return 0;
  std::vector<std::string> keys;
  auto stream = fst->stream();
  for (uint32_t n = 0; n < fuzz::kMaxWalk && stream.next(); ++n) {
    if (keys.size() < 64) keys.emplace_back(stream.key_str());
  }
  for (const std::string& key : keys) (void)fst->get(key);
  for (size_t len = 1; len <= 8 && len <= size; ++len) {
    (void)fst->get(std::string_view(reinterpret_cast<const char*>(data), len));
  }
  return 0;
}
