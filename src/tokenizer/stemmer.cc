/*
 * Stems one word at a time in place, creating the Snowball object and its cache on the first call.
 * A word of up to 15 bytes is looked up in the cache first; a miss runs the stemmer and overwrites
 * the slot. Copy assignment from another language drops both, so the next stem() builds them anew.
 */
#include "tokenizer/stemmer.h"

#include <libstemmer.h>

#include <climits>
#include <cstring>
#include <new>

namespace quarnel {

SnowballStemmer& SnowballStemmer::operator=(const SnowballStemmer& o) {
  if (this != &o && language_ != o.language_) {
    sb_stemmer_delete(stemmer_);
    stemmer_ = nullptr;
    // Cached stems belong to the old language and would be wrong answers for the new one.
    cache_.reset();
    language_ = o.language_;
  }
  return *this;
}

SnowballStemmer& SnowballStemmer::operator=(SnowballStemmer&& o) noexcept {
  if (this != &o) {
    sb_stemmer_delete(stemmer_);
    language_ = o.language_;
    stemmer_ = o.stemmer_;
    cache_ = std::move(o.cache_);
    o.stemmer_ = nullptr;
  }
  return *this;
}

SnowballStemmer::~SnowballStemmer() { sb_stemmer_delete(stemmer_); }

void SnowballStemmer::stem(TokenText& word) {
  if (stemmer_ == nullptr) {
    stemmer_ = sb_stemmer_new(std::string(LanguageName(language_)).c_str(), "UTF_8");
    if (stemmer_ == nullptr) return;
    // If this allocation fails the cache stays null and stemming goes on without it.
    cache_.reset(new (std::nothrow) CacheSlot[kCacheSlots]);
  }
  const size_t n = word.size();
  CacheSlot* slot = nullptr;
  if (cache_ && n <= kCachedLength) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(word.data()[i])) * 16777619u;
    slot = &cache_[(h ^ (h >> 15)) & (kCacheSlots - 1)];
    // An empty slot holds word_len 255, which no n up to 15 equals, so its unset bytes are never
    // compared.
    if (slot->word_len == n && std::memcmp(slot->word, word.data(), n) == 0) {
      if (slot->stem_len != n || std::memcmp(slot->stem, word.data(), n) != 0) word.assign(slot->stem, slot->stem_len);
      return;
    }
  }
  if (n > static_cast<size_t>(INT_MAX)) return;
  const sb_symbol* out =
      sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(n));
  if (out == nullptr) return;
  const size_t len = static_cast<size_t>(sb_stemmer_length(stemmer_));
  if (slot != nullptr && len <= kCachedLength) {
    // The slot must be filled before word.assign() below, since its key is the unstemmed text.
    slot->word_len = static_cast<uint8_t>(n);
    std::memcpy(slot->word, word.data(), n);
    slot->stem_len = static_cast<uint8_t>(len);
    std::memcpy(slot->stem, out, len);
  }
  if (len == n && std::memcmp(out, word.data(), len) == 0) return;
  word.assign(reinterpret_cast<const char*>(out), len);
}

}  // namespace quarnel
