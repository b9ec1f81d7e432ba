/*
 * Converts the plain descriptions into working tokenizers and filters and links them into one
 * analyzer. MakeTokenizer and MakeFilter each switch on the kind and read just the fields that
 * belong to it, while BuildAnalyzer calls them in turn and wraps the chain one filter at a time.
 * The first failure ends the construction and is returned to the caller.
 */
#include "tokenizer/analyzer_description.h"

#include "tokenizer/alphanum_only.h"
#include "tokenizer/ascii_folding.h"
#include "tokenizer/facet_tokenizer.h"
#include "tokenizer/language.h"
#include "tokenizer/lower_caser.h"
#include "tokenizer/ngram_tokenizer.h"
#include "tokenizer/raw_tokenizer.h"
#include "tokenizer/regex_tokenizer.h"
#include "tokenizer/remove_long.h"
#include "tokenizer/simple_tokenizer.h"
#include "tokenizer/split_compound_words.h"
#include "tokenizer/stemmer.h"
#include "tokenizer/stop_word_filter.h"
#include "tokenizer/whitespace_tokenizer.h"

namespace quarnel {

Result<BoxTokenizer> MakeTokenizer(const TokenizerDescription& d) {
  using Kind = TokenizerDescription::Kind;
  switch (d.kind) {
    case Kind::kRaw: return BoxTokenizer(RawTokenizer{});
    case Kind::kSimple: return BoxTokenizer(SimpleTokenizer{});
    case Kind::kWhitespace: return BoxTokenizer(WhitespaceTokenizer{});
    case Kind::kFacet: return BoxTokenizer(FacetTokenizer{});
    case Kind::kRegex: {
      auto t = RegexTokenizer::Create(d.pattern);
      // The prefix is added here, whereas the n-gram error below is passed on unchanged.
      if (!t.ok()) return Error::InvalidArgument("Invalid regex pattern: " + t.error().detail());
      return BoxTokenizer(std::move(t).value());
    }
    case Kind::kNgram: {
      auto t = NgramTokenizer::Create(d.min_gram, d.max_gram, d.prefix_only);
      if (!t.ok()) return std::move(t).error();
      return BoxTokenizer(std::move(t).value());
    }
  }
  // The switch has no default, so this line is reached only by a value outside the enumerators.
  return Error::Internal("unknown tokenizer kind");
}

Result<BoxTokenFilter> MakeFilter(const FilterDescription& d) {
  using Kind = FilterDescription::Kind;
  switch (d.kind) {
    case Kind::kAlphaNumOnly: return BoxTokenFilter(AlphaNumOnlyFilter{});
    case Kind::kAsciiFolding: return BoxTokenFilter(AsciiFoldingFilter{});
    case Kind::kLowerCase: return BoxTokenFilter(LowerCaser{});
    case Kind::kRemoveLong: return BoxTokenFilter(RemoveLongFilter(d.limit));
    case Kind::kStemmer: {
      const auto language = LanguageFromName(d.language);
      if (!language) return Error::InvalidArgument("Unsupported language: " + d.language);
      return BoxTokenFilter(Stemmer(*language));
    }
    case Kind::kStopWords: {
      const auto language = LanguageFromName(d.language);
      if (!language) return Error::InvalidArgument("Unsupported language: " + d.language);
      // A known language may still lack a stop-word list, hence a second error distinct from the
      // unknown name.
      auto filter = StopWordFilter::ForLanguage(*language);
      if (!filter) return Error::InvalidArgument("No built-in stop words for the language: " + d.language);
      return BoxTokenFilter(*std::move(filter));
    }
    case Kind::kCustomStopWords: return BoxTokenFilter(StopWordFilter(std::span<const std::string>(d.words)));
    case Kind::kSplitCompound: {
      auto f = SplitCompoundWords::FromDictionary(d.words);
      if (!f.ok()) return std::move(f).error();
      return BoxTokenFilter(std::move(f).value());
    }
  }
  return Error::Internal("unknown filter kind");
}

// With no filters the result is the bare tokenizer.
Result<TextAnalyzer> BuildAnalyzer(const TokenizerDescription& tokenizer, std::span<const FilterDescription> filters) {
  ASSIGN_OR_RETURN(BoxTokenizer chain, MakeTokenizer(tokenizer));
  for (const FilterDescription& d : filters) {
    ASSIGN_OR_RETURN(BoxTokenFilter f, MakeFilter(d));
    // The chain so far becomes the inner part of the new one, so the first filter sees the tokens
    // first. Order matters: lower-casing before English stop words drops "The", while the reverse
    // order lets it through as "the".
    chain = f.transform(std::move(chain));
  }
  return TextAnalyzer(std::move(chain));
}

}  // namespace quarnel
