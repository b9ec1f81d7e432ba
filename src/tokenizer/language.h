// Language: the 18 languages with a stemming algorithm, in their fixed order
// (the order is the language's number). Names are lower-case English names
// ("arabic", ..., "turkish"); lookup by name lower-cases the given text first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel {

enum class Language : uint8_t {
  kArabic,
  kDanish,
  kDutch,
  kEnglish,
  kFinnish,
  kFrench,
  kGerman,
  kGreek,
  kHungarian,
  kItalian,
  kNorwegian,
  kPortuguese,
  kRomanian,
  kRussian,
  kSpanish,
  kSwedish,
  kTamil,
  kTurkish,
};

inline constexpr size_t kLanguageCount = 18;

inline constexpr std::array<Language, kLanguageCount> kAllLanguages = {
    Language::kArabic,  Language::kDanish,    Language::kDutch,      Language::kEnglish,  Language::kFinnish,
    Language::kFrench,  Language::kGerman,    Language::kGreek,      Language::kHungarian, Language::kItalian,
    Language::kNorwegian, Language::kPortuguese, Language::kRomanian, Language::kRussian,  Language::kSpanish,
    Language::kSwedish, Language::kTamil,     Language::kTurkish,
};

// "arabic", "danish", ...: also the name of the Snowball algorithm.
std::string_view LanguageName(Language language);

// The language whose name equals `name` after Unicode lower-casing, if any.
std::optional<Language> LanguageFromName(std::string_view name);

}  // namespace quarnel
