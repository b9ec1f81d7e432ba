/*
 * Checks that the functions which encode term values agree byte for byte with Term, since a query
 * finds an indexed value only when both produce the same bytes. Field values go through
 * AppendFieldTermValue and JSON leaves through AppendJsonTermLeaf, and each result is compared
 * with the bytes of a Term built from the same input. Agreement alone would miss a mistake common
 * to both sides, so date truncation is also checked against literal nanosecond counts. Refused
 * values must leave the output buffer as it was.
 */
#include "schema/term_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "schema/term.h"

namespace quarnel {
namespace {

std::vector<uint8_t> FieldValueBytes(FieldKind kind, const OwnedValue& value) {
  std::vector<uint8_t> out;
  // EXPECT_TRUE does not stop the test, so after a refusal the bytes are still returned and the
  // caller's comparison runs too.
  EXPECT_TRUE(AppendFieldTermValue(out, kind, value));
  return out;
}

std::vector<uint8_t> ValueBytes(const Term& term) {
  // Copies the bytes, because callers pass a temporary Term that is gone by the end of the
  // statement.
  return std::vector<uint8_t>(term.value_bytes().begin(), term.value_bytes().end());
}

// The segment writer encodes field values through AppendFieldTermValue, a
// query through Term's constructors: both must give the same bytes.
TEST(TermValue, FieldValuesEncodeAsTermsDo) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // 2^63 and the maximum have the top bit set, which a detour through a signed type would disturb.
  for (uint64_t v : {uint64_t{0}, uint64_t{1}, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()}) {
    EXPECT_EQ(FieldValueBytes(FieldKind::kU64, OwnedValue::U64(v)), ValueBytes(Term::FromFieldU64(1, v))) << v;
  }
  for (int64_t v : {kMin, int64_t{-1}, int64_t{0}, kMax}) {
    EXPECT_EQ(FieldValueBytes(FieldKind::kI64, OwnedValue::I64(v)), ValueBytes(Term::FromFieldI64(1, v))) << v;
  }
  // The comparison is on encoded bytes, so NaN can be tested here although it never equals itself
  // as a double.
  for (double v : {-std::numeric_limits<double>::infinity(), -1.5, -0.0, 0.0, 2.5,
                   std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(FieldValueBytes(FieldKind::kF64, OwnedValue::F64(v)), ValueBytes(Term::FromFieldF64(1, v))) << v;
  }
  for (bool v : {false, true}) {
    EXPECT_EQ(FieldValueBytes(FieldKind::kBool, OwnedValue::Bool(v)), ValueBytes(Term::FromFieldBool(1, v)));
  }
  // Includes values that are not whole seconds, so both sides must drop the same fraction to
  // agree.
  for (int64_t nanos : {kMin, kMin + 1, int64_t{-1'500'000'000}, int64_t{-1}, int64_t{0}, int64_t{1},
                        int64_t{1'999'999'999}, kMax}) {
    const DateTime d = DateTime::FromTimestampNanos(nanos);
    EXPECT_EQ(FieldValueBytes(FieldKind::kDate, OwnedValue::Date(d)), ValueBytes(Term::FromFieldDate(1, d)))
        << nanos;
  }
  Ipv6Addr ip{};
  // Setting only the first and last octets makes a shift or reversal on one side visible.
  ip.octets[0] = 0x20;
  ip.octets[15] = 7;
  EXPECT_EQ(FieldValueBytes(FieldKind::kIpAddr, OwnedValue::IpAddr(ip)), ValueBytes(Term::FromFieldIpAddr(1, ip)));
  // The zero byte shows that length, not a terminator, bounds the value.
  const std::vector<uint8_t> bytes = {0, 1, 0xff};
  EXPECT_EQ(FieldValueBytes(FieldKind::kBytes, OwnedValue::Bytes(bytes)), ValueBytes(Term::FromFieldBytes(1, bytes)));
}

// Indexed dates are whole seconds, toward zero (-1.5 s is -1 s), over the
// whole 64-bit range.
TEST(TermValue, DatesTruncateToSecondsTowardZero) {
  struct Case {
    int64_t nanos;
    int64_t truncated;
  };
  // Rounding down instead would turn -1.5 s into -2 s, and would take the minimum to -9223372037
  // s, whose nanosecond count no longer fits in 64 bits.
  const Case cases[] = {
      {-1'500'000'000, -1'000'000'000},
      {-1, 0},
      {1'999'999'999, 1'000'000'000},
      {std::numeric_limits<int64_t>::min(), -9'223'372'036'000'000'000},
      {std::numeric_limits<int64_t>::max(), 9'223'372'036'000'000'000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    AppendDateTermValue(out, DateTime::FromTimestampNanos(c.nanos));
    std::vector<uint8_t> expected;
    // The expected bytes come from the plain I64 encoder, which does no truncation of its own.
    AppendI64TermValue(expected, c.truncated);
    EXPECT_EQ(out, expected) << c.nanos;
    // Reads the instant back out of a Term, so the decoded date must be the truncated one as well.
    EXPECT_EQ(Term::FromFieldDate(1, DateTime::FromTimestampNanos(c.nanos)).as_date()->timestamp_nanos(),
              c.truncated);
  }
}

// Kinds must match exactly: I64(1) is refused for a U64 field although the number would fit. The
// kStr case has a matching value and is still refused, because text is not indexed as one term per
// value.
TEST(TermValue, ValueOfAnotherKindAppendsNothing) {
  const struct {
    FieldKind kind;
    OwnedValue value;
  } cases[] = {
      {FieldKind::kU64, OwnedValue::I64(1)},      {FieldKind::kI64, OwnedValue::U64(1)},
      {FieldKind::kF64, OwnedValue::I64(1)},      {FieldKind::kBool, OwnedValue::U64(1)},
      {FieldKind::kDate, OwnedValue::I64(1)},     {FieldKind::kBytes, OwnedValue::Str("a")},
      {FieldKind::kIpAddr, OwnedValue::Str("a")}, {FieldKind::kStr, OwnedValue::Str("a")},
  };
  for (const auto& c : cases) {
    // Starts with one byte in the buffer, so clearing it would be noticed as well as appending to
    // it.
    std::vector<uint8_t> out = {9};
    EXPECT_FALSE(AppendFieldTermValue(out, c.kind, c.value)) << static_cast<int>(c.kind);
    EXPECT_EQ(out, std::vector<uint8_t>{9});
  }
}

// JSON leaves: type code then value bytes, as the term appenders write them;
// unsigned numbers up to 2^63 - 1 are I64 leaves.
TEST(TermValue, JsonLeavesEncodeAsTermAppendersDo) {
  auto leaf_bytes = [](const OwnedValue& leaf) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(AppendJsonTermLeaf(out, leaf));
    return out;
  };
  auto term_leaf = [](auto append) {
    Term t = *Term::FromJsonPathBytes(1, "a");
    // The value bytes of a JSON term begin with its path, so the length before the append marks
    // where the leaf starts. It is kept as a count and the bytes are fetched again afterwards,
    // since appending may move them.
    const size_t path_end = t.value_bytes().size();
    append(t);
    return std::vector<uint8_t>(t.value_bytes().begin() + path_end, t.value_bytes().end());
  };
  // 2^63 is one more than INT64_MAX, so big - 1 is the last value written as an I64 leaf and big
  // the first written as U64.
  const uint64_t big = uint64_t{1} << 63;
  EXPECT_EQ(leaf_bytes(OwnedValue::U64(big - 1))[0], static_cast<uint8_t>(ValueType::kI64));
  EXPECT_EQ(leaf_bytes(OwnedValue::U64(big - 1)), term_leaf([&](Term& t) { t.append_json_i64(INT64_MAX); }));
  EXPECT_EQ(leaf_bytes(OwnedValue::U64(big)), term_leaf([&](Term& t) { t.append_json_u64(big); }));
  EXPECT_EQ(leaf_bytes(OwnedValue::I64(-3)), term_leaf([](Term& t) { t.append_json_i64(-3); }));
  EXPECT_EQ(leaf_bytes(OwnedValue::F64(0.5)), term_leaf([](Term& t) { t.append_json_f64(0.5); }));
  EXPECT_EQ(leaf_bytes(OwnedValue::Bool(true)), term_leaf([](Term& t) { t.append_json_bool(true); }));
  const DateTime d = DateTime::FromTimestampNanos(-1'500'000'000);
  EXPECT_EQ(leaf_bytes(OwnedValue::Date(d)), term_leaf([&](Term& t) { t.append_json_date(d); }));
  // The same -1.5 s date must also equal a leaf built from exactly -1 s, which proves that the
  // fraction is dropped.
  EXPECT_EQ(leaf_bytes(OwnedValue::Date(d)),
            term_leaf([](Term& t) { t.append_json_date(DateTime::FromTimestampSecs(-1)); }));
  // One buffer serves both refusals, so the final check covers them together.
  std::vector<uint8_t> out;
  EXPECT_FALSE(AppendJsonTermLeaf(out, OwnedValue::Str("x")));
  EXPECT_FALSE(AppendJsonTermLeaf(out, OwnedValue::Null()));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace quarnel
