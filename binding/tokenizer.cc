// Tokenizer, TokenizerStatic, Filter, FilterStatic, TextAnalyzer and
// TextAnalyzerBuilder classes: a script describes a tokenizer and filters
// with the static factories, chains them through a builder and gets an
// analyzer it can try on text or register on an index.
//
// Tokenizer and Filter objects only hold descriptions; the engine objects are
// made when a builder is constructed (the tokenizer) or a filter is added, so
// a bad pattern or language is reported there.
#include "tokenizer.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib.h"
#include "tokenizer/analyzer_description.h"

namespace quarnel::js {

// Carries text analysis from description to running analyzer. The static factories wrap
// descriptions; constructing a builder turns a tokenizer description into an engine tokenizer,
// each added filter wraps the chain so far, and build yields the analyzer. A builder is good for
// one step only: adding a filter or building empties it, and adding a filter returns a new builder
// to go on with. Tokenizer and Filter objects are merely read, so one of them can serve in several
// chains.
const ClassInfo kTokenizerClass = MakeClassInfo("Tokenizer");
const ClassInfo kTokenizerStaticClass = MakeClassInfo("TokenizerStatic");
const ClassInfo kFilterClass = MakeClassInfo("Filter");
const ClassInfo kFilterStaticClass = MakeClassInfo("FilterStatic");
const ClassInfo kTextAnalyzerClass = MakeClassInfo("TextAnalyzer");
const ClassInfo kTextAnalyzerBuilderClass = MakeClassInfo("TextAnalyzerBuilder");

namespace {

struct TokenizerPayload {
  TokenizerDescription description;
};

struct FilterPayload {
  FilterDescription description;
};

struct AnalyzerBuilderPayload {
  // The tokenizer with the filters added so far; absent once consumed by
  // filter() (which hands it to a new builder) or build().
  std::optional<quarnel::TextAnalyzerBuilder<BoxTokenizer>> builder;
};

}  // namespace

// These lines tie each payload type to its class and stand before the first code that wraps or
// unwraps one, namely the NewInstance and ToPayload calls below.
QUARNEL_PAYLOAD(TokenizerPayload, kTokenizerClass);
QUARNEL_PAYLOAD(FilterPayload, kFilterClass);
QUARNEL_PAYLOAD(AnalyzerBuilderPayload, kTextAnalyzerBuilderClass);

namespace {

const char* const kConsumed = "Builder has already been consumed";

// The analyzer-description errors carry their whole text in detail().
JsError AnalysisError(const Error& e) { return JsError::Generic(e.detail()); }

JsResult<napi_value> NewTokenizer(napi_env env, TokenizerDescription d) {
  return NewInstance(env, std::make_unique<TokenizerPayload>(TokenizerPayload{std::move(d)}));
}

JsResult<napi_value> NewFilter(napi_env env, FilterDescription d) {
  return NewInstance(env, std::make_unique<FilterPayload>(FilterPayload{std::move(d)}));
}

// Copies the strings out of the JavaScript array, so changing the array later does not affect a
// filter made from it.
JsResult<std::vector<std::string>> ToStringList(napi_env env, napi_value v) {
  return ConvertArray<std::string>(env, v, [&](napi_value item) { return ToString(env, item); });
}

// ------------------------------------------------------------ TokenizerStatic

JsResult<napi_value> RawTokenizer(napi_env env, CallArgs&) {
  return NewTokenizer(env, TokenizerDescription::Raw());
}

JsResult<napi_value> SimpleTokenizer(napi_env env, CallArgs&) {
  return NewTokenizer(env, TokenizerDescription::Simple());
}

JsResult<napi_value> WhitespaceTokenizer(napi_env env, CallArgs&) {
  return NewTokenizer(env, TokenizerDescription::Whitespace());
}

JsResult<napi_value> FacetTokenizer(napi_env env, CallArgs&) {
  return NewTokenizer(env, TokenizerDescription::Facet());
}

JsResult<napi_value> RegexTokenizer(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string pattern, ToString(env, args[0]));
  return NewTokenizer(env, TokenizerDescription::Regex(std::move(pattern)));
}

// Each argument falls back to its default on its own: ngram() gives sizes 2 to 3, and ngram(1)
// gives 1 to 3. The sizes are not compared with each other here; they go into the description as
// given.
JsResult<napi_value> NgramTokenizer(napi_env env, CallArgs& args) {
  uint32_t min_gram = 2, max_gram = 3;
  bool prefix_only = false;
  if (!args.absent(0)) {
    JS_ASSIGN(min_gram, ToUint32(env, args[0]));
  }
  if (!args.absent(1)) {
    JS_ASSIGN(max_gram, ToUint32(env, args[1]));
  }
  if (!args.absent(2)) {
    JS_ASSIGN(prefix_only, ToBool(env, args[2]));
  }
  return NewTokenizer(env, TokenizerDescription::Ngram(min_gram, max_gram, prefix_only));
}

// ------------------------------------------------------------ FilterStatic

JsResult<napi_value> AlphanumOnly(napi_env env, CallArgs&) {
  return NewFilter(env, FilterDescription::AlphaNumOnly());
}

JsResult<napi_value> AsciiFold(napi_env env, CallArgs&) {
  return NewFilter(env, FilterDescription::AsciiFolding());
}

JsResult<napi_value> Lowercase(napi_env env, CallArgs&) {
  return NewFilter(env, FilterDescription::LowerCase());
}

JsResult<napi_value> RemoveLong(napi_env env, CallArgs& args) {
  JS_ASSIGN(uint32_t limit, ToUint32(env, args[0]));
  return NewFilter(env, FilterDescription::RemoveLong(limit));
}

// The language is carried as plain text, so this returns a Filter whatever the name is. The name
// is first acted on in AddFilter, through MakeFilter.
JsResult<napi_value> StemmerFilter(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string language, ToString(env, args[0]));
  return NewFilter(env, FilterDescription::Stemmer(std::move(language)));
}

JsResult<napi_value> Stopword(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::string language, ToString(env, args[0]));
  return NewFilter(env, FilterDescription::StopWords(std::move(language)));
}

JsResult<napi_value> CustomStopword(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::vector<std::string> words, ToStringList(env, args[0]));
  return NewFilter(env, FilterDescription::CustomStopWords(std::move(words)));
}

JsResult<napi_value> SplitCompound(napi_env env, CallArgs& args) {
  JS_ASSIGN(std::vector<std::string> dictionary, ToStringList(env, args[0]));
  return NewFilter(env, FilterDescription::SplitCompound(std::move(dictionary)));
}

// ------------------------------------------------------------ TextAnalyzerBuilder

JsResult<std::unique_ptr<AnalyzerBuilderPayload>> ConstructBuilder(napi_env env, CallArgs& args) {
  JS_ASSIGN(TokenizerPayload* tokenizer, ToPayload<TokenizerPayload>(env, args[0]));
  auto boxed = MakeTokenizer(tokenizer->description);
  if (!boxed.ok()) return AnalysisError(boxed.error());
  auto p = std::make_unique<AnalyzerBuilderPayload>();
  p->builder.emplace(TextAnalyzer::Builder(std::move(boxed).value()));
  return p;
}

// Takes the builder out of the payload, leaving it consumed.
JsResult<quarnel::TextAnalyzerBuilder<BoxTokenizer>> TakeBuilder(AnalyzerBuilderPayload& self) {
  if (!self.builder) return JsError::Generic(kConsumed);
  quarnel::TextAnalyzerBuilder<BoxTokenizer> builder = std::move(*self.builder);
  // The reset is needed because moving out of an optional's value leaves the optional engaged.
  // Without it the next call would pass the check above and go on with a moved-from builder.
  self.builder.reset();
  return builder;
}

JsResult<napi_value> AddFilter(napi_env env, AnalyzerBuilderPayload& self, CallArgs& args) {
  // The argument is converted before the builder is taken, so passing something that is not a
  // Filter leaves this builder usable.
  JS_ASSIGN(FilterPayload* filter, ToPayload<FilterPayload>(env, args[0]));
  // From here on this builder is spent, whatever happens to the filter: if MakeFilter fails below,
  // a script has to start again from a new builder.
  JS_ASSIGN(auto builder, TakeBuilder(self));
  auto boxed = MakeFilter(filter->description);
  if (!boxed.ok()) return AnalysisError(boxed.error());
  auto next = std::make_unique<AnalyzerBuilderPayload>();
  // The extended chain goes into a fresh payload, so calls must be chained or the result kept.
  // After b.filter(f), a call to b.build() fails with the consumed error, while
  // b.filter(f).build() works.
  next->builder.emplace(std::move(builder).filter_dynamic(boxed.value()));
  return NewInstance(env, std::move(next));
}

// Takes the builder as AddFilter does, so a second build on the same object fails instead of
// giving a second analyzer.
JsResult<napi_value> Build(napi_env env, AnalyzerBuilderPayload& self, CallArgs&) {
  JS_ASSIGN(auto builder, TakeBuilder(self));
  return NewInstance(env, std::make_unique<TextAnalyzerPayload>(TextAnalyzerPayload{std::move(builder).build()}));
}

// ------------------------------------------------------------ TextAnalyzer

JsResult<napi_value> Analyze(napi_env env, TextAnalyzerPayload& self, CallArgs& args) {
  JS_ASSIGN(std::string text, ToString(env, args[0]));
  std::vector<napi_value> tokens;
  // The stream is a reference obtained from the analyzer, not an object owned here, so it is read
  // to its end before anything else uses the analyzer. The local text stays alive for the whole
  // loop. Each token's text is a view and is turned into a JavaScript string before the stream
  // advances again.
  TokenStream& stream = self.analyzer.token_stream(text);
  while (stream.advance()) tokens.push_back(MakeString(env, stream.token().text.view()));
  return MakeArray(env, tokens);
}

// ------------------------------------------------------------ registration

ClassDef MakeTokenizerClass() { return {&kTokenizerClass, nullptr, {}}; }

ClassDef MakeTokenizerStaticClass() {
  return {&kTokenizerStaticClass,
          nullptr,
          {
              {"facet", MemberDef::kStatic, StaticCallback<FacetTokenizer, 0>},
              {"ngram", MemberDef::kStatic, StaticCallback<NgramTokenizer, 3>},
              {"raw", MemberDef::kStatic, StaticCallback<RawTokenizer, 0>},
              {"regex", MemberDef::kStatic, StaticCallback<RegexTokenizer, 1>},
              {"simple", MemberDef::kStatic, StaticCallback<SimpleTokenizer, 0>},
              {"whitespace", MemberDef::kStatic, StaticCallback<WhitespaceTokenizer, 0>},
          }};
}

// No constructor and no members: to a script a Filter is an opaque value, obtained from
// FilterStatic and passed to a builder's filter method.
ClassDef MakeFilterClass() { return {&kFilterClass, nullptr, {}}; }

// The number after each factory matches the arguments it reads: 1 for those taking a limit, a
// language or a word list, 0 for the rest.
ClassDef MakeFilterStaticClass() {
  return {&kFilterStaticClass,
          nullptr,
          {
              {"alphanumOnly", MemberDef::kStatic, StaticCallback<AlphanumOnly, 0>},
              {"asciiFold", MemberDef::kStatic, StaticCallback<AsciiFold, 0>},
              {"customStopword", MemberDef::kStatic, StaticCallback<CustomStopword, 1>},
              {"lowercase", MemberDef::kStatic, StaticCallback<Lowercase, 0>},
              {"removeLong", MemberDef::kStatic, StaticCallback<RemoveLong, 1>},
              {"splitCompound", MemberDef::kStatic, StaticCallback<SplitCompound, 1>},
              {"stemmer", MemberDef::kStatic, StaticCallback<StemmerFilter, 1>},
              {"stopword", MemberDef::kStatic, StaticCallback<Stopword, 1>},
          }};
}

ClassDef MakeTextAnalyzerClass() {
  return {&kTextAnalyzerClass,
          nullptr,
          {
              {"analyze", MemberDef::kMethod, InstanceCallback<TextAnalyzerPayload, Analyze, 1>},
          }};
}

// The one class in this group with a constructor callback; instances of it also come from
// AddFilter, which wraps its payload directly.
ClassDef MakeTextAnalyzerBuilderClass() {
  using P = AnalyzerBuilderPayload;
  return {&kTextAnalyzerBuilderClass,
          ConstructorCallback<P, ConstructBuilder, 1>,
          {
              {"build", MemberDef::kMethod, InstanceCallback<P, Build, 0>},
              {"filter", MemberDef::kMethod, InstanceCallback<P, AddFilter, 1>},
          }};
}

QUARNEL_REGISTER_CLASS(MakeTokenizerClass);
QUARNEL_REGISTER_CLASS(MakeTokenizerStaticClass);
QUARNEL_REGISTER_CLASS(MakeFilterClass);
QUARNEL_REGISTER_CLASS(MakeFilterStaticClass);
QUARNEL_REGISTER_CLASS(MakeTextAnalyzerClass);
QUARNEL_REGISTER_CLASS(MakeTextAnalyzerBuilderClass);

}  // namespace
}  // namespace quarnel::js
