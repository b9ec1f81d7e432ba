/*
 * Maps a Language to its name and back through one table indexed by the enum's number, so the
 * table must list names in enumerator order. Lookup by name lower-cases the input, then compares
 * it with each entry in turn.
 */
#include "tokenizer/language.h"

#include <string>

#include "tokenizer/unicode.h"

namespace quarnel {

namespace {
constexpr std::array<std::string_view, kLanguageCount> kNames = {
    "arabic", "danish",    "dutch",      "english",  "finnish", "french",  "german",  "greek", "hungarian",
    "italian", "norwegian", "portuguese", "romanian", "russian", "spanish", "swedish", "tamil", "turkish",
};
}  // namespace

std::string_view LanguageName(Language language) { return kNames[static_cast<size_t>(language)]; }

std::optional<Language> LanguageFromName(std::string_view name) {
  // Rejects overlong input before any decoding; the longest name, "portuguese", has ten bytes.
  if (name.size() > 64) return std::nullopt;
  std::string lower;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  for (size_t i = 0; i < name.size();) {
    size_t len;
    const char32_t cp = unicode::Decode(s, i, name.size(), &len);
    unicode::AppendLowercase(lower, cp);
    i += len;
  }
  for (size_t i = 0; i < kLanguageCount; ++i) {
    if (lower == kNames[i]) return static_cast<Language>(i);
  }
  return std::nullopt;
}

}  // namespace quarnel
