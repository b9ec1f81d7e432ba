/*
 * Tests date-time conversion, IP address text, parsing of numbers and booleans, and UTF-8
 * validation. Most tests loop over a local table of inputs and expected results, and several add a
 * list of texts that must be refused. Where both directions exist, the output is fed back through
 * the parser, so the formatter and the parser check each other. The tests share no mutable state
 * and can run in any order.
 */
#include "schema/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "schema/ip_addr.h"
#include "schema/text_parse.h"
#include "schema/utf8.h"

namespace quarnel {
namespace {

// The two limits serve as date-time extremes and as the expected results of the signed integer
// parser.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Each row is checked in both directions, so its text must be exactly what the formatter writes:
// capital letters, "Z" and no trailing zeros in the fraction. The row 951'782'400 s is 11'016
// whole days, and its date exists because 2000 is divisible by 400.
TEST(DateTime, FormatsAndParsesTheWholeRange) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {kMin, "1677-09-21T00:12:43.145224192Z"},
      {kMin + 1, "1677-09-21T00:12:43.145224193Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {-500'000'000, "1969-12-31T23:59:59.5Z"},
      {0, "1970-01-01T00:00:00Z"},
      {1'000'000, "1970-01-01T00:00:00.001Z"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
      {kMax, "2262-04-11T23:47:16.854775807Z"},
  };
  for (const Case& c : cases) {
    DateTime d = DateTime::FromTimestampNanos(c.nanos);
    EXPECT_EQ(d.ToRfc3339(), c.text);
    auto back = ParseRfc3339(c.text);
    // Stops the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << c.text;
    EXPECT_EQ(back->timestamp_nanos(), c.nanos) << c.text;
  }
  // One nanosecond beyond either end does not fit.
  std::string err;
  EXPECT_FALSE(ParseRfc3339("2262-04-11T23:47:16.854775808Z", &err).has_value());
  EXPECT_EQ(err, "date-time out of range");
  EXPECT_FALSE(ParseRfc3339("1677-09-21T00:12:43.145224191Z").has_value());
  // Years 9999 and 0000 are well-formed and pass the field checks; the final range check is what
  // refuses them.
  EXPECT_FALSE(ParseRfc3339("9999-12-31T23:59:59Z").has_value());
  EXPECT_FALSE(ParseRfc3339("0000-01-01T00:00:00Z").has_value());
}

// These inputs are parsed but not formatted back, since many are alternative spellings of one
// instant. The first six all mean 0. In the last row, 12:30:45 at +05:30 is 07:00:45 UTC, so day
// 19'782 gives 1'709'164'800 + 25'245 = 1'709'190'045 s, plus 1'000 ns.
TEST(DateTime, ParsesSeparatorsOffsetsAndFractions) {
  struct Case {
    const char* text;
    int64_t nanos;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01t00:00:00z", 0},
      {"1970-01-01 00:00:00Z", 0},
      {"1970-01-01T01:00:00+01:00", 0},
      {"1969-12-31T23:00:00-01:00", 0},
      {"1970-01-01T00:00:00-00:00", 0},
      {"1970-01-01T00:00:01.5Z", 1'500'000'000},
      {"1970-01-01T00:00:00.1234567891Z", 123'456'789},  // extra digits dropped
      {"1970-01-01T00:00:60Z", 59'999'999'999},          // leap second
      {"2024-02-29T12:30:45.000001+05:30", 1'709'190'045'000'001'000},
  };
  for (const Case& c : cases) {
    auto d = ParseRfc3339(c.text);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(d->timestamp_nanos(), c.nanos) << c.text;
  }
  // Covers missing parts, values out of range, short fields and trailing text. "+1:00" fails
  // because the offset hour needs two digits, and 2023-02-29 because that year has no leap day.
  for (const char* bad : {"", "1970-01-01", "1970-01-01T00:00:00", "1970-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "1970-01-01T24:00:00Z", "1970-01-01T00:60:00Z",
                          "1970-01-01T00:00:00.Z", "1970-01-01T00:00:00+1:00",
                          "1970-01-01T00:00:00+24:00", "1970-01-01T00:00:00Zx", "70-01-01T00:00:00Z",
                          "1970-01-01X00:00:00Z", "1970-1-01T00:00:00Z"}) {
    // Declared inside the loop so that a message from an earlier text can't satisfy the check for
    // this one.
    std::string err;
    EXPECT_FALSE(ParseRfc3339(bad, &err).has_value()) << bad;
    EXPECT_FALSE(err.empty()) << bad;
  }
}

// Negative rows separate truncation from flooring: -0.5 s must give 0, not -1 s. For kMin,
// flooring to seconds would give -9'223'372'037 s, which doesn't fit in the count; truncation
// stays in range.
TEST(DateTime, TruncationIsTowardZero) {
  struct Case {
    int64_t nanos;
    DatePrecision p;
    int64_t want;
  };
  const Case cases[] = {
      {1'999'000'000, DatePrecision::kSeconds, 1'000'000'000},
      {-1'500'000'000, DatePrecision::kSeconds, -1'000'000'000},
      {-500'000'000, DatePrecision::kSeconds, 0},
      {1'234'567'891, DatePrecision::kMilliseconds, 1'234'000'000},
      {-1'234'567'891, DatePrecision::kMicroseconds, -1'234'567'000},
      {-1'234'567'891, DatePrecision::kNanoseconds, -1'234'567'891},
      {kMin, DatePrecision::kSeconds, -9'223'372'036'000'000'000},
      {kMax, DatePrecision::kSeconds, 9'223'372'036'000'000'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTime::FromTimestampNanos(c.nanos).truncate(c.p).timestamp_nanos(), c.want);
  }
  EXPECT_EQ(DateTime::FromTimestampSecs(kMax).timestamp_nanos(), kMax);  // saturates
  EXPECT_EQ(DateTime::FromTimestampMillis(kMin).timestamp_nanos(), kMin);
  EXPECT_EQ(DateTime::FromTimestampNanos(-1'500'000'000).timestamp_secs(), -1);
}

// IPv4 input is held as an IPv4-mapped IPv6 address: the canonical column shows the mapped form,
// the display column the plain dotted one.
TEST(IpAddr, ParsesAndFormats) {
  struct Case {
    const char* text;
    const char* canonical;  // ToString
    const char* display;    // ToDisplayString
  };
  const Case cases[] = {
      {"127.0.0.1", "::ffff:127.0.0.1", "127.0.0.1"},
      {"::ffff:192.168.0.1", "::ffff:192.168.0.1", "192.168.0.1"},
      {"::1", "::1", "::1"},
      {"::", "::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3", "1:0:0:2::3"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:0:3:4:5:6:7:8", "1:0:3:4:5:6:7:8", "1:0:3:4:5:6:7:8"},
      {"fe80::", "fe80::", "fe80::"},
      {"::1.2.3.4", "::102:304", "::102:304"},
  };
  for (const Case& c : cases) {
    auto ip = ParseIpAddr(c.text);
    ASSERT_TRUE(ip.has_value()) << c.text;
    EXPECT_EQ(ip->ToString(), c.canonical) << c.text;
    EXPECT_EQ(ip->ToDisplayString(), c.display) << c.text;
    EXPECT_EQ(ParseIpAddr(ip->ToString()), ip);
  }
  EXPECT_EQ(ParseIpAddr("1.2.3.4")->octets, Ipv6Addr::FromV4(1, 2, 3, 4).octets);
  // Among the refusals are a leading zero in an octet, a trailing space, a second "::", too many
  // or too few groups, five hex digits in a group and a zone suffix.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4", "1.2.3.4 ", ":::",
                          "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "12345::", ":1::",
                          "1::2:", "g::", "::1.2.3", "1.2.3.4::", "localhost", "fe80::1%eth0"}) {
    EXPECT_FALSE(ParseIpAddr(bad).has_value()) << bad;
  }
  // Has bits set at both ends of the 128-bit number, so losing either half breaks the round trip.
  const Ipv6Addr hi = *ParseIpAddr("ffff::1");
  EXPECT_EQ(Ipv6Addr::FromU128(hi.to_u128()), hi);
}

// `err` is reused, so each check of its kind must directly follow the failing call it belongs to.
// A minus sign on unsigned input counts as an invalid digit, not as an overflow, and a lone sign
// is invalid rather than empty.
TEST(TextParse, IntegersFloatsAndBools) {
  IntParseError err;
  EXPECT_EQ(ParseU64Text("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(ParseU64Text("+12"), 12u);
  EXPECT_FALSE(ParseU64Text("18446744073709551616", &err));
  EXPECT_EQ(err.kind, IntParseError::Kind::kPosOverflow);
  EXPECT_FALSE(ParseU64Text("-1", &err));
  EXPECT_EQ(err.kind, IntParseError::Kind::kInvalidDigit);
  EXPECT_FALSE(ParseU64Text("", &err));
  EXPECT_EQ(err.kind, IntParseError::Kind::kEmpty);
  EXPECT_EQ(err.message(), "cannot parse integer from empty string");
  EXPECT_FALSE(ParseU64Text("+", &err));
  EXPECT_EQ(err.kind, IntParseError::Kind::kInvalidDigit);
  EXPECT_EQ(ParseI64Text("-9223372036854775808"), kMin);
  EXPECT_EQ(ParseI64Text("9223372036854775807"), kMax);
  EXPECT_FALSE(ParseI64Text("-9223372036854775809", &err));
  EXPECT_EQ(err.kind, IntParseError::Kind::kNegOverflow);
  EXPECT_FALSE(ParseI64Text("9223372036854775808", &err));
  EXPECT_EQ(err.kind, IntParseError::Kind::kPosOverflow);
  EXPECT_FALSE(ParseI64Text("-", &err));
  EXPECT_FALSE(ParseI64Text("1 ", &err));
  EXPECT_FALSE(ParseI64Text("1.0", &err));

  EXPECT_EQ(ParseF64Text("1.5"), 1.5);
  EXPECT_EQ(ParseF64Text("-.5"), -0.5);
  EXPECT_EQ(ParseF64Text("5."), 5.0);
  EXPECT_EQ(ParseF64Text("+1e3"), 1000.0);
  EXPECT_EQ(ParseF64Text("1E-2"), 0.01);
  // Too large a magnitude gives infinity instead of a failure, unlike the integer parsers.
  EXPECT_EQ(ParseF64Text("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseF64Text("-inf"), -std::numeric_limits<double>::infinity());
  // NaN is unequal to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(*ParseF64Text("NaN")));
  for (const char* bad : {"", ".", "e5", "1e", "1.5x", "0x10", " 1", "--1", "in"}) {
    EXPECT_FALSE(ParseF64Text(bad).has_value()) << bad;
  }
  EXPECT_EQ(ParseBoolText("true"), true);
  EXPECT_EQ(ParseBoolText("false"), false);
  EXPECT_FALSE(ParseBoolText("TRUE").has_value());
  EXPECT_FALSE(ParseBoolText("1").has_value());
}

// The message gives the index where the bad sequence starts and how many bytes belong to it. In
// "a\xe2\x82x" the two bytes after "a" begin a valid character and "x" breaks it, hence 2 bytes
// from index 1. Input that ends inside a character, as in "ab\xc3", is called incomplete instead.
TEST(Utf8, ValidatesAndDescribesTheFirstError) {
  // Mixes characters of one, two, three and four bytes.
  EXPECT_TRUE(IsValidUtf8("héllo €𝄞"));
  struct Case {
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"a\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
  };
  for (const Case& c : cases) {
    auto e = ValidateUtf8(c.bytes);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message(), c.message);
  }
}

}  // namespace
}  // namespace quarnel
