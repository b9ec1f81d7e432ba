/*
 * Tests request parsing, validation, glob matching and the shared limits without building an
 * index. Malformed requests have to fail in ParseAggregations itself, while the well-formed one
 * also goes through ValidateAggregations, because its ranges are sorted only by that step. The
 * limits test works through two handles on the same counters.
 */
#include <gtest/gtest.h>

#include "aggregation/agg_req.h"
#include "aggregation/limits.h"

namespace quarnel::aggregation {
namespace {

TEST(GlobMatch, StarMatchesAnyRunAndEverythingElseLiterally) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},          {"*", "abc", true},       {"a*", "abc", true},    {"*c", "abc", true},
      {"a*c", "ac", true},      {"a*b*c", "axxbyyc", true}, {"a*c", "acb", false}, {"abc", "abc", true},
      {"a.c", "abc", false},    {"a.c", "a.c", true},     {".*", "x", false},     {"a+", "aa", false},
      {"[a]", "a", false},      {"*.*", "price.eur", true}, {"*.*", "price", false},
  };
  // The pattern has to cover the whole name: `a*c` matches `ac` but fails on `acb`, where the `b`
  // is left over.
  for (const Case& c : cases) EXPECT_EQ(GlobMatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(ParseAggregations, GrammarErrorsAreDeserializeErrors) {
  struct Case {
    const char* text;
    const char* detail;
  } cases[] = {
      {R"({"a": {}})", "missing aggregation type in aggregation `a`"},
      {R"({"a": {"terms": {"size": 3}}})", "missing field `field`"},
      {R"({"a": {"terms": {"field": "f", "colour": 1}}})", nullptr},
      {R"({"a": {"avg": {"field": "f"}, "aggs": {"b": {"sum": {"field": "f"}}}}})",
       "metric aggregation `a` cannot have sub-aggregations"},
      {R"({"a": {"terms": {"field": "f", "order": {"_count": "up"}}}})",
       "unknown variant `up`, expected one of `asc`, `desc`"},
      {R"([1])", "invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    auto r = ParseAggregations(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().kind(), ErrorKind::kDeserialize) << c.text;
    // A null detail leaves the wording open, so for that case just the failure and its kind are
    // compared.
    if (c.detail) {
      EXPECT_EQ(r.error().detail(), c.detail) << c.text;
    }
  }
}

TEST(ParseAggregations, SizesSaturateAndNestedRequestsKeepTheirOrder) {
  auto r = ParseAggregations(
      R"({"z": {"terms": {"field": "f", "size": 4294967295, "order": [{"s.avg": "asc"}]},
                "aggs": {"s": {"stats": {"field": "g"}}, "h": {"top_hits": {"size": 18446744073709551615, "from": 5}}}},
          "a": {"range": {"field": "f", "ranges": [{"from": 5}, {"to": 5}]}}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  Aggregations aggs = std::move(*r);
  ASSERT_TRUE(ValidateAggregations(aggs).ok());
  ASSERT_EQ(aggs.size(), 2u);
  EXPECT_EQ(aggs[0].name, "z");
  const auto& terms = std::get<TermsRequest>(aggs[0].params);
  // 4294967295 * 10 does not fit in 32 bits; a wrapping product would give 4294967286, which is
  // below size.
  EXPECT_EQ(terms.effective_segment_size(), 4294967295u);
  // The request sets an order and no explicit flag, so the error bound is off by default.
  EXPECT_FALSE(terms.show_error());
  // Plain addition of 5 to the largest 64-bit value would wrap to 4.
  EXPECT_EQ(std::get<TopHitsRequest>(aggs[0].sub[1].params).top_n(), UINT64_MAX);
  const auto& range = std::get<RangeRequest>(aggs[1].params);
  // The entry without `from` was given second and moves to the front. Both ranges touch at 5,
  // which validation accepts as not overlapping.
  EXPECT_FALSE(range.ranges[0].from.has_value()) << "sorted by from";
}

TEST(AggregationLimits, CountersAreSharedAndSaturate) {
  AggregationLimits limits(100, 10);
  AggregationLimits copy = limits;
  EXPECT_TRUE(limits.add_buckets(6).ok());
  // The 6 buckets added through `limits` count here too: 6 + 5 = 11, one over the limit of 10.
  auto st = copy.add_buckets(5);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Aborting aggregation because bucket limit was exceeded. Limit: 10, Current: 11");
  st = limits.add_memory(UINT64_MAX);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(limits.memory_used(), UINT64_MAX);
  // The refused amount stays counted. Without saturation one more byte would wrap the counter to 0
  // and pass under the limit of 100.
  EXPECT_FALSE(limits.add_memory(1).ok());
  EXPECT_EQ(limits.memory_used(), UINT64_MAX);
}

}  // namespace
}  // namespace quarnel::aggregation
