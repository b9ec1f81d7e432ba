// FacetTokenizer: tokenizes an encoded facet (path segments separated by the
// byte 0x00; the root facet is the empty text) into its prefixes: first the
// root (empty text), then each longer prefix ending before a separator, and
// last the whole facet. For a/b/c that is "", "a", "a\0b", "a\0b\0c"; the
// root yields the one empty token. Every token has position 0 (they are
// alternatives of one value) and offsets 0 .. the prefix length.
#pragma once

#include <cstring>
#include <string_view>

#include "tokenizer/token.h"

namespace quarnel {

class FacetTokenizer {
 public:
  static constexpr char kSeparator = '\0';

  class Stream final : public TokenStream {
   public:
    bool advance() override {
      if (state_ == kDone) return false;
      if (state_ == kRoot) {
        token_.text.clear();
        token_.offset_to = 0;
        state_ = text_.empty() ? kLast : kPrefix;
        cursor_ = 0;
        return true;
      }
      if (state_ == kLast) {
        state_ = kDone;
        return false;
      }
      // The next segment ends at the first separator after the cursor; the
      // search starts one byte further so that each step makes progress.
      size_t end = text_.size();
      if (cursor_ + 1 < text_.size()) {
        const void* sep = std::memchr(text_.data() + cursor_ + 1, kSeparator, text_.size() - cursor_ - 1);
        if (sep != nullptr) end = static_cast<size_t>(static_cast<const char*>(sep) - text_.data());
      }
      // Rebuilt from the text, not appended, in case a filter rewrote the token.
      SetTokenText(token_.text, text_.data(), text_.size(), 0, end);
      token_.offset_to = end;
      cursor_ = end;
      if (end == text_.size()) state_ = kLast;
      return true;
    }

   private:
    friend class FacetTokenizer;
    enum State { kRoot, kPrefix, kLast, kDone };
    std::string_view text_;
    size_t cursor_ = 0;
    State state_ = kDone;
    Token token_;
  };

  Stream& token_stream(std::string_view text) {
    stream_.text_ = text;
    stream_.cursor_ = 0;
    stream_.state_ = Stream::kRoot;
    stream_.token_.reset();
    stream_.token_.position = 0;
    stream_.set_current(&stream_.token_);
    return stream_;
  }

 private:
  Stream stream_;
};

}  // namespace quarnel
