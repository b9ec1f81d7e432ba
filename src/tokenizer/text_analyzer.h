// TextAnalyzer: one boxed tokenizer (a tokenizer with its filters already
// wrapped around it) that turns a text into a token stream.
//
// Build one from a tokenizer alone, or with a builder:
//   TextAnalyzer::Builder(SimpleTokenizer{})
//       .filter(RemoveLongFilter(40)).filter(LowerCaser{}).build();
// filter() takes filters whose type is known at compile time (no indirect
// call between them); filter_dynamic() takes a BoxTokenFilter chosen at run
// time (one indirect call per token). Filters apply in the order they are
// added: the first sees the tokenizer's tokens.
//
// Copying an analyzer clones the tokenizer chain, and each copy has its own
// buffers (and stemmers), so hand one copy to each thread. One analyzer
// serves one stream at a time: token_stream() invalidates the previous one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tokenizer/empty_tokenizer.h"
#include "tokenizer/tokenizer.h"

namespace quarnel {

template <Tokenizer T>
class TextAnalyzerBuilder;

class TextAnalyzer {
 public:
  // Yields no token.
  TextAnalyzer() : tokenizer_(EmptyTokenizer{}) {}
  explicit TextAnalyzer(BoxTokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}
  template <typename T>
    requires(!std::same_as<std::remove_cvref_t<T>, BoxTokenizer> &&
             !std::same_as<std::remove_cvref_t<T>, TextAnalyzer> && Tokenizer<T>)
  explicit TextAnalyzer(T tokenizer) : tokenizer_(BoxTokenizer(std::move(tokenizer))) {}

  template <Tokenizer T>
  static TextAnalyzerBuilder<T> Builder(T tokenizer) {
    return TextAnalyzerBuilder<T>(std::move(tokenizer));
  }

  // A stream over `text`; both this analyzer and `text` must outlive it.
  TokenStream& token_stream(std::string_view text) { return tokenizer_.token_stream(text); }

  // The texts of the tokens of `text`, in order.
  std::vector<std::string> analyze(std::string_view text);

 private:
  BoxTokenizer tokenizer_;
};

template <Tokenizer T>
class TextAnalyzerBuilder {
 public:
  explicit TextAnalyzerBuilder(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // Appends a filter whose type is fixed at compile time.
  template <TokenFilter F>
  auto filter(const F& f) && {
    using Next = decltype(f.transform(std::move(tokenizer_)));
    return TextAnalyzerBuilder<Next>(f.transform(std::move(tokenizer_)));
  }

  // Appends a filter chosen at run time.
  TextAnalyzerBuilder<BoxTokenizer> filter_dynamic(const BoxTokenFilter& f) && {
    return TextAnalyzerBuilder<BoxTokenizer>(f.transform(BoxTokenizer(std::move(tokenizer_))));
  }

  TextAnalyzer build() && { return TextAnalyzer(BoxTokenizer(std::move(tokenizer_))); }

 private:
  T tokenizer_;
};

}  // namespace quarnel
