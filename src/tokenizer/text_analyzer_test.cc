/*
 * Checks whole analyzer chains from text to tokens, comparing offsets and positions where a filter
 * could disturb them and only texts elsewhere. Analyzers come from a TokenizerManager, from the
 * compile-time builder or from descriptions that a script could supply, and the last route also
 * has its error messages compared. Two tests use several threads, one registering names while
 * others read and one running analyzer copies in parallel. The rest cover language names and the
 * replay of pre-tokenized text.
 */
#include "tokenizer/text_analyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tokenizer/analyzer_description.h"
#include "tokenizer/lower_caser.h"
#include "tokenizer/pre_tokenized.h"
#include "tokenizer/simple_tokenizer.h"
#include "tokenizer/stemmer.h"
#include "tokenizer/test_util.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel {
namespace {

using testing::Collect;
using testing::MakeToken;
using Strings = std::vector<std::string>;

// A missing name records a non-fatal failure and yields an analyzer without tokens, so the calling
// test goes on and does not dereference an empty optional.
TextAnalyzer Get(const TokenizerManager& m, std::string_view name) {
  auto a = m.get(name);
  EXPECT_TRUE(a.has_value()) << name;
  return a ? *a : TextAnalyzer();
}

TEST(TokenizerManagerTest, BuiltInAnalyzers) {
  TokenizerManager m;
  EXPECT_EQ(m.names(), (Strings{"raw", "default", "en_stem", "whitespace"}));
  TextAnalyzer def = Get(m, "default");
  // The comma at byte 5 and the space at 6 belong to no token, so "world" starts at 7 while its
  // position is only 1.
  EXPECT_EQ(Collect(def.token_stream("Hello, World!")),
            (std::vector<Token>{MakeToken(0, 5, 0, "hello"), MakeToken(7, 12, 1, "world")}));
  EXPECT_EQ(Get(m, "en_stem").analyze("running dogs"), (Strings{"run", "dog"}));
  // The raw tokenizer gives one token even for an empty text, so the result is one empty string
  // and not an empty list.
  EXPECT_EQ(Get(m, "raw").analyze(""), Strings{""});
  EXPECT_EQ(Get(m, "raw").analyze("Hello World"), Strings{"Hello World"});
  EXPECT_EQ(Get(m, "whitespace").analyze("Hello, World!"), (Strings{"Hello,", "World!"}));
}

TEST(TokenizerManagerTest, DefaultDropsLongTokensWithoutShiftingPositions) {
  TokenizerManager m;
  TextAnalyzer def = Get(m, "default");
  const std::string k39(39, 'K');
  const std::string d40(40, 'D');
  const std::string text = d40 + " " + k39 + " " + d40 + " Tail";
  // The limit is exclusive: 40 bytes are dropped, 39 are kept. The four words start at bytes 0,
  // 41, 81 and 122 and hold positions 0 to 3; the two survivors keep positions 1 and 3, so the
  // gaps left by dropped tokens stay visible.
  EXPECT_EQ(Collect(def.token_stream(text)),
            (std::vector<Token>{MakeToken(41, 80, 1, std::string(39, 'k')), MakeToken(122, 126, 3, "tail")}));
}

TEST(TokenizerManagerTest, UnknownNameAndReplacement) {
  TokenizerManager m;
  EXPECT_FALSE(m.get("nope").has_value());
  m.register_tokenizer("default", TextAnalyzer(SimpleTokenizer{}));  // replaces, keeps its place
  EXPECT_EQ(Get(m, "default").analyze("Hello World"), (Strings{"Hello", "World"}));
  m.register_tokenizer("custom", TextAnalyzer::Builder(SimpleTokenizer{}).filter(LowerCaser{}).build());
  EXPECT_EQ(Get(m, "custom").analyze("ABC"), Strings{"abc"});
  // Names are listed in order of first registration, so the replaced "default" stays second and
  // "custom" goes last.
  EXPECT_EQ(m.names(), (Strings{"raw", "default", "en_stem", "whitespace", "custom"}));
}

TEST(TokenizerManagerTest, StemmingAnalyzersForEveryLanguage) {
  TokenizerManager m;
  RegisterStemmingAnalyzers(m);
  // The four built-in names come first, then 17 stemmers. English adds no second entry because
  // "en_stem" is already there.
  const Strings expected_names = {"raw",     "default", "en_stem", "whitespace", "ar_stem", "da_stem",
                                  "nl_stem", "fi_stem", "fr_stem", "de_stem",    "el_stem", "hu_stem",
                                  "it_stem", "no_stem", "pt_stem", "ro_stem",    "ru_stem", "es_stem",
                                  "sv_stem", "ta_stem", "tr_stem"};
  EXPECT_EQ(m.names(), expected_names);
  // The pipeline lower-cases before stemming.
  EXPECT_EQ(Get(m, "fr_stem").analyze("Continuellement"), Strings{"continuel"});
  // The capital Ä takes two bytes in UTF-8, so this fails if lower-casing handles ASCII only.
  EXPECT_EQ(Get(m, "de_stem").analyze("HÄUSER"), Strings{"haus"});
  EXPECT_EQ(Get(m, "ru_stem").analyze("Книгами"), Strings{"книг"});
  EXPECT_EQ(Get(m, "es_stem").analyze("corriendo rápidamente"), (Strings{"corr", "rapid"}));
  for (Language l : kAllLanguages) {
    EXPECT_TRUE(m.get(StemmingAnalyzerName(l)).has_value()) << LanguageName(l);
  }
}

TEST(TokenizerManagerTest, RegistersWhileOthersRead) {
  TokenizerManager m;
  std::atomic<bool> stop{false};
  // Readers only count mismatches; the total is checked on the main thread after they are joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto a = m.get("default");
        if (!a || a->analyze("Hello World") != Strings{"hello", "world"}) bad.fetch_add(1);
      }
    });
  }
  // i % 7 gives just seven distinct names, so 300 calls first add and then keep replacing them
  // while the readers run. That leaves the 4 built-in names plus 7.
  for (int i = 0; i < 300; ++i) m.register_tokenizer("custom" + std::to_string(i % 7), TextAnalyzer(SimpleTokenizer{}));
  stop.store(true);
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(m.names().size(), 4u + 7u);
}

TEST(TextAnalyzerTest, CopiesAreIndependent) {
  TextAnalyzer a = StemmingAnalyzer(Language::kEnglish);
  TextAnalyzer b = a;
  TokenStream& sa = a.token_stream("Running Dogs");
  TokenStream& sb = b.token_stream("Jumping Horses");
  // Both streams advance before either token is read. If the copies shared a token buffer, the
  // second advance would overwrite "run".
  ASSERT_TRUE(sa.advance());
  ASSERT_TRUE(sb.advance());
  EXPECT_EQ(sa.token().text, "run");
  EXPECT_EQ(sb.token().text, "jump");
}

TEST(TextAnalyzerTest, CopiesRunOnSeparateThreads) {
  TokenizerManager m;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Running quickly through the Generations of Connections ";
  const Strings expected = Get(m, "en_stem").analyze(text);
  std::vector<std::thread> threads;
  // One int per thread, so each thread writes its own memory location. A vector<bool> packs its
  // elements into shared words, and the same writes would race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      TextAnalyzer mine = Get(m, "en_stem");
      bool all = true;
      for (int r = 0; r < 20; ++r) all = all && mine.analyze(text) == expected;
      ok[t] = all;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, (std::vector<int>{1, 1, 1, 1}));
}

TEST(TextAnalyzerTest, DefaultAnalyzerYieldsNothing) {
  TextAnalyzer empty;
  EXPECT_TRUE(empty.analyze("some text").empty());
}

TEST(TextAnalyzerTest, StaticAndDynamicFiltersMix) {
  // After filter_dynamic() the builder holds a BoxTokenizer, so the last filter() shows that a
  // compile-time filter can wrap a boxed chain. The second LowerCaser has nothing left to change.
  TextAnalyzer a = TextAnalyzer::Builder(SimpleTokenizer{})
                       .filter(LowerCaser{})
                       .filter_dynamic(BoxTokenFilter(Stemmer(Language::kEnglish)))
                       .filter(LowerCaser{})
                       .build();
  EXPECT_EQ(a.analyze("Running DOGS"), (Strings{"run", "dog"}));
}

TEST(TextAnalyzerTest, ProcessVisitsEveryToken) {
  TextAnalyzer a(SimpleTokenizer{});
  Strings seen;
  // process() returns whether it saw a token: true for three letters, false for blanks, where the
  // sink must not run at all.
  EXPECT_TRUE(a.token_stream("a b c").process([&](const Token& t) { seen.push_back(t.text.str()); }));
  EXPECT_EQ(seen, (Strings{"a", "b", "c"}));
  EXPECT_FALSE(a.token_stream("  ").process([&](const Token&) { ADD_FAILURE(); }));
}

// The chains a script builds, described as values.
TEST(AnalyzerDescriptionTest, BuildsChains) {
  using TD = TokenizerDescription;
  using FD = FilterDescription;
  // Some rows pin edge cases. The n-grams of "abc" are ordered by start and then by length, and
  // the prefix-only row keeps just those starting at byte 0. RemoveLong(3) drops "abc" and
  // RemoveLong(5) drops "fives", so a token as long as the limit goes too. AlphaNumOnly drops
  // "no!" whole instead of trimming it. The facet strings are built with an explicit length of 3,
  // since a plain literal would end at the NUL.
  struct Case {
    TD tokenizer;
    std::vector<FD> filters;
    std::string text;
    Strings tokens;
  } cases[] = {
      {TD::Simple(), {FD::LowerCase()}, "Hello World", {"hello", "world"}},
      {TD::Ngram(), {}, "abc", {"ab", "abc", "bc"}},
      {TD::Ngram(1, 2, true), {}, "abc", {"a", "ab"}},
      {TD::Raw(), {}, "A b", {"A b"}},
      {TD::Whitespace(), {FD::AlphaNumOnly()}, "ok no! fine", {"ok", "fine"}},
      {TD::Regex("[a-z]+"), {FD::RemoveLong(3)}, "ab abc de", {"ab", "de"}},
      {TD::Facet(), {}, std::string("a\0b", 3), {"", "a", std::string("a\0b", 3)}},
      {TD::Simple(), {FD::RemoveLong(5)}, "four fives sixsix", {"four"}},
      {TD::Simple(), {FD::LowerCase(), FD::Stemmer("English")}, "Running", {"run"}},
      {TD::Simple(), {FD::LowerCase(), FD::StopWords("ENGLISH")}, "The Cat", {"cat"}},
      {TD::Simple(), {FD::CustomStopWords({"cat"})}, "the cat", {"the"}},
      {TD::Simple(), {FD::AsciiFolding(), FD::LowerCase()}, "Crème Brûlée", {"creme", "brulee"}},
      {TD::Simple(), {FD::SplitCompound({"dampf", "schiff"})}, "dampfschiff", {"dampf", "schiff"}},
      {TD::Simple(), {FD::LowerCase(), FD::StopWords("french"), FD::Stemmer("french")}, "Nous mangeons",
       {"mangeon"}},
  };
  for (const auto& c : cases) {
    auto a = BuildAnalyzer(c.tokenizer, c.filters);
    // Stops the test here on an error, because the next line dereferences the result.
    ASSERT_TRUE(a.ok()) << a.error().message();
    EXPECT_EQ(a->analyze(c.text), c.tokens) << c.text;
  }
}

TEST(AnalyzerDescriptionTest, ErrorTextsForScripts) {
  using TD = TokenizerDescription;
  using FD = FilterDescription;
  auto regex = MakeTokenizer(TD::Regex("(unclosed"));
  ASSERT_FALSE(regex.ok());
  // rfind(..., 0) == 0 tests for a prefix. Whatever follows it in the message is left open.
  EXPECT_EQ(regex.error().detail().rfind("Invalid regex pattern: regex pattern '(unclosed' does not compile: ", 0), 0u)
      << regex.error().detail();
  EXPECT_NE(regex.error().detail().find("(unclosed"), std::string::npos);

  auto zero = MakeTokenizer(TD::Ngram(0, 3));
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().detail(), "min_gram must be greater than 0");
  // Both values are above zero, so only their order, 5 before 3, can be refused.
  auto inverted = MakeTokenizer(TD::Ngram(5, 3));
  ASSERT_FALSE(inverted.ok());
  EXPECT_EQ(inverted.error().detail(), "min_gram must not be greater than max_gram");

  auto klingon = MakeFilter(FD::Stemmer("klingon"));
  ASSERT_FALSE(klingon.ok());
  EXPECT_EQ(klingon.error().detail(), "Unsupported language: klingon");
  auto klingon_stop = MakeFilter(FD::StopWords("Klingon"));
  ASSERT_FALSE(klingon_stop.ok());
  // The message repeats the caller's spelling, with its capital K, and not a lower-cased form.
  EXPECT_EQ(klingon_stop.error().detail(), "Unsupported language: Klingon");
  // These languages are known but have no list, so their error differs from the one for an unknown
  // name. The mixed case shows again that the spelling is kept.
  for (const char* l : {"arabic", "Greek", "romanian", "tamil", "turkish"}) {
    auto no_list = MakeFilter(FD::StopWords(l));
    ASSERT_FALSE(no_list.ok()) << l;
    EXPECT_EQ(no_list.error().detail(), std::string("No built-in stop words for the language: ") + l);
  }
  // Every language has a stemmer, whatever the case of its name.
  for (Language l : kAllLanguages) {
    std::string name(LanguageName(l));
    // Subtracting 32 capitalises an ASCII lower-case letter, for example 'e' (101) to 'E' (69). It
    // relies on the name starting with such a letter.
    name[0] = static_cast<char>(name[0] - 32);
    EXPECT_TRUE(MakeFilter(FD::Stemmer(name)).ok()) << name;
  }
  // The first filter is valid, so this shows that one bad filter later in the list fails the whole
  // build.
  auto bad_chain = BuildAnalyzer(TD::Simple(), std::vector<FD>{FD::LowerCase(), FD::Stemmer("elvish")});
  ASSERT_FALSE(bad_chain.ok());
  EXPECT_EQ(bad_chain.error().detail(), "Unsupported language: elvish");
}

TEST(LanguageTest, NamesRoundTripAndLowerCaseFully) {
  for (Language l : kAllLanguages) EXPECT_EQ(LanguageFromName(LanguageName(l)), l);
  EXPECT_EQ(LanguageFromName("SWEDISH"), Language::kSwedish);
  EXPECT_EQ(LanguageFromName("TUR\u212AISH"), Language::kTurkish);  // KELVIN SIGN lower-cases to k
  // Names are not trimmed, so a trailing blank makes one unknown.
  EXPECT_EQ(LanguageFromName("english "), std::nullopt);
  EXPECT_EQ(LanguageFromName(""), std::nullopt);
  // StopWordFilter::ForLanguage() indexes its array with these numbers, and reordering the
  // enumerators would fail here.
  EXPECT_EQ(static_cast<int>(Language::kEnglish), 3);
  EXPECT_EQ(static_cast<int>(Language::kTurkish), 17);
}

TEST(PreTokenizedTest, StreamReplaysTokens) {
  PreTokenizedString s{"hello world", {{0, 5, 0, "hello", 1}, {6, 11, 1, "world", 2}}};
  const std::vector<Token> want = {MakeToken(0, 5, 0, "hello"), MakeToken(6, 11, 1, "world", 2)};
  EXPECT_EQ(ToTokens(s), want);
  PreTokenizedStream stream(s);
  EXPECT_EQ(Collect(stream), want);
  // Asking again after the end must keep returning false.
  EXPECT_FALSE(stream.advance());
  PreTokenizedStream empty(std::vector<Token>{});
  EXPECT_FALSE(empty.advance());
  // A copy replays from where the original stands, on its own tokens.
  PreTokenizedStream original(s);
  ASSERT_TRUE(original.advance());
  PreTokenizedStream copy = original;
  // Replacing the original's tokens shows that the copy owns its own. TokenStream holds a raw
  // pointer to the current token, so a copy that kept the original's pointer would now read the
  // wrong place.
  original = PreTokenizedStream(std::vector<Token>{});
  EXPECT_EQ(copy.token(), want[0]);
  ASSERT_TRUE(copy.advance());
  EXPECT_EQ(copy.token(), want[1]);
  EXPECT_FALSE(copy.advance());
}

TEST(PreTokenizedDeathTest, TokenBeforeAdvanceIsAnError) {
  PreTokenizedStream stream(std::vector<Token>{MakeToken(0, 1, 0, "a")});
  // The pattern is a regular expression matched against stderr, hence the escaped parentheses. The
  // abort happens in a child process, so the test run itself survives.
  EXPECT_DEATH(stream.token(), "TokenStream not initialized. You should call advance\\(\\) at least once.");
}

}  // namespace
}  // namespace quarnel
