/*
 * Maps names to ready-built text analyzers and hands out copies of them. Lookups go through a name
 * index to a slot in a vector that keeps registration order; both containers are guarded by one
 * reader/writer lock and change together. The constructor fills in the built-in entries, while the
 * other stemming analyzers are added by a separate call.
 */
#include "tokenizer/tokenizer_manager.h"

#include <array>

#include "common/mutex.h"
#include "tokenizer/lower_caser.h"
#include "tokenizer/raw_tokenizer.h"
#include "tokenizer/remove_long.h"
#include "tokenizer/simple_tokenizer.h"
#include "tokenizer/stemmer.h"
#include "tokenizer/whitespace_tokenizer.h"

namespace quarnel {

namespace {

constexpr size_t kDefaultTokenLengthLimit = 40;

// Indexed by the numeric value of Language, so the order must match that enum: English has to be 3
// to yield "en_stem".
constexpr std::array<std::string_view, kLanguageCount> kStemNames = {
    "ar_stem", "da_stem", "nl_stem", "en_stem", "fi_stem", "fr_stem", "de_stem", "el_stem", "hu_stem",
    "it_stem", "no_stem", "pt_stem", "ro_stem", "ru_stem", "es_stem", "sv_stem", "ta_stem", "tr_stem",
};

TextAnalyzer DefaultAnalyzer() {
  return TextAnalyzer::Builder(SimpleTokenizer{})
      .filter(RemoveLongFilter(kDefaultTokenLengthLimit))
      .filter(LowerCaser{})
      .build();
}

}  // namespace

TextAnalyzer StemmingAnalyzer(Language language) {
  return TextAnalyzer::Builder(SimpleTokenizer{})
      .filter(RemoveLongFilter(kDefaultTokenLengthLimit))
      .filter(LowerCaser{})
      .filter(Stemmer(language))
      .build();
}

std::string_view StemmingAnalyzerName(Language language) { return kStemNames[static_cast<size_t>(language)]; }

TokenizerManager::TokenizerManager() {
  register_tokenizer("raw", TextAnalyzer(RawTokenizer{}));
  register_tokenizer("default", DefaultAnalyzer());
  register_tokenizer("en_stem", StemmingAnalyzer(Language::kEnglish));
  register_tokenizer("whitespace", TextAnalyzer(WhitespaceTokenizer{}));
}

void TokenizerManager::register_tokenizer(std::string_view name, TextAnalyzer analyzer) {
  WriterLock lock(mu_);
  auto it = index_.find(name);
  if (it != index_.end()) {
    analyzers_[it->second].second = std::move(analyzer);
    return;
  }
  // The size is read before the append, so it equals the new entry's slot: after the four
  // built-ins, the next new name gets 4.
  index_.emplace(std::string(name), analyzers_.size());
  analyzers_.emplace_back(std::string(name), std::move(analyzer));
}

std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  SharedLock lock(mu_);
  auto it = index_.find(name);
  if (it == index_.end()) return std::nullopt;
  // The copy is made while the lock is held, since a concurrent registration could overwrite this
  // slot or reallocate the vector.
  return analyzers_[it->second].second;
}

std::vector<std::string> TokenizerManager::names() const {
  SharedLock lock(mu_);
  std::vector<std::string> out;
  out.reserve(analyzers_.size());
  for (const auto& entry : analyzers_) out.push_back(entry.first);
  return out;
}

void RegisterStemmingAnalyzers(TokenizerManager& manager) {
  for (Language language : kAllLanguages) {
    // The constructor already registered English; registering it again would overwrite a
    // replacement installed under "en_stem".
    if (language == Language::kEnglish) continue;
    manager.register_tokenizer(StemmingAnalyzerName(language), StemmingAnalyzer(language));
  }
}

}  // namespace quarnel
