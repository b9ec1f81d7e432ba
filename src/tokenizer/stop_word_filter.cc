/*
 * Builds the immutable word sets that filters share: a caller's words get a new set per
 * constructor call, while a built-in list becomes a set on first request and is reused afterwards.
 */
#include "tokenizer/stop_word_filter.h"

#include <array>

#include "common/mutex.h"
#include "tokenizer/stopword_lists.h"

namespace quarnel {

namespace {

// Duplicates collapse, so "a", "b", "a" gives a set of size 2.
template <typename Word>
std::shared_ptr<const StopWordFilter::WordSet> MakeSet(std::span<const Word> words) {
  auto set = std::make_shared<StopWordFilter::WordSet>();
  set->reserve(words.size());
  for (const Word& w : words) set->emplace(w);
  return set;
}

}  // namespace

std::span<const std::string_view> StopWordList(Language language) {
  return stopword_lists::List(LanguageName(language));
}

std::optional<StopWordFilter> StopWordFilter::ForLanguage(Language language) {
  // One set per language, built on first use and kept for the process.
  static std::array<std::shared_ptr<const WordSet>, kLanguageCount> sets;
  // Guards sets: held across both the check and the fill, so concurrent first callers cannot build
  // twice or race on the pointer.
  static Mutex mu;
  const std::span<const std::string_view> list = StopWordList(language);
  if (list.empty()) return std::nullopt;
  MutexLock lock(mu);
  auto& set = sets[static_cast<size_t>(language)];
  if (!set) set = MakeSet(list);
  return StopWordFilter(set);
}

StopWordFilter::StopWordFilter(std::span<const std::string> words) : words_(MakeSet(words)) {}

StopWordFilter::StopWordFilter(std::span<const std::string_view> words) : words_(MakeSet(words)) {}

}  // namespace quarnel
