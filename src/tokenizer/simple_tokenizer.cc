/*
 * Holds the scanner's less frequent steps: reloading the block masks and classifying one non-ASCII
 * character.
 */
#include "tokenizer/simple_tokenizer.h"

namespace quarnel {

void SimpleTokenizer::Stream::load(size_t i) {
  // advance() shifts the masks by i - base_, so both must change together.
  base_ = i;
  masks_ = ascii_scan::MasksAt(text_, i, len_);
}

bool SimpleTokenizer::Stream::non_ascii_alnum(size_t i, size_t* len) const {
  return unicode::IsAlphanumeric(unicode::DecodeSlow(text_, i, len_, len));
}

}  // namespace quarnel
