/*
 * Builds terms through the factories, setters and JSON appenders of Term and checks their exact
 * bytes, their order, the typed readers and the debug text. The ordering tests share
 * ExpectStrictByteOrder, which takes a list in increasing value order and compares its pairs on
 * value bytes and on whole terms. The JSON tests start from a path-only term and append a leaf to
 * a copy or a fresh one, because the leaf appenders add to what is already there. The last test
 * covers how path segments are joined and split.
 */
#include "schema/term.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "schema/json_path.h"
#include "schema/sortable.h"

namespace quarnel {
namespace {

// Checks that the value bytes of `terms` (given in increasing value order)
// are strictly increasing byte-wise, for every pair.
void ExpectStrictByteOrder(const std::vector<Term>& terms) {
  for (size_t i = 0; i < terms.size(); ++i) {
    for (size_t j = i + 1; j < terms.size(); ++j) {
      auto a = terms[i].value_bytes();
      auto b = terms[j].value_bytes();
      EXPECT_TRUE(std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()))
          << terms[i].DebugString() << " should sort before " << terms[j].DebugString();
      // Whole terms compare header first, so this agrees with the check above only while a list
      // keeps to one field and one type.
      EXPECT_LT(terms[i], terms[j]);
    }
  }
}

TEST(TermOrder, U64BytesFollowValues) {
  // The values sit on byte and sign-bit edges. Written little-endian, 256 (00 01 ...) would sort
  // before 255 (FF 00 ...); with the sign bit flipped as for I64, 2^63 would sort before 0.
  const uint64_t values[] = {0, 1, 255, 256, uint64_t{1} << 32, (uint64_t{1} << 63) - 1,
                             uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()};
  std::vector<Term> terms;
  for (uint64_t v : values) {
    terms.push_back(Term::FromFieldU64(7, v));
    EXPECT_EQ(terms.back().as_u64(), v);
  }
  ExpectStrictByteOrder(terms);
}

TEST(TermOrder, I64BytesFollowValues) {
  // With the sign bit flipped, the minimum becomes all zero bytes, -1 becomes 7F FF .. FF, 0
  // becomes 80 00 .. 00 and the maximum all FF. Unflipped, -1 would sort after the maximum.
  const int64_t values[] = {std::numeric_limits<int64_t>::min(), -(int64_t{1} << 32), -256, -1, 0,
                            1, 256, std::numeric_limits<int64_t>::max()};
  std::vector<Term> terms;
  for (int64_t v : values) {
    terms.push_back(Term::FromFieldI64(7, v));
    EXPECT_EQ(terms.back().as_i64(), v);
  }
  ExpectStrictByteOrder(terms);
}

TEST(TermOrder, F64BytesFollowValuesIncludingInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  // Raw IEEE bits order negative numbers by magnitude, which would put -inf after -1.5; the
  // mapping has to reverse them. The denormals pin the nearest neighbours on both sides of zero.
  const double values[] = {-inf,
                           -std::numeric_limits<double>::max(),
                           -1.5,
                           -std::numeric_limits<double>::denorm_min(),
                           +0.0,
                           std::numeric_limits<double>::denorm_min(),
                           1e-300,
                           1.0,
                           1.5,
                           std::numeric_limits<double>::max(),
                           inf};
  std::vector<Term> terms;
  for (double v : values) {
    terms.push_back(Term::FromFieldF64(7, v));
    auto back = terms.back().as_f64();
    ASSERT_TRUE(back.has_value());
    // Equality treats -0.0 and +0.0 as the same number, so the sign is compared separately.
    EXPECT_EQ(std::signbit(*back), std::signbit(v));
    EXPECT_EQ(*back, v);
  }
  ExpectStrictByteOrder(terms);
  // -0.0 is the number 0: the same term (and column value) as +0.0, reading
  // back as +0.0, between the smallest negative and positive numbers.
  const Term negative_zero = Term::FromFieldF64(7, -0.0);
  EXPECT_EQ(negative_zero, Term::FromFieldF64(7, 0.0));
  EXPECT_FALSE(std::signbit(*negative_zero.as_f64()));
  EXPECT_EQ(F64ToSortable(-0.0), F64ToSortable(0.0));
  EXPECT_LT(F64ToSortable(-std::numeric_limits<double>::denorm_min()), F64ToSortable(-0.0));
  Term json_negative_zero = *Term::FromFieldJsonPath(0, "p", false);
  json_negative_zero.append_json_f64(-0.0);
  Term json_zero = *Term::FromFieldJsonPath(0, "p", false);
  json_zero.append_json_f64(0.0);
  EXPECT_EQ(json_negative_zero, json_zero);
  // NaN keeps its bits through the mapping.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is unequal to itself, hence isnan here and raw bits below. The negated NaN shows that its
  // sign bit survives, unlike the sign of -0.0.
  EXPECT_TRUE(std::isnan(SortableToF64(F64ToSortable(nan))));
  EXPECT_EQ(std::bit_cast<uint64_t>(SortableToF64(F64ToSortable(-nan))), std::bit_cast<uint64_t>(-nan));
}

TEST(TermOrder, DatesAndBoolsAndIpsFollowValues) {
  std::vector<Term> dates;
  // The outer dates stay inside a signed 64-bit nanosecond count: 9e9 s is 9e18 ns, below about
  // 9.22e18.
  for (int64_t secs : {-9'000'000'000LL, -1LL, 0LL, 1LL, 9'000'000'000LL}) {
    dates.push_back(Term::FromFieldDate(1, DateTime::FromTimestampSecs(secs)));
  }
  ExpectStrictByteOrder(dates);
  ExpectStrictByteOrder({Term::FromFieldBool(1, false), Term::FromFieldBool(1, true)});
  std::vector<Term> ips;
  for (const char* text : {"::", "::1", "0.0.0.1", "10.0.0.1", "255.255.255.255", "2001:db8::1",
                           "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}) {
    auto ip = ParseIpAddr(text);
    ASSERT_TRUE(ip.has_value()) << text;
    ips.push_back(Term::FromFieldIpAddr(1, *ip));
    EXPECT_EQ(ips.back().as_ip_addr(), ip);
  }
  ExpectStrictByteOrder(ips);
}

TEST(Term, LayoutOfHeaderAndFixedValues) {
  Term t = Term::FromFieldBool(0x01020304, true);
  // The field number goes high byte first, then the type code, then true as an 8-byte big-endian
  // 1: 4 + 1 + 8 = 13 bytes.
  const std::vector<uint8_t> expected = {1, 2, 3, 4, 'o', 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(t.bytes(), expected);
  EXPECT_EQ(t.field(), 0x01020304u);
  EXPECT_EQ(t.value_type().value(), ValueType::kBool);
  EXPECT_EQ(Term::FromFieldI64(0, 0).value_bytes()[0], 0x80);
  EXPECT_EQ(Term(3, ValueType::kStr).bytes().size(), kTermHeaderLen);
  EXPECT_TRUE(Term(3, ValueType::kStr).is_empty());
}

TEST(Term, TypedAccessorsCheckTypeAndLength) {
  Term u = Term::FromFieldU64(0, 5);
  EXPECT_FALSE(u.as_i64().has_value());
  EXPECT_FALSE(u.as_str().has_value());
  // The type code matches here but the value has 3 bytes instead of 8, so the reader must give
  // nothing.
  Term odd(0, ValueType::kU64);
  odd.append_bytes(std::string_view("abc"));
  EXPECT_FALSE(odd.as_u64().has_value());
  Term bad_utf8(0, ValueType::kStr);
  bad_utf8.append_bytes(std::string_view("\xff"));
  EXPECT_FALSE(bad_utf8.as_str().has_value());
  EXPECT_EQ(Term::FromFieldText(0, "héllo").as_str(), "héllo");
  Term bad_code(0, ValueType::kStr);
  // auto drops the reference that bytes() returns, so raw is a copy and bad_code itself keeps its
  // Str code. Index 4 is the type code, after the four field bytes.
  auto raw = bad_code.bytes();
  raw[4] = 'z';
  auto wrapped = Term::FromBytes(raw);
  // Wrapping checks the length alone; an unknown type code gets through and is reported only when
  // value_type() is asked.
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->value_type().error().message(), "Internal error: 'The term has an invalid type code'");
  EXPECT_FALSE(Term::FromBytes(std::vector<uint8_t>{1, 2, 3}).has_value());
}

TEST(Term, DateTermsAreTruncatedToWholeSecondsTowardZero) {
  EXPECT_EQ(Term::FromFieldDate(0, DateTime::FromTimestampMillis(1999)),
            Term::FromFieldDate(0, DateTime::FromTimestampSecs(1)));
  // Toward zero, -0.5 s becomes 0 and -1.5 s becomes -1; rounding down would give -1 and -2.
  EXPECT_EQ(Term::FromFieldDate(0, DateTime::FromTimestampMillis(-500)),
            Term::FromFieldDate(0, DateTime::FromTimestampSecs(0)));
  EXPECT_EQ(Term::FromFieldDate(0, DateTime::FromTimestampMillis(-1500)).as_date(),
            DateTime::FromTimestampSecs(-1));
}

TEST(Term, Ipv4AndItsMappedFormGiveTheSameTerm) {
  EXPECT_EQ(Term::FromFieldIpAddr(2, *ParseIpAddr("192.168.0.1")),
            Term::FromFieldIpAddr(2, *ParseIpAddr("::ffff:192.168.0.1")));
}

TEST(JsonTerm, PathLeafAndNumberSharing) {
  auto base = Term::FromFieldJsonPath(4, "a.b", false);
  ASSERT_TRUE(base.ok());
  // The explicit length 4 keeps the trailing 0x00, which a C string would lose. The literal is
  // split after \x01 because a hex escape swallows following hex digits, and b is one.
  EXPECT_EQ(base->value_bytes_str(), std::string_view("a\x01" "b\0", 4));
  EXPECT_EQ(base->json_path_bytes(), "a\x01" "b");
  EXPECT_FALSE(base->json_leaf().has_value());

  Term as_u64 = *base, as_i64 = *base, big = *base;
  // 5 fits in an I64, so it is written with the signed code and equals the signed 5. 2^63, used
  // below, is one past the I64 maximum and keeps the U64 code.
  as_u64.append_json_unsigned_number(5);
  as_i64.append_json_i64(5);
  EXPECT_EQ(as_u64, as_i64);
  EXPECT_EQ(as_u64.json_leaf()->type, ValueType::kI64);
  big.append_json_unsigned_number(uint64_t{1} << 63);
  EXPECT_EQ(big.json_leaf()->type, ValueType::kU64);
  EXPECT_EQ(big.json_leaf()->value.size(), 8u);

  Term text = *base;
  text.append_json_str("red");
  EXPECT_EQ(text.DebugString(), "Term(field=4, type=Json, path=a.b, type=Str, \"red\")");

  // An escaped dot stays inside its segment.
  auto escaped = Term::FromFieldJsonPath(4, "k\\.x.y", false);
  EXPECT_EQ(escaped->json_path_bytes(), "k.x\x01y");
  // The expand-dots flag turns dots inside segments into separators too.
  auto expanded = Term::FromFieldJsonPath(4, "k\\.x.y", true);
  EXPECT_EQ(expanded->json_path_bytes(), "k\x01x\x01y");

  // A 0x00 inside the path would read back as the end of the path, with b taken for a leaf code,
  // so it must be refused.
  auto with_nul = Term::FromFieldJsonPath(4, std::string_view("a\0b", 3), false);
  ASSERT_FALSE(with_nul.ok());
  EXPECT_NE(with_nul.error().message().find("JSON_END_OF_PATH"), std::string::npos);
}

TEST(JsonTerm, QueryTextIsTypedInOrder) {
  struct Case {
    const char* text;
    ValueType type;  // kJson means "no typed leaf"
  };
  // Each text shows where the trial order stops. 18446744073709551615 is 2^64 - 1, too large for
  // an i64, so it falls to u64; 1e3 is a whole number but not integer text, so it becomes f64;
  // True fails because the bool match is case-sensitive.
  const Case cases[] = {
      {"2024-01-02T03:04:05Z", ValueType::kDate}, {"-5", ValueType::kI64},
      {"+7", ValueType::kI64},                    {"18446744073709551615", ValueType::kU64},
      {"1.5", ValueType::kF64},                   {"1e3", ValueType::kF64},
      {"true", ValueType::kBool},                 {"hello", ValueType::kJson},
      {"", ValueType::kJson},                     {"True", ValueType::kJson},
  };
  for (const Case& c : cases) {
    Term t = *Term::FromFieldJsonPath(0, "p", false);
    const bool typed = AppendJsonTypedLeafFromText(t, c.text, true);
    if (c.type == ValueType::kJson) {
      EXPECT_FALSE(typed) << c.text;
      EXPECT_FALSE(t.json_leaf().has_value()) << c.text;
    } else {
      ASSERT_TRUE(typed) << c.text;
      EXPECT_EQ(t.json_leaf()->type, c.type) << c.text;
    }
  }
  Term truncated = *Term::FromFieldJsonPath(0, "p", false);
  Term exact = truncated;
  AppendJsonTypedLeafFromText(truncated, "1970-01-01T00:00:01.5Z", true);
  // The exact leaf keeps 1.5 s, while the truncated one equals the leaf for 1 s.
  AppendJsonTypedLeafFromText(exact, "1970-01-01T00:00:01.5Z", false);
  Term expected = *Term::FromFieldJsonPath(0, "p", false);
  expected.append_json_date(DateTime::FromTimestampSecs(1));
  EXPECT_EQ(truncated, expected);
  EXPECT_NE(exact, expected);
}

TEST(Term, DebugTextOfEachKind) {
  EXPECT_EQ(Term::FromFieldText(1, "a\"b").DebugString(), "Term(field=1, type=Str, \"a\\\"b\")");
  EXPECT_EQ(Term::FromFieldU64(2, 42).DebugString(), "Term(field=2, type=U64, 42)");
  EXPECT_EQ(Term::FromFieldI64(2, -42).DebugString(), "Term(field=2, type=I64, -42)");
  EXPECT_EQ(Term::FromFieldF64(2, 1.5).DebugString(), "Term(field=2, type=F64, 1.5)");
  // The sign is already gone from the stored bytes, so the text shows a plain 0.
  EXPECT_EQ(Term::FromFieldF64(2, -0.0).DebugString(), "Term(field=2, type=F64, 0)");
  EXPECT_EQ(Term::FromFieldF64(2, -std::numeric_limits<double>::infinity()).DebugString(),
            "Term(field=2, type=F64, -inf)");
  EXPECT_EQ(Term::FromFieldBool(2, false).DebugString(), "Term(field=2, type=Bool, false)");
  EXPECT_EQ(Term::FromFieldDate(2, DateTime::FromTimestampSecs(86400)).DebugString(),
            "Term(field=2, type=Date, 1970-01-02T00:00:00Z)");
  EXPECT_EQ(Term::FromFacet(2, *Facet::Parse("/a/b")).DebugString(),
            "Term(field=2, type=Facet, /a/b)");
  const uint8_t raw[] = {1, 255};
  EXPECT_EQ(Term::FromFieldBytes(2, raw).DebugString(), "Term(field=2, type=Bytes, [1, 255])");
  // The 16 stored bytes do not record that the input was IPv4 text, so the mapped form is shown.
  EXPECT_EQ(Term::FromFieldIpAddr(2, *ParseIpAddr("10.0.0.1")).DebugString(),
            "Term(field=2, type=IpAddr, ::ffff:10.0.0.1)");
}

TEST(Term, HashFollowsBytes) {
  std::hash<Term> h;
  EXPECT_EQ(h(Term::FromFieldText(1, "a")), h(Term::FromFieldText(1, "a")));
  // The hash covers the header too, so the same text in another field is hashed from different
  // bytes.
  EXPECT_NE(h(Term::FromFieldText(1, "a")), h(Term::FromFieldText(2, "a")));
}

TEST(Term, ReuseKeepsHeader) {
  Term t(9, ValueType::kStr);
  t.set_text("first");
  // The second text is shorter than the first, so leftover bytes would show if the setter only
  // overwrote.
  t.set_text("2nd");
  EXPECT_EQ(t, Term::FromFieldText(9, "2nd"));
  t.truncate_value_bytes(1);
  EXPECT_EQ(t, Term::FromFieldText(9, "2"));
  t.clear_with_field_and_type(3, ValueType::kU64);
  t.set_u64(1);
  EXPECT_EQ(t, Term::FromFieldU64(3, 1));
  Term e(0, ValueType::kStr);
  // set_field_and_type requires an empty term, so it is tried on a fresh one; t holds a value by
  // now.
  e.set_field_and_type(5, ValueType::kBytes);
  EXPECT_EQ(e.field(), 5u);
  EXPECT_EQ(e.type_code(), 'b');
}

TEST(JsonPath, WriterPushPopAndSplit) {
  JsonPathWriter w(false);
  w.push("a");
  w.push("b.c");
  EXPECT_EQ(w.as_str(), "a\x01" "b.c");
  w.pop();
  EXPECT_EQ(w.as_str(), "a");
  w.pop();
  EXPECT_TRUE(w.empty());
  w.pop();  // harmless on an empty path
  JsonPathWriter x(true);
  x.push("a.b");
  x.push("c");
  EXPECT_EQ(x.as_str(), "a\x01" "b\x01" "c");
  // One pop undoes one push: only c goes, and both halves of the expanded a.b would go together on
  // the next pop.
  x.pop();
  EXPECT_EQ(x.as_str(), "a\x01" "b");

  using V = std::vector<std::string>;
  EXPECT_EQ(SplitJsonPath("a.b.c"), (V{"a", "b", "c"}));
  EXPECT_EQ(SplitJsonPath("a\\.b.c"), (V{"a.b", "c"}));
  // The text is a\\.b: the first backslash escapes the second, which leaves the dot as a
  // separator.
  EXPECT_EQ(SplitJsonPath("a\\\\.b"), (V{"a\\", "b"}));
  EXPECT_EQ(SplitJsonPath(""), (V{""}));
  EXPECT_EQ(SplitJsonPath("a."), (V{"a", ""}));
  EXPECT_EQ(JsonPathDisplay("a\x01" "b"), "a.b");
}

}  // namespace
}  // namespace quarnel
