// Analyzer descriptions: plain values naming a tokenizer or a filter with its
// settings (what a script describes), and their conversion into engine
// objects. This is the layer behind the JavaScript Tokenizer, Filter and
// TextAnalyzerBuilder classes: describe, then MakeTokenizer / MakeFilter (or
// BuildAnalyzer for the whole chain), then TextAnalyzer::analyze().
//
// Every error returned here is an invalid-argument error whose detail() is
// the complete text meant for the script, e.g. "Unsupported language:
// klingon" or "Invalid regex pattern: ..."; show detail(), not message().
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "tokenizer/text_analyzer.h"
#include "tokenizer/tokenizer.h"

namespace quarnel {

struct TokenizerDescription {
  enum class Kind { kRaw, kSimple, kWhitespace, kRegex, kNgram, kFacet };

  Kind kind = Kind::kSimple;
  std::string pattern;     // kRegex
  uint32_t min_gram = 2;   // kNgram
  uint32_t max_gram = 3;   // kNgram
  bool prefix_only = false;  // kNgram

  static TokenizerDescription Make(Kind kind) {
    TokenizerDescription d;
    d.kind = kind;
    return d;
  }
  static TokenizerDescription Raw() { return Make(Kind::kRaw); }
  static TokenizerDescription Simple() { return Make(Kind::kSimple); }
  static TokenizerDescription Whitespace() { return Make(Kind::kWhitespace); }
  static TokenizerDescription Facet() { return Make(Kind::kFacet); }
  static TokenizerDescription Regex(std::string pattern) {
    TokenizerDescription d = Make(Kind::kRegex);
    d.pattern = std::move(pattern);
    return d;
  }
  static TokenizerDescription Ngram(uint32_t min_gram = 2, uint32_t max_gram = 3, bool prefix_only = false) {
    TokenizerDescription d = Make(Kind::kNgram);
    d.min_gram = min_gram;
    d.max_gram = max_gram;
    d.prefix_only = prefix_only;
    return d;
  }
};

struct FilterDescription {
  enum class Kind {
    kAlphaNumOnly,
    kAsciiFolding,
    kLowerCase,
    kRemoveLong,
    kStemmer,
    kStopWords,        // built-in list of `language`
    kCustomStopWords,  // exactly `words`
    kSplitCompound,    // dictionary `words`
  };

  Kind kind = Kind::kLowerCase;
  uint32_t limit = 0;            // kRemoveLong
  std::string language;          // kStemmer, kStopWords: the name as given
  std::vector<std::string> words;  // kCustomStopWords, kSplitCompound

  static FilterDescription Make(Kind kind) {
    FilterDescription d;
    d.kind = kind;
    return d;
  }
  static FilterDescription AlphaNumOnly() { return Make(Kind::kAlphaNumOnly); }
  static FilterDescription AsciiFolding() { return Make(Kind::kAsciiFolding); }
  static FilterDescription LowerCase() { return Make(Kind::kLowerCase); }
  static FilterDescription RemoveLong(uint32_t limit) {
    FilterDescription d = Make(Kind::kRemoveLong);
    d.limit = limit;
    return d;
  }
  static FilterDescription Stemmer(std::string language) {
    FilterDescription d = Make(Kind::kStemmer);
    d.language = std::move(language);
    return d;
  }
  static FilterDescription StopWords(std::string language) {
    FilterDescription d = Make(Kind::kStopWords);
    d.language = std::move(language);
    return d;
  }
  static FilterDescription CustomStopWords(std::vector<std::string> words) {
    FilterDescription d = Make(Kind::kCustomStopWords);
    d.words = std::move(words);
    return d;
  }
  static FilterDescription SplitCompound(std::vector<std::string> dictionary) {
    FilterDescription d = Make(Kind::kSplitCompound);
    d.words = std::move(dictionary);
    return d;
  }
};

// Errors: "Invalid regex pattern: " + the regex error's display text;
// "min_gram must be greater than 0"; "min_gram must not be greater than max_gram".
Result<BoxTokenizer> MakeTokenizer(const TokenizerDescription& description);

// Errors: "Unsupported language: " + the name as given (stemmer, stop words);
// "No built-in stop words for the language: " + the name as given (a
// language with a stemmer but no list); for split-compound a text starting
// with "The automaton could not be built from the dictionary: ".
Result<BoxTokenFilter> MakeFilter(const FilterDescription& description);

// The tokenizer followed by the filters in order.
Result<TextAnalyzer> BuildAnalyzer(const TokenizerDescription& tokenizer, std::span<const FilterDescription> filters);

}  // namespace quarnel
