// TokenizerManager: the registry of named analyzers of an index. Thread-safe:
// get() takes a shared lock and returns a copy (each user owns its copy),
// register_tokenizer() takes the exclusive lock. Share one manager through
// std::shared_ptr among the index, its writers and readers.
//
// A new manager holds, in this order:
//   "raw"        raw tokenizer
//   "default"    simple tokenizer, remove-long (40), lower-caser
//   "en_stem"    simple tokenizer, remove-long (40), lower-caser, English stemmer
//   "whitespace" whitespace tokenizer
// RegisterStemmingAnalyzers() adds one "<code>_stem" analyzer for each
// further language (ar, da, nl, fi, fr, de, el, hu, it, no, pt, ro, ru, es,
// sv, ta, tr), built like "en_stem".
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "tokenizer/language.h"
#include "tokenizer/text_analyzer.h"

namespace quarnel {

class TokenizerManager {
 public:
  // A manager with the four built-in analyzers.
  TokenizerManager();
  TokenizerManager(const TokenizerManager&) = delete;
  TokenizerManager& operator=(const TokenizerManager&) = delete;

  // Inserts or replaces the analyzer registered under `name`.
  void register_tokenizer(std::string_view name, TextAnalyzer analyzer);

  // A copy of the analyzer registered under `name`, or nothing.
  std::optional<TextAnalyzer> get(std::string_view name) const;

  // Registered names in registration order (a replaced name keeps its place).
  std::vector<std::string> names() const;

 private:
  mutable SharedMutex mu_;
  std::vector<std::pair<std::string, TextAnalyzer>> analyzers_;  // registration order
  std::map<std::string, size_t, std::less<>> index_;             // name -> analyzers_ slot
};

// simple tokenizer, remove-long (40), lower-caser, stemmer for `language`.
TextAnalyzer StemmingAnalyzer(Language language);

// The analyzer name of a language's stemming analyzer: "en_stem", "fr_stem", ...
std::string_view StemmingAnalyzerName(Language language);

// Registers the stemming analyzers of the 17 languages other than English.
void RegisterStemmingAnalyzers(TokenizerManager& manager);

}  // namespace quarnel
