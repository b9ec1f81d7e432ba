// A sorted string table as the columnar file's column directory and
// dictionaries store it: blocks of keys and byte-range values, with the
// block index at the end. The first byte picks the value kind.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "sstable/dictionary.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  auto kind = data[0] & 1 ? sstable::ValueKind::kByteRanges : sstable::ValueKind::kEmpty;
  auto dict = sstable::Dictionary::Open(fuzz::Bytes(data + 1, size - 1), kind, 1 << 16);
  if (!dict.ok()) return 0;
  std::vector<std::string> keys;
  auto stream = dict->stream();
  for (uint32_t n = 0; n < fuzz::kMaxWalk && stream.next(); ++n) {
    if (keys.size() < 64) keys.push_back(stream.key());
    if (kind == sstable::ValueKind::kByteRanges) (void)stream.value();
  }
  std::vector<uint64_t> ords;
  for (const std::string& key : keys) {
    (void)dict->get(key);
    auto ord = dict->term_ord(key);
    if (ord.ok() && *ord) ords.push_back(**ord);
  }
  std::string term;
  for (uint64_t ord : ords) (void)dict->ord_to_term(ord, &term);
  (void)dict->ord_to_term(dict->num_terms(), &term);
  std::sort(ords.begin(), ords.end());
  (void)dict->sorted_ords_to_terms(ords, [](uint64_t, std::string_view) {});
  auto prefix = dict->prefix_range(keys.empty() ? std::string() : keys.front().substr(0, 1)).into_stream();
  for (uint32_t n = 0; n < fuzz::kMaxWalk && prefix.next(); ++n) {
  }
  return 0;
}
