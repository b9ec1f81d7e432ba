/*
 * Pins what the JSON parser and writers produce, down to the byte. Texts are parsed, looked at
 * through the accessors and in two tests written back, while failures are compared by the text
 * JsonErrorText gives. Number range and nesting depth are tried on both sides of what is accepted.
 * A result is asserted to be ok before its value is read, because value() requires that.
 */
#include "common/json.h"

#include <gtest/gtest.h>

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
