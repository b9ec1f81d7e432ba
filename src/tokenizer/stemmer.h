// Stemmer: replaces each token's text by its Snowball stem for one language
// (when the stem differs). Offsets and positions are unchanged.
//
// A Snowball stemmer object is not thread-safe, so every copy of a stemming
// tokenizer owns its own one, created on first use: copying an analyzer is
// cheap and copies never share stemming state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tokenizer/filtered_tokenizer.h"
#include "tokenizer/language.h"
#include "tokenizer/token_text.h"

struct sb_stemmer;

namespace quarnel {

// One Snowball stemmer for one language. Copies start without a stemmer.
// Stems of short words are remembered in a small direct-mapped cache (the
// stemming functions are pure, and prose repeats its words), allocated with
// the stemmer on first use.
class SnowballStemmer {
 public:
  explicit SnowballStemmer(Language language) : language_(language) {}
  SnowballStemmer(const SnowballStemmer& o) : language_(o.language_) {}
  SnowballStemmer& operator=(const SnowballStemmer& o);
  SnowballStemmer(SnowballStemmer&& o) noexcept
      : language_(o.language_), stemmer_(o.stemmer_), cache_(std::move(o.cache_)) {
    o.stemmer_ = nullptr;
  }
  SnowballStemmer& operator=(SnowballStemmer&& o) noexcept;
  ~SnowballStemmer();

  Language language() const { return language_; }

  // Replaces `word` (UTF-8) by its stem when the stem differs. Should the
  // stemmer not be available (out of memory), the word is left unchanged.
  void stem(TokenText& word);

 private:
  static constexpr size_t kCacheSlots = 2048;
  static constexpr size_t kCachedLength = 15;
  struct CacheSlot {
    uint8_t word_len = 0xFF;  // 0xFF: empty
    uint8_t stem_len = 0;
    char word[kCachedLength];
    char stem[kCachedLength];
  };

  Language language_;
  sb_stemmer* stemmer_ = nullptr;
  std::unique_ptr<CacheSlot[]> cache_;
};

class Stemmer {
 public:
  explicit Stemmer(Language language = Language::kEnglish) : language_(language) {}
  Language language() const { return language_; }

  struct Op {
    SnowballStemmer stemmer;
    template <typename S>
    bool next(S& tail) {
      if (!tail.advance()) return false;
      stemmer.stem(tail.token_mut().text);
      return true;
    }
  };

  template <Tokenizer T>
  FilteredTokenizer<T, Op> transform(T inner) const {
    return {std::move(inner), Op{SnowballStemmer(language_)}};
  }

 private:
  Language language_;
};

}  // namespace quarnel
