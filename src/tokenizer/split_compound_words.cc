/*
 * Builds the dictionary matcher up front, so a failed build is reported here and not while
 * tokenizing.
 */
#include "tokenizer/split_compound_words.h"

namespace quarnel {

Result<SplitCompoundWords> SplitCompoundWords::FromDictionary(std::span<const std::string> words,
                                                              size_t max_states) {
  auto ac = AhoCorasick::Build(words, max_states);
  if (!ac.ok()) {
    return Error::InvalidArgument("The automaton could not be built from the dictionary: " + ac.error().detail());
  }
  // Shared ownership lets each transform() pass on the automaton without copying it.
  return SplitCompoundWords(std::make_shared<const AhoCorasick>(std::move(ac).value()));
}

}  // namespace quarnel
