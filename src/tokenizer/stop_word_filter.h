// StopWordFilter: drops every token whose text is exactly (byte for byte) one
// of a set of words. It does not lower-case: put it after a LowerCaser to
// drop capitalised stop words too. The word set is immutable and shared by
// all copies; a lookup costs one hash of the token text.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tokenizer/filtered_tokenizer.h"
#include "tokenizer/language.h"

namespace quarnel {

// The built-in stop-word list of a language in its published order
// (duplicates included); empty for the languages without one (Arabic, Greek,
// Romanian, Tamil, Turkish).
std::span<const std::string_view> StopWordList(Language language);

class StopWordFilter {
 public:
  // Hashing through string_view so that lookups never build a string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using WordSet = std::unordered_set<std::string, Hash, std::equal_to<>>;

  // The filter for a language's built-in list; nothing for a language that
  // has no list (the caller reports that). The set is built once per process.
  static std::optional<StopWordFilter> ForLanguage(Language language);
  // A filter for exactly the given words.
  explicit StopWordFilter(std::span<const std::string> words);
  explicit StopWordFilter(std::span<const std::string_view> words);

  bool contains(std::string_view word) const { return words_->find(word) != words_->end(); }
  size_t size() const { return words_->size(); }

  struct Op {
    std::shared_ptr<const WordSet> words;
    template <typename S>
    bool next(S& tail) {
      const WordSet& set = *words;
      while (tail.advance()) {
        if (set.find(std::string_view(tail.token().text)) == set.end()) return true;
      }
      return false;
    }
  };

  template <Tokenizer T>
  FilteredTokenizer<T, Op> transform(T inner) const {
    return {std::move(inner), Op{words_}};
  }

 private:
  explicit StopWordFilter(std::shared_ptr<const WordSet> words) : words_(std::move(words)) {}
  std::shared_ptr<const WordSet> words_;
};

}  // namespace quarnel
