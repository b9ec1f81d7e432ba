// SimpleTokenizer: a token is a maximal run of alphanumeric characters (ASCII
// letters and digits; beyond ASCII, characters with the Alphabetic property or
// a numeric general category). Everything else separates tokens and is
// dropped. Positions count tokens from 0; offsets are byte offsets of the run.
#pragma once

#include <cstdint>
#include <string_view>

#include "tokenizer/ascii_scan.h"
#include "tokenizer/token.h"
#include "tokenizer/unicode.h"

namespace quarnel {

class SimpleTokenizer {
 public:
  class Stream final : public TokenStream {
   public:
    // Inlined into the filters that wrap this stream (they call it directly).
    [[gnu::always_inline]] bool advance() override;

   private:
    friend class SimpleTokenizer;
    // Out of line: once per 64 bytes, and keeps the hot path's frame small.
    void load(size_t i);
    // Whether the non-ASCII character at i is alphanumeric; sets *len.
    bool non_ascii_alnum(size_t i, size_t* len) const;

    const uint8_t* text_ = nullptr;
    size_t len_ = 0;
    size_t pos_ = 0;
    size_t base_ = 0;  // masks_ describe text_[base_, base_ + 64)
    ascii_scan::BlockMasks masks_{0, 0};
    Token token_;
  };

  Stream& token_stream(std::string_view text) {
    stream_.text_ = reinterpret_cast<const uint8_t*>(text.data());
    stream_.len_ = text.size();
    stream_.pos_ = 0;
    stream_.base_ = 0;
    if (!text.empty()) stream_.load(0);
    stream_.token_.reset();
    stream_.set_current(&stream_.token_);
    return stream_;
  }

 private:
  Stream stream_;
};

// The stream classifies the text 64 bytes at a time into bit masks and finds
// token boundaries with bit scans, so that the common ASCII token costs a few
// instructions and no data-dependent branch per byte. Bytes >= 0x80 are
// decoded and classified one character at a time.
[[gnu::always_inline]] inline bool SimpleTokenizer::Stream::advance() {
  ++token_.position;  // wraps from the unset position to 0
  const uint8_t* const t = text_;
  const size_t n = len_;
  size_t i = pos_;
  size_t len;
  // Skip separators.
  for (;;) {
    if (i >= n) {
      pos_ = n;
      token_.text.clear();
      return false;
    }
    if (i - base_ >= 64) load(i);
    const unsigned rel = static_cast<unsigned>(i - base_);
    const uint64_t stop = (masks_.alnum | masks_.high) >> rel;
    if (stop == 0) {
      i = base_ + 64;
      continue;
    }
    i += static_cast<size_t>(__builtin_ctzll(stop));
    if (i >= n) continue;
    if (((masks_.high >> (i - base_)) & 1) == 0) break;  // ASCII letter or digit
    if (non_ascii_alnum(i, &len)) break;
    i += len;
  }
  const size_t start = i;
  // Take the run.
  for (;;) {
    if (i - base_ >= 64) load(i);
    const unsigned rel = static_cast<unsigned>(i - base_);
    const uint64_t stop = ~masks_.alnum >> rel;
    if (stop == 0) {
      i = base_ + 64;
      if (i >= n) {
        i = n;
        break;
      }
      continue;
    }
    i += static_cast<size_t>(__builtin_ctzll(stop));
    if (i >= n) {
      i = n;
      break;
    }
    if (((masks_.high >> (i - base_)) & 1) == 0) break;  // ASCII separator
    if (!non_ascii_alnum(i, &len)) break;
    i += len;
    if (i >= n) break;
  }
  token_.offset_from = start;
  token_.offset_to = i;
  SetTokenText(token_.text, reinterpret_cast<const char*>(t), n, start, i);
  pos_ = i;
  return true;
}

}  // namespace quarnel
