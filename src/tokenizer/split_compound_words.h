// SplitCompoundWords: splits a token into dictionary words. The token text is
// cut into successive leftmost-longest dictionary matches from its start; if
// they follow each other without gaps and the last ends at the end of the
// text, the token is replaced by those parts, emitted one per advance, each
// with the whole token's offsets, position and position_length. Otherwise (a
// gap, an uncovered tail, or no match) the token passes unchanged. Empty
// dictionary words are ignored. The dictionary automaton is immutable and
// shared by all copies.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "tokenizer/aho_corasick.h"
#include "tokenizer/tokenizer.h"

namespace quarnel {

template <Tokenizer Inner>
class SplitCompoundTokenizer;

class SplitCompoundWords {
 public:
  // Fails when the matcher cannot be built from the dictionary; the error
  // text says so and gives the matcher's reason.
  static Result<SplitCompoundWords> FromDictionary(std::span<const std::string> words,
                                                   size_t max_states = AhoCorasick::kDefaultMaxStates);

  template <Tokenizer T>
  SplitCompoundTokenizer<T> transform(T inner) const {
    return SplitCompoundTokenizer<T>(std::move(inner), dict_);
  }

 private:
  explicit SplitCompoundWords(std::shared_ptr<const AhoCorasick> dict) : dict_(std::move(dict)) {}
  std::shared_ptr<const AhoCorasick> dict_;
};

template <Tokenizer Inner>
class SplitCompoundTokenizer {
 public:
  SplitCompoundTokenizer(Inner inner, std::shared_ptr<const AhoCorasick> dict)
      : inner_(std::move(inner)), dict_(std::move(dict)) {}

  class Stream final : public TokenStream {
   public:
    bool advance() override {
      for (;;) {
        if (next_part_ < parts_.size()) {
          const auto [from, to] = parts_[next_part_++];
          token_.text.assign(whole_.data() + from, to - from);
          return true;
        }
        if (!tail_->advance()) return false;
        const Token& t = tail_->token();
        token_.offset_from = t.offset_from;
        token_.offset_to = t.offset_to;
        token_.position = t.position;
        token_.position_length = t.position_length;
        parts_.clear();
        next_part_ = 0;
        if (!split(t.text)) {
          parts_.clear();
          token_.text.assign(t.text);
          return true;
        }
        whole_.assign(t.text);
      }
    }

   private:
    friend class SplitCompoundTokenizer;
    // Fills parts_ when text is covered by gapless matches from its start.
    bool split(std::string_view text) {
      size_t pos = 0;
      while (pos < text.size()) {
        const auto m = dict_->find(text, pos);
        if (!m || m->start != pos) return false;
        parts_.emplace_back(m->start, m->end);
        pos = m->end;
      }
      return !parts_.empty();
    }

    typename Inner::Stream* tail_ = nullptr;
    const AhoCorasick* dict_ = nullptr;
    std::vector<std::pair<size_t, size_t>> parts_;
    size_t next_part_ = 0;
    TokenText whole_;
    Token token_;
  };

  Stream& token_stream(std::string_view text) {
    stream_.tail_ = &inner_.token_stream(text);
    stream_.dict_ = dict_.get();
    stream_.parts_.clear();
    stream_.next_part_ = 0;
    stream_.token_.reset();
    stream_.set_current(&stream_.token_);
    return stream_;
  }

 private:
  Inner inner_;
  std::shared_ptr<const AhoCorasick> dict_;
  Stream stream_;
};

}  // namespace quarnel
