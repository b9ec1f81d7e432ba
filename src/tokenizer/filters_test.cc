/*
 * Runs the token filters over short texts and compares the resulting tokens, mostly through the
 * whitespace tokenizer so that the expected tokens can be read off the input. The raw tokenizer
 * stands in where a case needs an empty token or one containing spaces, and analyzers built from
 * several filters show that their order matters. Other tests compare the block-wise lower-casing
 * and the remembering stemmer with a plain computation of the same result. Full tokens are
 * compared where offsets and positions matter, texts alone elsewhere.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tokenizer/alphanum_only.h"
#include "tokenizer/ascii_folding.h"
#include "tokenizer/lower_caser.h"
#include "tokenizer/raw_tokenizer.h"
#include "tokenizer/remove_long.h"
#include "tokenizer/simple_tokenizer.h"
#include "tokenizer/split_compound_words.h"
#include "tokenizer/stemmer.h"
#include "tokenizer/stop_word_filter.h"
#include "tokenizer/test_util.h"
#include "tokenizer/text_analyzer.h"
#include "tokenizer/whitespace_tokenizer.h"

namespace quarnel {
namespace {

using testing::MakeToken;
using testing::Texts;
using testing::TokensOf;
using Strings = std::vector<std::string>;

// Each token of the whitespace tokenizer run through one filter.
template <typename F>
Strings Filtered(const F& filter, std::string_view text) {
  auto t = filter.transform(WhitespaceTokenizer{});
  return Texts(TokensOf(t, text));
}

TEST(LowerCaserTest, Cases) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"HELLO", "hello"},
      {"MiXeD123_@[", "mixed123_@["},
      {"ÀB", "àb"},
      {"ÉCOLE", "école"},
      {"ΣΟΦΙΑ", "σοφια"},          // no final sigma
      {"İstanbul", "i\u0307stanbul"},  // several characters
      {"ȺBC", "ⱥbc"},              // the text grows
      {"ПРИВЕТ", "привет"},
      {"straße", "straße"},
      {"A\xFF" "B", "a\xFF" "b"},  // an invalid byte is kept
  };
  for (const auto& c : cases) {
    // The inputs hold no whitespace, so each must come back as exactly one token.
    EXPECT_EQ(Filtered(LowerCaser{}, c.in), Strings{c.out}) << c.in;
  }
}

TEST(LowerCaserTest, KeepsOffsetsOfTheOriginalText) {
  auto t = LowerCaser{}.transform(WhitespaceTokenizer{});
  // Offsets count bytes of the input. "ȺX" takes three bytes, [4, 7), although its lower-case text
  // takes four, so offsets derived from the new text would be wrong.
  EXPECT_EQ(TokensOf(t, "ÀB ȺX"), (std::vector<Token>{MakeToken(0, 3, 0, "àb"), MakeToken(4, 7, 1, "ⱥx")}));
}

TEST(RemoveLongFilterTest, DropsTokensOfLimitBytesOrMoreKeepingPositions) {
  auto t = RemoveLongFilter(40).transform(SimpleTokenizer{});
  const std::string keep(39, 'k');
  const std::string drop(40, 'd');
  // The dropped word fills bytes 2 to 42 and uses up position 1, so the kept one starts at 43 with
  // position 2. Closing the gap would make "a" and the kept word look adjacent.
  EXPECT_EQ(TokensOf(t, "a " + drop + " " + keep + " b"),
            (std::vector<Token>{MakeToken(0, 1, 0, "a"), MakeToken(43, 82, 2, keep), MakeToken(83, 84, 3, "b")}));
  // The limit counts bytes, not characters: 'é' is two bytes.
  EXPECT_EQ(Filtered(RemoveLongFilter(5), "abcd éé ééé abcde"), (Strings{"abcd", "éé"}));
  // No length is below 0, so a limit of 0 drops everything.
  EXPECT_EQ(Filtered(RemoveLongFilter(0), "a b"), Strings{});
}

TEST(AsciiFoldingTest, Cases) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"Straße", "Strasse"},
      {"ÀÁÂÃÄÅĀǍ", "AAAAAAAA"},
      {"Æon", "AEon"},
      {"Œuvre", "OEuvre"},
      {"x²y³z¹", "x2y3z1"},
      {"«quoted»", "\"quoted\""},
      {"\u201Cq\u201D\u201E", "\"q\"\""},
      {"ﬁne", "fine"},
      {"Ｆｕｌｌ", "Full"},
      {"crème brûlée", "creme"},  // the whitespace tokenizer splits
      {"Привет", "Привет"},       // no ASCII equivalent: kept
      {"é\xFF", "e\xFF"},         // an invalid byte is kept
  };
  for (const auto& c : cases) {
    // Only the first token is compared, because the input with a space yields two.
    EXPECT_EQ(Filtered(AsciiFoldingFilter{}, c.in).front(), c.out) << c.in;
  }
  EXPECT_EQ(AsciiFoldingOf(U'ß'), "ss");
  EXPECT_EQ(AsciiFoldingOf(U'ж'), "");
}

TEST(AlphaNumOnlyTest, KeepsOnlyAsciiLettersAndDigits) {
  EXPECT_EQ(Filtered(AlphaNumOnlyFilter{}, "abc a-b 42 x_y Straße café Zz9"), (Strings{"abc", "42", "Zz9"}));
  auto raw = AlphaNumOnlyFilter{}.transform(RawTokenizer{});
  EXPECT_EQ(Texts(TokensOf(raw, "")), Strings{""});  // an empty token is kept
}

TEST(AlphaNumOnlyTest, FoldingFirstRescuesAccentedWords) {
  // "ß" becomes "ss" before the alphanumeric check sees the token; without the folding step its
  // non-ASCII bytes get the whole word dropped.
  auto folded = TextAnalyzer::Builder(WhitespaceTokenizer{}).filter(AsciiFoldingFilter{}).filter(AlphaNumOnlyFilter{}).build();
  EXPECT_EQ(folded.analyze("Straße"), Strings{"Strasse"});
  auto unfolded = TextAnalyzer::Builder(WhitespaceTokenizer{}).filter(AlphaNumOnlyFilter{}).build();
  EXPECT_EQ(unfolded.analyze("Straße"), Strings{});
}

TEST(StopWordFilterTest, EnglishDropsExactMatchesOnly) {
  auto english = StopWordFilter::ForLanguage(Language::kEnglish);
  ASSERT_TRUE(english.has_value());
  // "The" survives because the comparison is case-sensitive; the analyzer below lower-cases first
  // and so drops every spelling.
  EXPECT_EQ(Filtered(*english, "the cat and The dog"), (Strings{"cat", "The", "dog"}));
  auto lowered = TextAnalyzer::Builder(SimpleTokenizer{}).filter(LowerCaser{}).filter(*english).build();
  EXPECT_EQ(lowered.analyze("The cat and THE dog"), (Strings{"cat", "dog"}));
  EXPECT_EQ(StopWordList(Language::kEnglish).size(), 33u);
}

TEST(StopWordFilterTest, EveryBuiltInListFilters) {
  // Entries per list, as published (Finnish and Hungarian repeat a few words).
  struct Case {
    Language language;
    size_t entries;
    std::string sample;  // a word of the list
  } cases[] = {
      {Language::kDanish, 94, "og"},       {Language::kDutch, 101, "een"},      {Language::kEnglish, 33, "with"},
      {Language::kFinnish, 235, "olla"},   {Language::kFrench, 154, "nous"},    {Language::kGerman, 231, "und"},
      {Language::kHungarian, 199, "hogy"}, {Language::kItalian, 279, "della"},  {Language::kNorwegian, 172, "ikkje"},
      {Language::kPortuguese, 203, "não"}, {Language::kRussian, 159, "было"},   {Language::kSpanish, 308, "también"},
      {Language::kSwedish, 114, "och"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(LanguageName(c.language)));
    const auto list = StopWordList(c.language);
    EXPECT_EQ(list.size(), c.entries);
    auto filter = StopWordFilter::ForLanguage(c.language);
    ASSERT_TRUE(filter.has_value());
    // The filter holds distinct words, so its size is compared with a set built from the list, not
    // with the entry count, which includes repeats.
    EXPECT_EQ(filter->size(), std::set<std::string_view>(list.begin(), list.end()).size());
    // Every listed word is dropped; a word not on the list passes.
    std::string text;
    // Each word gets a trailing space so that the tokenizer separates it from the next one and
    // from the sample.
    for (std::string_view w : list) {
      text += w;
      text += ' ';
    }
    // The sample is appended separately because the listed words alone would be dropped even if
    // the list belonged to another language. The final made-up word shows that the filter does not
    // simply drop everything.
    EXPECT_EQ(Filtered(*filter, text + c.sample + " quarnelword"), Strings{"quarnelword"});
  }
}

TEST(StopWordFilterTest, LanguagesWithoutAList) {
  // These languages have a stemmer but no word list, so callers must handle the empty optional.
  for (Language l : {Language::kArabic, Language::kGreek, Language::kRomanian, Language::kTamil, Language::kTurkish}) {
    EXPECT_FALSE(StopWordFilter::ForLanguage(l).has_value()) << LanguageName(l);
    EXPECT_TRUE(StopWordList(l).empty());
  }
}

TEST(StopWordFilterTest, CustomWordsAreUsedAsGiven) {
  const std::vector<std::string> words = {"Foo", "bar baz", ""};
  StopWordFilter filter{std::span<const std::string>(words)};
  // The entry "bar baz" cannot match here, since the whitespace tokenizer never yields a token
  // with a space; the raw tokenizer below does. "foo" stays because the custom word "Foo" is not
  // lower-cased.
  EXPECT_EQ(Filtered(filter, "foo Foo bar baz qux"), (Strings{"foo", "bar", "baz", "qux"}));
  auto raw = filter.transform(RawTokenizer{});
  EXPECT_EQ(Texts(TokensOf(raw, "bar baz")), Strings{});
  // The empty custom word matches the empty token that the raw tokenizer yields for an empty text.
  EXPECT_EQ(Texts(TokensOf(raw, "")), Strings{});
}

TEST(StemmerTest, EveryLanguageStems) {
  struct Case {
    Language language;
    std::string word;
    std::string stem;
  } cases[] = {
      {Language::kArabic, "الكتاب", "كتاب"},
      {Language::kDanish, "huset", "hus"},
      {Language::kDutch, "boeken", "boek"},
      {Language::kEnglish, "running", "run"},
      {Language::kFinnish, "taloissa", "talo"},
      {Language::kFrench, "continuellement", "continuel"},
      {Language::kGerman, "häuser", "haus"},
      {Language::kGreek, "πατέρας", "πατερ"},
      {Language::kHungarian, "házakban", "ház"},
      {Language::kItalian, "gattini", "gattin"},
      {Language::kNorwegian, "bilene", "bil"},
      {Language::kPortuguese, "gatinhos", "gatinh"},
      {Language::kRomanian, "copiilor", "cop"},
      {Language::kRussian, "книгами", "книг"},
      {Language::kSpanish, "corriendo", "corr"},
      {Language::kSwedish, "bilarna", "bil"},
      {Language::kTamil, "புத்தகங்கள்", "புத்தகம்"},
      {Language::kTurkish, "kitaplar", "kitap"},
  };
  // A language added without a case here fails the test.
  ASSERT_EQ(std::size(cases), kLanguageCount);
  for (const auto& c : cases) {
    auto t = Stemmer(c.language).transform(WhitespaceTokenizer{});
    // The leading space moves the word to offset 1, and the end offset must follow the original
    // word's byte length even though the stem is usually shorter.
    EXPECT_EQ(TokensOf(t, " " + c.word), (std::vector<Token>{MakeToken(1, 1 + c.word.size(), 0, c.stem)}))
        << LanguageName(c.language);
  }
}

TEST(StemmerTest, CopiesStemIndependently) {
  auto a = Stemmer(Language::kEnglish).transform(WhitespaceTokenizer{});
  EXPECT_EQ(Texts(TokensOf(a, "cats")), Strings{"cat"});
  // The copy is made after a has already been used, so a stream still bound to a's state would
  // show up below.
  auto b = a;  // a copy gets its own stemmer
  auto& sa = a.token_stream("running dogs");
  auto& sb = b.token_stream("jumping horses");
  // The two streams advance alternately; shared token buffers or stemmer state would let one
  // overwrite the other's text.
  ASSERT_TRUE(sa.advance());
  ASSERT_TRUE(sb.advance());
  EXPECT_EQ(sa.token().text, "run");
  EXPECT_EQ(sb.token().text, "jump");
  ASSERT_TRUE(sa.advance());
  ASSERT_TRUE(sb.advance());
  EXPECT_EQ(sa.token().text, "dog");
  EXPECT_EQ(sb.token().text, "hors");
}

SplitCompoundWords Splitter(std::vector<std::string> words) {
  auto s = SplitCompoundWords::FromDictionary(words);
  // EXPECT_TRUE is used because ASSERT_TRUE returns without a value and does not compile in a
  // function that returns one.
  EXPECT_TRUE(s.ok());
  return std::move(s).value();
}

TEST(SplitCompoundWordsTest, Cases) {
  struct Case {
    std::vector<std::string> dictionary;
    std::string text;
    Strings tokens;
  } cases[] = {
      {{"dampf", "schiff", "fahrt"}, "dampfschifffahrt", {"dampf", "schiff", "fahrt"}},
      {{"dampf", "schiff", "fahrt"}, "dampfschifffahrts", {"dampfschifffahrts"}},  // uncovered tail
      {{"dampf", "schiff", "fahrt"}, "xdampf", {"xdampf"}},                       // gap at the start
      {{"dampf", "schiff", "fahrt"}, "dampfxschiff", {"dampfxschiff"}},           // gap inside
      {{"dampf", "schiff", "fahrt"}, "dampf", {"dampf"}},
      {{"dampf", "schiff", "fahrt"}, "", {""}},
      {{"foo", "foobar", "bar"}, "foobarbar", {"foobar", "bar"}},  // longest at each start
      {{"a", "ab", "bc"}, "abc", {"abc"}},  // the longest "ab" leaves "c": no split
      {{"", "ab"}, "abab", {"ab", "ab"}},   // an empty word is ignored
      {{"straße", "bahn"}, "straßebahn", {"straße", "bahn"}},
      {{}, "anything", {"anything"}},
  };
  for (const auto& c : cases) {
    // The raw tokenizer passes the whole text as one token, even when it is empty. A split happens
    // only if the matches cover the token without a gap; for "abc" the greedy choice "ab" leaves
    // "c" uncovered, and "a" + "bc" is not tried.
    auto t = Splitter(c.dictionary).transform(RawTokenizer{});
    EXPECT_EQ(Texts(TokensOf(t, c.text)), c.tokens) << c.text;
  }
}

TEST(SplitCompoundWordsTest, PartsKeepTheWholeTokensOffsetsAndPosition) {
  auto t = Splitter({"dampf", "schiff"}).transform(WhitespaceTokenizer{});
  // Both parts carry the range [2, 13) and position 1 of the compound, and "y" still has position
  // 2, so splitting does not shift later tokens.
  EXPECT_EQ(TokensOf(t, "x dampfschiff y"),
            (std::vector<Token>{MakeToken(0, 1, 0, "x"), MakeToken(2, 13, 1, "dampf"), MakeToken(2, 13, 1, "schiff"),
                                MakeToken(14, 15, 2, "y")}));
}

TEST(SplitCompoundWordsTest, DictionaryTooLargeForTheMatcherIsAnError) {
  const std::vector<std::string> words = {"abcdef", "ghijkl"};
  // The words share no prefix and need 1 + 6 + 6 = 13 states. "abcdef" and the "g" use up the
  // eight allowed, so the "h" fails.
  auto s = SplitCompoundWords::FromDictionary(words, /*max_states=*/8);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().kind(), ErrorKind::kInvalidArgument);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(s.error().detail().rfind("The automaton could not be built from the dictionary: ", 0), 0u)
      << s.error().detail();
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(LowerCaserTest, BlockWiseAsciiPathMatchesTheFullMapping) {
  // Every length around the 16-byte blocks, with one non-ASCII character at
  // each place, against the character-by-character mapping.
  for (size_t n = 0; n <= 40; ++n) {
    // The step at == n leaves the text pure ASCII. Otherwise the two-byte "Ä" replaces one letter,
    // so the text grows to n + 1 bytes and the letters after it shift against the block
    // boundaries.
    for (size_t at = 0; at <= n; ++at) {
      std::string in;
      // Every third letter is a capital, so changed and unchanged bytes are mixed within a block.
      for (size_t k = 0; k < n; ++k) in += static_cast<char>(k % 3 == 0 ? 'A' + k % 26 : 'a' + k % 26);
      if (at < n) in.replace(at, 1, "Ä");
      TokenText text(in), scratch;
      LowerCaseInPlace(text, scratch);
      std::string expected;
      const auto* s = reinterpret_cast<const uint8_t*>(in.data());
      for (size_t i = 0; i < in.size();) {
        size_t len;
        // The expected text is built one code point at a time, with no block step that could hide
        // the same mistake.
        unicode::AppendLowercase(expected, unicode::Decode(s, i, in.size(), &len));
        i += len;
      }
      ASSERT_EQ(text, expected) << n << " " << at;
    }
  }
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

TEST(StemmerTest, RememberedStemsEqualFreshOnes) {
  // More distinct words than cache slots, each seen several times, with
  // words that stem to themselves and words too long to be remembered.
  const std::vector<std::string> bases = {"connect", "run", "generat", "happi", "nation", "relat", "cat",
                                          "jump", "organiz", "sky", "quick", "hope", "abcdefghijklmno"};
  const std::vector<std::string> suffixes = {"", "s", "ing", "ed", "ion", "ions", "ness", "ly", "al", "ization",
                                             "ational", "fulness", "e", "er", "est", "ies"};
  std::vector<std::string> words;
  for (int k = 0; k < 30; ++k) {
    for (const auto& b : bases) {
      // The tail of 0 to 4 "x" repeats every five rounds, so the 6240 entries contain at most 1040
      // different words, and each comes up at least six times per pass.
      for (const auto& s : suffixes) words.push_back(b + s + std::string(static_cast<size_t>(k % 5), 'x'));
    }
  }
  // This one stemmer lives through all the passes, so later calls can meet stems remembered from
  // earlier ones.
  SnowballStemmer cached(Language::kEnglish);
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::string& w : words) {
      TokenText a(w);
      cached.stem(a);
      // A new stemmer for each word has nothing remembered, so a stem stored under the wrong word
      // or overwritten in the cache shows up as a difference.
      SnowballStemmer fresh(Language::kEnglish);
      TokenText b(w);
      fresh.stem(b);
      ASSERT_EQ(a, b) << w;
    }
  }
}

}  // namespace
}  // namespace quarnel
