/*
 * Produces n-grams by moving a byte window over UTF-8 text: the end grows one character at a time
 * up to the maximum, then the start moves on one character and the window begins empty again. The
 * limits live in the stream itself and survive token_stream(), which resets only the scan state.
 */
#include "tokenizer/ngram_tokenizer.h"

#include "tokenizer/unicode.h"

namespace quarnel {

Result<NgramTokenizer> NgramTokenizer::Create(size_t min_gram, size_t max_gram, bool prefix_only) {
  if (min_gram == 0) return Error::InvalidArgument("min_gram must be greater than 0");
  if (min_gram > max_gram) return Error::InvalidArgument("min_gram must not be greater than max_gram");
  NgramTokenizer t;
  t.stream_.min_ = min_gram;
  t.stream_.max_ = max_gram;
  t.stream_.prefix_only_ = prefix_only;
  return t;
}

NgramTokenizer::Stream& NgramTokenizer::token_stream(std::string_view text) {
  Stream& s = stream_;
  s.text_ = reinterpret_cast<const uint8_t*>(text.data());
  s.len_ = text.size();
  s.start_ = 0;
  s.end_ = 0;
  s.count_ = 0;
  s.done_ = text.empty();
  s.token_.reset();
  s.token_.position = 0;
  s.set_current(&s.token_);
  return s;
}

// With min 2 and max 3, "abc" gives "ab", "abc", "bc"; the start at "c" then reaches the end with
// count_ 1, below min_, and finishes the stream.
bool NgramTokenizer::Stream::advance() {
  while (!done_) {
    if (count_ < max_ && end_ < len_) {
      end_ += unicode::CharLen(text_, end_, len_);
      ++count_;
      if (count_ >= min_) {
        token_.offset_from = start_;
        token_.offset_to = end_;
        SetTokenText(token_.text, reinterpret_cast<const char*>(text_), len_, start_, end_);
        return true;
      }
      // Still shorter than min_: keep growing from the same start.
      continue;
    }
    // No longer gram from this start. When even this start ran out of text
    // before min_gram characters, every later start does too.
    if (prefix_only_ || count_ < min_) {
      done_ = true;
      break;
    }
    start_ += unicode::CharLen(text_, start_, len_);
    end_ = start_;
    count_ = 0;
    if (start_ >= len_) done_ = true;
  }
  return false;
}

}  // namespace quarnel
