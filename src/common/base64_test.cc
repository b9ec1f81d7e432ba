/*
 * Checks the base64 functions against tables of fixed cases. The first test encodes and decodes
 * each pair and then round-trips all byte values; the second checks the kind, position and message
 * of decoding errors.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesAndDecodesStandardAlphabet) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  // Covers tails of zero, one and two bytes. The bytes 0xFB 0xFF yield the values 62, 63 and 60,
  // which brings in '+' and '/'.
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                        {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(std::string_view(c.plain)), c.encoded);
    std::vector<uint8_t> out;
    ASSERT_TRUE(Base64Decode(c.encoded, out)) << c.encoded;
    EXPECT_EQ(out, Bytes(c.plain));
  }
  // Adds what C strings cannot hold, such as a zero byte. As 256 is 85 * 3 + 1, the text ends in
  // "==".
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> back;
  ASSERT_TRUE(Base64Decode(Base64Encode(all), back));
  EXPECT_EQ(back, all);
}

TEST(Base64, ReportsWhyDecodingFailed) {
  using K = Base64Error::Kind;
  struct Case {
    const char* text;
    K kind;
    size_t offset;
    uint8_t byte;
  };
  // For length and padding errors the zeros are only fillers, since the loop below does not
  // compare them.
  const Case cases[] = {
      {"Zm9$", K::kInvalidByte, 3, '$'},
      {"Zm 9v", K::kInvalidByte, 2, ' '},
      {"Zm9v-_==", K::kInvalidByte, 4, '-'},  // URL-safe alphabet is not standard
      {"Zm9vY", K::kInvalidLength, 0, 0},
      {"Zh==", K::kInvalidLastSymbol, 1, 'h'},
      {"Zm9=", K::kInvalidLastSymbol, 2, '9'},
      {"Zg", K::kInvalidPadding, 0, 0},
      {"Zg=", K::kInvalidPadding, 0, 0},
      {"Zg===", K::kInvalidPadding, 0, 0},
      {"Zm9v=", K::kInvalidByte, 4, '='},
      {"Zg==Zg==", K::kInvalidByte, 2, '='},
      {"=", K::kInvalidByte, 0, '='},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    Base64Error err{K::kInvalidByte};
    EXPECT_FALSE(Base64Decode(c.text, out, &err)) << c.text;
    EXPECT_EQ(err.kind, c.kind) << c.text;
    // Only these two kinds carry a position and a byte.
    if (c.kind == K::kInvalidByte || c.kind == K::kInvalidLastSymbol) {
      EXPECT_EQ(err.offset, c.offset) << c.text;
      EXPECT_EQ(err.byte, c.byte) << c.text;
    }
  }
  EXPECT_EQ((Base64Error{K::kInvalidByte, 2, 36}).message(), "Invalid symbol 36, offset 2.");
  EXPECT_EQ((Base64Error{K::kInvalidLength}).message(), "Invalid input length.");
  EXPECT_EQ((Base64Error{K::kInvalidLastSymbol, 1, 104}).message(), "Invalid last symbol 104, offset 1.");
  EXPECT_EQ((Base64Error{K::kInvalidPadding}).message(), "Invalid padding");
}

}  // namespace
}  // namespace quarnel
