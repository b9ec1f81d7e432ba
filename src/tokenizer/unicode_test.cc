/*
 * Checks the UTF-8 decoder, the character lookups and the ASCII test against fixed samples, then
 * takes a TokenText through assignment, growth, move, swap and padding. Decoder cases compare the
 * length as well as the character, because scanners advance by it. The TokenText test is one
 * sequence in which most steps build on the contents left by earlier ones, so their order matters.
 */
#include "tokenizer/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::unicode {
namespace {

// Decodes only the first character of s, which must not be empty because Decode() reads s[0] at
// once.
char32_t DecodeAll(std::string_view s, size_t* len) {
  return Decode(reinterpret_cast<const uint8_t*>(s.data()), 0, s.size(), len);
}

TEST(UnicodeTest, DecodesWellFormedSequences) {
  struct Case {
    std::string text;
    char32_t cp;
    size_t len;
  } cases[] = {
      {"a", U'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    // Zero is no length that Decode() reports, so a call that left len unwritten would fail below.
    size_t len = 0;
    EXPECT_EQ(DecodeAll(c.text, &len), c.cp) << c.text;
    EXPECT_EQ(len, c.len);
  }
}

TEST(UnicodeTest, IllFormedSequencesDecodeAsOneReplacementByte) {
  // The length must be 1 even where several bytes belong to the bad form: after ED A0 80 a scanner
  // resumes at A0, not behind the whole sequence.
  const std::string cases[] = {
      "\x80",              // lone continuation byte
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xE2\x82",          // truncated
      "\xC3",              // truncated at the end
      "\xC3x",             // bad continuation
      "\xFF",
  };
  for (const auto& c : cases) {
    size_t len = 0;
    EXPECT_EQ(DecodeAll(c, &len), kReplacementChar) << ::testing::PrintToString(c);
    EXPECT_EQ(len, 1u);
  }
}

TEST(UnicodeTest, AlphanumericCoversLettersAndNumbersOfAllScripts) {
  for (char32_t cp : {U'a', U'Z', U'0', U'9', U'é', U'ß', U'Ж', U'λ', U'中', U'ㄱ', U'ا', U'٣', U'²', U'½', U'Ⅷ',
                      U'ⓐ', char32_t{0x1D7D8} /* mathematical double-struck digit 0 */}) {
    EXPECT_TRUE(IsAlphanumeric(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
  // 0x10FFFF is the last code point and goes through the tables; 0x110000 must be turned away by
  // the range check, since the tables end before it.
  for (char32_t cp : {U' ', U'-', U'_', U'!', U'\u00A0', U'\u2019', U'€', U'\u3000', char32_t{0x1F600}, U'\u0301',
                      char32_t{0x10FFFF}, char32_t{0x110000}}) {
    EXPECT_FALSE(IsAlphanumeric(cp)) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(UnicodeTest, LowercaseMappings) {
  // The expected strings are UTF-8 bytes: U+00C0 plus 32 is U+00E0, written C3 A0.
  struct Case {
    char32_t cp;
    std::string lower;
  } cases[] = {
      {U'A', "a"},
      {U'a', "a"},
      {U'1', "1"},
      {U'À', "\xC3\xA0"},
      {U'Σ', "\xCF\x83"},           // no final-sigma rule
      {U'İ', "i\xCC\x87"},          // the one unconditional multi-character mapping
      {U'Ⱥ', "\xE2\xB1\xA5"},       // two bytes become three
      {U'Ǆ', "\xC7\x86"},
      {char32_t{0x10400}, "\xF0\x90\x90\xA8"},  // Deseret
      {U'ß', "\xC3\x9F"},
      {U'中', "\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendLowercase(out, c.cp);
    EXPECT_EQ(out, c.lower) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

TEST(UnicodeTest, IsAsciiChecksEveryByte) {
  EXPECT_TRUE(IsAscii(""));
  EXPECT_TRUE(IsAscii("hello world, this is long enough"));
  // 37 bytes make four eight-byte words and a tail of five, so moving the odd byte through every
  // index tests both loops of IsAscii().
  std::string s(37, 'a');
  for (size_t i = 0; i < s.size(); ++i) {
    std::string t = s;
    t[i] = '\x80';
    EXPECT_FALSE(IsAscii(t)) << i;
  }
}

}  // namespace
}  // namespace quarnel::unicode

#include "tokenizer/token_text.h"

namespace quarnel {
namespace {

TEST(TokenTextTest, BehavesLikeAString) {
  TokenText t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t, "");
  EXPECT_EQ(t.data()[0], '\0');
  TokenText copy_of_empty = t;
  EXPECT_EQ(copy_of_empty.capacity(), 0u);  // no allocation for an empty copy
  t.assign("hello");
  t.append(" world");
  t.push_back('!');
  EXPECT_EQ(t, "hello world!");
  EXPECT_EQ(t.str(), std::string("hello world!"));
  // The source lies in the buffer being overwritten: 5 bytes from offset 6 of "hello world!" are
  // "world".
  t.assign(t.data() + 6, 5);  // from its own bytes
  EXPECT_EQ(t, "world");
  const std::string big(1000, 'x');
  t.append(big);  // grows, keeping the old bytes
  // The 5 bytes of "world" plus 1000 appended.
  EXPECT_EQ(t.size(), 1005u);
  EXPECT_EQ(std::string_view(t).substr(0, 6), "worldx");
  TokenText moved = std::move(t);
  EXPECT_EQ(moved.size(), 1005u);
  TokenText other("abc");
  other.swap(moved);
  EXPECT_EQ(moved, "abc");
  EXPECT_LT(TokenText("abc"), TokenText("abd"));
  // Padding past the size is writable.
  char* p = moved.prepare(3);
  for (size_t i = 0; i < 3 + TokenText::kPadding; ++i) p[i] = 'z';
  // The size stays at the 3 given to prepare(), although the loop also wrote the padding bytes
  // behind it.
  EXPECT_EQ(moved, "zzz");
}

}  // namespace
}  // namespace quarnel
