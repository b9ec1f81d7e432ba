// A field's section of the .term file: the FST and the term infos.
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "termdict/term_dictionary.h"

using namespace quarnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto dict = TermDictionary::Open(fuzz::Bytes(data, size));
  if (!dict.ok()) return 0;
  std::vector<std::string> keys;
  auto stream = dict->stream();
  for (uint32_t n = 0; n < fuzz::kMaxWalk && stream.next(); ++n) {
    // Only the first 64 keys are kept for the lookups below, while the walk itself goes on for up
    // to kMaxWalk entries.
    if (keys.size() < 64) keys.emplace_back(stream.key_str());
  }
  for (const std::string& key : keys) {
    auto ord = dict->term_ord(key);
    if (!ord.ok() || !*ord) continue;
    std::string back;
    (void)dict->ord_to_term(**ord, &back);
    (void)dict->term_info_from_ord(**ord);
    (void)dict->get(key);
  }
  // With ordinals counted from zero, num_terms() is the first that names no term, so both lookups
  // are also tried past the end.
  std::string past;
  (void)dict->ord_to_term(dict->num_terms(), &past);
  (void)dict->term_info_from_ord(dict->num_terms());
  return 0;
}
