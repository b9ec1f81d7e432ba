/*
 * Runs each tokenizer over short texts and compares its tokens, in order, with written-out
 * expectations: the texts alone, or byte offsets, position and text together. A tokenizer value
 * often serves several texts in a row, which also shows that no state carries over from one stream
 * to the next. Bad n-gram bounds and regex patterns must come back as errors with a telling
 * message. The simple tokenizer is also compared with a slow reference scan on random text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tokenizer/facet_tokenizer.h"
#include "tokenizer/ngram_tokenizer.h"
#include "tokenizer/raw_tokenizer.h"
#include "tokenizer/regex_tokenizer.h"
#include "tokenizer/simple_tokenizer.h"
#include "tokenizer/test_util.h"
#include "tokenizer/whitespace_tokenizer.h"

namespace quarnel {
namespace {

using testing::MakeToken;
using testing::Texts;
using testing::TokensOf;
using Strings = std::vector<std::string>;

TEST(RawTokenizerTest, WholeTextIsOneToken) {
  RawTokenizer raw;
  // The arguments are start, exclusive end, position and text; the end is 13 because the text has
  // 13 bytes.
  EXPECT_EQ(TokensOf(raw, "Hello, World!"), std::vector<Token>{MakeToken(0, 13, 0, "Hello, World!")});
  // Empty text still gives one empty token, where the simple and whitespace tokenizers give none.
  EXPECT_EQ(TokensOf(raw, ""), std::vector<Token>{MakeToken(0, 0, 0, "")});
  // The same tokenizer serves the next text from scratch.
  EXPECT_EQ(TokensOf(raw, "x"), std::vector<Token>{MakeToken(0, 1, 0, "x")});
}

TEST(SimpleTokenizerTest, Cases) {
  struct Case {
    std::string text;
    Strings tokens;
  } cases[] = {
      {"", {}},
      {" ,.;- ", {}},
      {"hello", {"hello"}},
      {"Hello, World!", {"Hello", "World"}},
      {"Dé-jà vu 42", {"Dé", "jà", "vu", "42"}},
      {"snake_case and-dash", {"snake", "case", "and", "dash"}},
      {"it's 3.14", {"it", "s", "3", "14"}},
      {"naïve café Über", {"naïve", "café", "Über"}},
      {"Привет, мир", {"Привет", "мир"}},
      {"中文分词 测试", {"中文分词", "测试"}},
      {"x²+y½=Ⅻ", {"x²", "y½", "Ⅻ"}},
      {"emoji😀between", {"emoji", "between"}},
      {"no\u00A0break", {"no", "break"}},
      {"a\xFF" "b", {"a", "b"}},  // an invalid byte separates
      {"trailing   ", {"trailing"}},
  };
  SimpleTokenizer tokenizer;
  for (const auto& c : cases) {
    EXPECT_EQ(Texts(TokensOf(tokenizer, c.text)), c.tokens) << c.text;
  }
}

TEST(SimpleTokenizerTest, OffsetsAndPositions) {
  SimpleTokenizer tokenizer;
  // Offsets count UTF-8 bytes: é takes two, so "Dé" covers 0 to 3, the hyphen is byte 3 and "jà"
  // covers 4 to 7.
  EXPECT_EQ(TokensOf(tokenizer, "Dé-jà vu 42"),
            (std::vector<Token>{MakeToken(0, 3, 0, "Dé"), MakeToken(4, 7, 1, "jà"), MakeToken(8, 10, 2, "vu"),
                                MakeToken(11, 13, 3, "42")}));
}

TEST(WhitespaceTokenizerTest, Cases) {
  struct Case {
    std::string text;
    Strings tokens;
  } cases[] = {
      {"", {}},
      {" \t\n\f\r", {}},
      {"Hello, World!", {"Hello,", "World!"}},
      {"a\tb\nc\fd\re f", {"a", "b", "c", "d", "e", "f"}},
      {"one\vtoken", {"one\vtoken"}},                  // 0x0B is not a separator
      {"no\u00A0break\u2003here", {"no\u00A0break\u2003here"}},  // nor are Unicode spaces
      {"  Dé-jà  vu  ", {"Dé-jà", "vu"}},
  };
  WhitespaceTokenizer tokenizer;
  for (const auto& c : cases) {
    EXPECT_EQ(Texts(TokensOf(tokenizer, c.text)), c.tokens) << c.text;
  }
  // Positions count tokens, not separators: "cd" starts at byte 5 after two spaces, yet its
  // position is 1.
  EXPECT_EQ(TokensOf(tokenizer, " ab  cd"), (std::vector<Token>{MakeToken(1, 3, 0, "ab"), MakeToken(5, 7, 1, "cd")}));
}

// Takes only bounds that Create() accepts: EXPECT_TRUE records a failure without stopping, and
// value() is taken regardless.
NgramTokenizer Ngram(size_t min, size_t max, bool prefix_only = false) {
  auto t = NgramTokenizer::Create(min, max, prefix_only);
  EXPECT_TRUE(t.ok());
  return std::move(t).value();
}

TEST(NgramTokenizerTest, Cases) {
  // Grams are ordered by start, then by length. "hello" with 2..3 gives "he" and "hel" from the
  // first character, and only "lo" from the fourth, where three characters no longer fit. With
  // prefix_only, just the grams from the first character remain.
  struct Case {
    size_t min, max;
    bool prefix_only;
    std::string text;
    Strings tokens;
  } cases[] = {
      {2, 3, false, "hello", {"he", "hel", "el", "ell", "ll", "llo", "lo"}},
      {2, 3, true, "hello", {"he", "hel"}},
      {1, 1, false, "abc", {"a", "b", "c"}},
      {3, 5, false, "ab", {}},
      {3, 5, true, "ab", {}},
      {1, 3, false, "", {}},
      {2, 2, false, "ab", {"ab"}},
      {1, 100, false, "abc", {"a", "ab", "abc", "b", "bc", "c"}},
      {2, 3, false, "déjà", {"dé", "déj", "éj", "éjà", "jà"}},  // characters, not bytes
      {1, 2, true, "😀x", {"😀", "😀x"}},
      {1, 4294967295u, true, "abc", {"a", "ab", "abc"}},  // a huge max costs nothing
  };
  for (const auto& c : cases) {
    NgramTokenizer t = Ngram(c.min, c.max, c.prefix_only);
    EXPECT_EQ(Texts(TokensOf(t, c.text)), c.tokens) << c.min << ".." << c.max << " " << c.text;
  }
}

TEST(NgramTokenizerTest, AllAtPositionZeroWithByteOffsets) {
  NgramTokenizer t = Ngram(1, 2);
  // Gram lengths count characters while offsets count bytes: the one-character gram "é" covers 0
  // to 2, and "a" starts at 2.
  EXPECT_EQ(TokensOf(t, "éa"),
            (std::vector<Token>{MakeToken(0, 2, 0, "é"), MakeToken(0, 3, 0, "éa"), MakeToken(2, 3, 0, "a")}));
}

TEST(NgramTokenizerTest, RejectsBadBounds) {
  auto zero = NgramTokenizer::Create(0, 3, false);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), Error::InvalidArgument("min_gram must be greater than 0"));
  // Both bounds are above zero here, so only the comparison between them can reject the pair;
  // equal bounds are legal, as the 2..2 case shows.
  auto inverted = NgramTokenizer::Create(4, 3, false);
  ASSERT_FALSE(inverted.ok());
  EXPECT_EQ(inverted.error(), Error::InvalidArgument("min_gram must not be greater than max_gram"));
}

RegexTokenizer Regex(std::string_view pattern) {
  auto t = RegexTokenizer::Create(pattern);
  EXPECT_TRUE(t.ok()) << pattern;
  return std::move(t).value();
}

TEST(RegexTokenizerTest, Cases) {
  // Each search runs on the text left after the previous match. So "^[a-z]" on "abc" matches "a",
  // then "b" at the start of "bc", then "c". An empty match ends the stream: "[0-9]*" takes "12",
  // then matches nothing in front of the space, and "34" is not reached.
  struct Case {
    std::string pattern;
    std::string text;
    Strings tokens;
  } cases[] = {
      {"[a-z]+", "abc 12 de-f", {"abc", "de", "f"}},
      {"\\w+", "Hello, World!", {"Hello", "World"}},
      {"'[^']*'", "a 'quoted' text 'here'", {"'quoted'", "'here'"}},
      {"a|ab", "abab", {"a", "a"}},  // leftmost-first: the first alternative wins
      {"ab|a", "abab", {"ab", "ab"}},
      {"[0-9]*", "12 34", {"12"}},   // stops at the first empty match
      {"x*", "abc", {}},             // empty match at once
      {"^[a-z]", "abc", {"a", "b", "c"}},  // ^ anchors at the start of the rest
      {"\\d+", "no digits", {}},
      {"\\pL+", "héllo wörld", {"héllo", "wörld"}},
  };
  for (const auto& c : cases) {
    RegexTokenizer t = Regex(c.pattern);
    EXPECT_EQ(Texts(TokensOf(t, c.text)), c.tokens) << c.pattern << " on " << c.text;
  }
}

TEST(RegexTokenizerTest, OffsetsAndPositions) {
  RegexTokenizer t = Regex("[a-z]+");
  // Offsets refer to the whole text even though the search resumes after a match: "cd" is reported
  // at 6 to 8.
  EXPECT_EQ(TokensOf(t, "12ab 3cd"), (std::vector<Token>{MakeToken(2, 4, 0, "ab"), MakeToken(6, 8, 1, "cd")}));
  RegexTokenizer copy = t;  // copies share the compiled expression, not the stream
  EXPECT_EQ(Texts(TokensOf(copy, "x y")), (Strings{"x", "y"}));
}

TEST(RegexTokenizerTest, BadPatternIsAnErrorCarryingThePattern) {
  // An unclosed group, reversed repetition bounds, a reversed range, an unfinished group prefix
  // and a trailing backslash. These patterns are short enough to be quoted whole in the message.
  for (std::string_view bad : {"(", "a{2,1}", "[z-a]", "(?<", "\\"}) {
    auto t = RegexTokenizer::Create(bad);
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_EQ(t.error().kind(), ErrorKind::kInvalidArgument);
    EXPECT_NE(t.error().detail().find(std::string(bad)), std::string::npos) << t.error().detail();
  }
}

TEST(RegexTokenizerTest, NestingAndLengthLimitsComeBeforeCompiling) {
  // Wraps "a" in n groups: nested(2) is "((a))". The "(?:" form closes with the same single
  // parenthesis, so one closing run suits both.
  auto nested = [](int n, std::string_view open = "(") {
    std::string p;
    for (int i = 0; i < n; ++i) p += open;
    return p + "a" + std::string(n, ')');
  };
  const int limit = RegexTokenizer::kMaxNesting;
  EXPECT_TRUE(RegexTokenizer::Create(nested(limit)).ok());
  EXPECT_TRUE(RegexTokenizer::Create(nested(limit, "(?:")).ok());
  // One level past the limit must fail for capturing and non-capturing groups alike. The expected
  // message names 250, so this text has to follow any change of the limit.
  for (const std::string& deep : {nested(limit + 1), nested(limit + 1, "(?:")}) {
    auto t = RegexTokenizer::Create(deep);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().kind(), ErrorKind::kInvalidArgument);
    EXPECT_NE(t.error().detail().find("nests groups too deeply: at most 250 levels"), std::string::npos)
        << t.error().detail();
  }
  // Parentheses that open no group do not count: escaped, quoted, in classes.
  std::string literal;
  for (const char* piece : {"\\(", "[(]", "[](]", "[^](]", "[[:alpha:](]", "\\Q((((\\E"}) {
    // Sixty copies of each piece hold 540 opening parentheses and no closing one; counted as
    // groups, they would pass the limit of 250.
    for (int i = 0; i < 60; ++i) literal += piece;
  }
  EXPECT_TRUE(RegexTokenizer::Create(literal).ok());

  // Huge patterns overrun the library's budget of parse-tree visits, and it
  // then writes to standard error; they are refused before it sees them. The
  // engine writes no log, so nothing may reach standard error.
  const std::string long_flat(RegexTokenizer::kMaxPatternBytes + 1, 'a');
  // One byte over the length limit and without groups, so nesting plays no part in the refusal.
  EXPECT_FALSE(RegexTokenizer::Create(long_flat).ok());
  std::string groups;
  // 600,000 pairs make 1,200,000 bytes at a depth of one, so length alone must refuse them;
  // deep_groups exceeds both limits.
  for (int i = 0; i < 600000; ++i) groups += "()";
  std::string deep_groups = std::string(1100000, '(') + "a" + std::string(1100000, ')');
  ::testing::internal::CaptureStderr();
  // The results are examined only after the capture has ended, so the captured text holds just
  // what these two calls wrote.
  auto g = RegexTokenizer::Create(groups);
  auto d = RegexTokenizer::Create(deep_groups);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(g.ok());
  EXPECT_NE(g.error().detail().find("is too long: 1200000 bytes, at most 100000"), std::string::npos);
  EXPECT_LT(g.error().detail().size(), 400u);  // the pattern is shown shortened
  EXPECT_FALSE(d.ok());
  EXPECT_EQ(printed, "");
}

TEST(FacetTokenizerTest, PrefixesOfTheEncodedPath) {
  FacetTokenizer t;
  // The explicit length keeps the embedded zero bytes, which separate the path's segments; without
  // it the string would end after "a".
  const std::string abc("a\0b\0c", 5);
  // Each token runs from byte 0 to just before a separator or to the end of the text, and all
  // share position 0. The empty root token comes first.
  EXPECT_EQ(TokensOf(t, abc), (std::vector<Token>{MakeToken(0, 0, 0, ""), MakeToken(0, 1, 0, "a"),
                                                  MakeToken(0, 3, 0, std::string("a\0b", 3)),
                                                  MakeToken(0, 5, 0, abc)}));
  EXPECT_EQ(Texts(TokensOf(t, "")), (Strings{""}));  // the root
  EXPECT_EQ(Texts(TokensOf(t, "top")), (Strings{"", "top"}));
  // The 14 bytes are 11 for "electronics", one separator and 2 for "tv".
  const std::string multi("electronics\0tv", 14);
  EXPECT_EQ(Texts(TokensOf(t, multi)), (Strings{"", "electronics", multi}));
}

}  // namespace
}  // namespace quarnel

namespace quarnel {
namespace {

// A plain character-by-character tokenization to check the block scanner
// against, on texts that put tokens across every 64-byte boundary.
std::vector<Token> ReferenceSimple(std::string_view text) {
  std::vector<Token> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  size_t position = 0;
  while (i < text.size()) {
    size_t len;
    // A malformed byte decodes as U+FFFD with length 1, which is not alphanumeric, so it acts as a
    // separator and the scan still moves on.
    if (!unicode::IsAlphanumeric(unicode::Decode(s, i, text.size(), &len))) {
      i += len;
      continue;
    }
    // The inner loop decodes this first character again and stops at the first non-alphanumeric
    // one, which leaves i as the exclusive end. "é a" gives 0 to 2, then 3 to 4.
    const size_t start = i;
    while (i < text.size() && unicode::IsAlphanumeric(unicode::Decode(s, i, text.size(), &len))) i += len;
    out.push_back(MakeToken(start, i, position++, std::string(text.substr(start, i - start))));
  }
  return out;
}

TEST(SimpleTokenizerTest, AgreesWithACharacterByCharacterScan) {
  // Characters of one to four bytes, separators, a combining mark and malformed bytes. No piece
  // starts with a continuation byte, so "\xE2\x82" stays truncated whatever is appended after it.
  const std::vector<std::string> pieces = {"a", "Z", "7", " ", ",", "-", "\n", "é", "ß", "中", "😀", "\u00A0",
                                           "\u0301", "x\xFF", "\xE2\x82", "word", "longerword"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  SimpleTokenizer tokenizer;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Targets run from 0 to 299, and the last piece may overshoot: 298 bytes plus "longerword"
    // makes 308. Texts thus range from empty to several 64-byte blocks.
    const size_t target = rng() % 300;
    while (text.size() < target) text += pieces[rng() % pieces.size()];
    ASSERT_EQ(TokensOf(tokenizer, text), ReferenceSimple(text)) << ::testing::PrintToString(text);
  }
  // Long runs without separators, longer than one block.
  const std::string long_word(200, 'q');
  // The tokens cover 0 to 200 and 201 to 401, so both extend over several block boundaries.
  EXPECT_EQ(TokensOf(tokenizer, long_word + " " + long_word), ReferenceSimple(long_word + " " + long_word));
}

}  // namespace
}  // namespace quarnel
