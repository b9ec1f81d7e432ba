// The .store file's body: compressed blocks of serialized documents, their
// skip index and the footer of the store itself.
#include "fuzz/fuzz_util.h"
#include "store/store_reader.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto store = StoreReader::Open(fuzz::Bytes(data, size), 2);
  if (!store.ok()) return 0;
  auto num_docs = (*store)->num_docs();
  uint32_t n = num_docs.ok() ? std::min<uint32_t>(*num_docs, fuzz::kMaxWalk) : 8;
  for (DocId doc = 0; doc <= n; ++doc) (void)(*store)->get(doc);
  StoreDocIterator it = (*store)->iter();
  for (uint32_t walked = 0; walked < fuzz::kMaxWalk; ++walked) {
    auto more = it.next();
    if (!more.ok() || !*more) break;
  }
  return 0;
}
