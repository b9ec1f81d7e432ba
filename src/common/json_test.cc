#include "common/json.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel {
namespace {

TEST(Json, RoundTripsKeepKeyOrderAndNumberKinds) {
  const char* text =
      R"({"z":1,"a":[true,false,null],"n":-5,"f":1.5,"big":18446744073709551615,"s":"x\"y\n\u00e9"})";
  auto v = ParseJson(text);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->as_object()[0].first, "z");
  EXPECT_TRUE(v->find("n")->is_i64());
  EXPECT_TRUE(v->find("f")->is_f64());
  // This value is 2^64-1, too large for int64_t and not exact as a double, so it survives only as
  // an unsigned integer.
  EXPECT_EQ(v->find("big")->as_u64(), UINT64_MAX);
  EXPECT_EQ(v->find("s")->as_string(), "x\"y\n\xC3\xA9");
  EXPECT_EQ(v->dump(),
            R"({"z":1,"a":[true,false,null],"n":-5,"f":1.5,"big":18446744073709551615,"s":"x\"y\n)"
            "\xC3\xA9\"}");
}

TEST(Json, PrettyFormMatchesTwoSpaceIndentation) {
  auto v = ParseJson(R"({"a":[1,{"b":[]}],"c":{}})");
  ASSERT_TRUE(v.ok());
  // Empty containers stay closed on one line even in pretty form.
  EXPECT_EQ(v->dump_pretty(2), "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    }\n  ],\n  \"c\": {}\n}");
}

TEST(Json, ErrorsCarryLineAndColumn) {
  struct Case { const char* text; const char* error; };
  // At the end of input the column counts the characters already read on that line: 0 for empty
  // text, 2 after "2,". Otherwise it is the 1-based place of the offending character, such as the
  // x at 4.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1,\n2,", "EOF while parsing a value at line 2 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto v = ParseJson(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(JsonErrorText(v.error()), c.error) << c.text;
  }
}

// JSON text is UTF-8: strings and keys holding any other byte sequence are
// refused at the first bad byte; every well-formed sequence, up to U+10FFFF,
// reads back as it was.
TEST(Json, StringsAndKeysMustBeUtf8) {
  const char* invalid[] = {
      "\xff",              // never a UTF-8 byte
      "\x80",              // lone continuation byte
      "a\xbf",             // lone continuation byte after ASCII
      "\xc0\xaf",         // overlong '/'
      "\xc1\xbf",         // overlong U+007F
      "\xe0\x80\xaf",    // overlong '/' in three bytes
      "\xe0\x9f\xbf",    // overlong U+07FF
      "\xf0\x8f\xbf\xbf",  // overlong U+FFFF
      "\xed\xa0\x80",    // encoded surrogate U+D800
      "\xed\xbf\xbf",    // encoded surrogate U+DFFF
      "\xed\xa0\xbd\xed\xb8\x80",  // a surrogate pair encoded one by one
      "\xf4\x90\x80\x80",  // U+110000
      "\xf5\x80\x80\x80",  // above U+10FFFF
      "\xf8\x88\x80\x80\x80",  // five-byte form
      "\xc3",              // cut short before the quote
      "\xe2\x82",         // cut short
      "\xf0\x9f\x98",    // cut short
      "\xc3(",             // continuation byte missing
  };
  for (const char* bytes : invalid) {
    const std::string value = "[\"" + std::string(bytes) + "\"]";
    auto v = ParseJson(value);
    ASSERT_FALSE(v.ok()) << value;
    EXPECT_EQ(JsonErrorText(v.error()).rfind("invalid UTF-8 byte sequence in a string at line 1 column ", 0), 0u)
        << JsonErrorText(v.error());
    const std::string key = "{\"k" + std::string(bytes) + "\": 1}";
    EXPECT_FALSE(ParseJson(key).ok()) << key;
  }
  auto at = ParseJson("[\"ab\xff\"]");
  ASSERT_FALSE(at.ok());
  EXPECT_EQ(JsonErrorText(at.error()), "invalid UTF-8 byte sequence in a string at line 1 column 5");

  const char* valid[] = {"\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
                         "\xef\xbf\xbf", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "caf\xc3\xa9 \xe2\x82\xac"};
  for (const char* bytes : valid) {
    auto v = ParseJson("{\"" + std::string(bytes) + "\": \"" + std::string(bytes) + "\"}");
    ASSERT_TRUE(v.ok()) << bytes << ": " << v.error().message();
    ASSERT_EQ(v->as_object().size(), 1u);
    EXPECT_EQ(v->as_object()[0].first, bytes);
    EXPECT_EQ(v->as_object()[0].second.as_string(), bytes);
  }
}

// Out of the double range: overflow is refused, underflow reads as zero (the
// value once came back as whatever the stack held).
TEST(Json, NumbersOutOfTheDoubleRange) {
  EXPECT_FALSE(ParseJson("1e400").ok());
  EXPECT_FALSE(ParseJson("-1e400").ok());
  auto tiny = ParseJson("1e-400");
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(tiny->as_f64(), 0.0);
}

TEST(Json, DeepNestingIsRefusedNotACrash) {
  // None of the brackets is closed, so the depth limit has to stop the parser before it reaches
  // the end of the input.
  std::string deep(100000, '[');
  auto v = ParseJson(deep);
  ASSERT_FALSE(v.ok());
  EXPECT_NE(JsonErrorText(v.error()).find("recursion limit"), std::string::npos);
  EXPECT_TRUE(IsJsonTooDeep(v.error()));
  // The limit is exact: a value inside kJsonMaxDepth arrays parses, inside
  // one more it does not.
  auto nest = [](int n) { return std::string(n, '[') + "1" + std::string(n, ']'); };
  EXPECT_TRUE(ParseJson(nest(kJsonMaxDepth)).ok());
  auto over = ParseJson(nest(kJsonMaxDepth + 1));
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(IsJsonTooDeep(over.error()));
  EXPECT_FALSE(IsJsonTooDeep(ParseJson("[1,").error()));
}

TEST(Json, NumbersFormatLikeJavaScript) {
  EXPECT_EQ(FormatJsonNumber(1.0), "1");
  EXPECT_EQ(FormatJsonNumber(0.1), "0.1");
  EXPECT_EQ(FormatJsonNumber(-2.5), "-2.5");
  // JavaScript changes to exponent form from 1e21 upwards and below 1e-6.
  EXPECT_EQ(FormatJsonNumber(1e21), "1e+21");
  EXPECT_EQ(FormatJsonNumber(1.5e-7), "1.5e-7");
  EXPECT_EQ(FormatJsonNumber(123456789012.0), "123456789012");
}

}  // namespace
}  // namespace quarnel
