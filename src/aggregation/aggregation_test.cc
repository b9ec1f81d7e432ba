/*
 * Runs aggregation requests end to end, from JSON text through parsing and collection to the
 * result JSON, and checks exact output, bucket order, error bounds and limits. The fixture builds
 * one index with three segments and 150 documents before the first test and frees it after the
 * last; the tests share it and only search it. They pass request text to Run, then compare the
 * dumped JSON or pick members out of it. The expected numbers follow from the per-document values,
 * so changing the index data changes them.
 */
#include <gtest/gtest.h>

#include "aggregation/agg_collector.h"
#include "aggregation/test_index.h"
#include "query/all_query.h"
#include "test_support/assertions.h"

namespace quarnel::aggregation {
namespace {

class AggregationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto t = testing::BuildTestIndex();
    ASSERT_TRUE(t.ok()) << t.error().message();
    index_ = new testing::TestIndex(std::move(*t));
  }
  static void TearDownTestSuite() {
    delete index_;
    index_ = nullptr;
  }

  Result<Json> Run(const std::string& text, AggregationLimits limits = AggregationLimits()) {
    ASSIGN_OR_RETURN(Aggregations req, ParseAggregations(text));
    return RunAggregation(*index_->searcher, AllQuery(), req, limits);
  }

  static testing::TestIndex* index_;
};
testing::TestIndex* AggregationTest::index_ = nullptr;

TEST_F(AggregationTest, ASegmentWithoutTheColumnHasNoValues) {
  ASSERT_EQ(index_->searcher->num_segments(), 3u);
  // The expected sum is 0.5 * (1225 + 6225) = 3725, from k in [0, 50) and [100, 150). The other 50
  // documents have no x and count only where `missing` supplies a value, hence 150 instead of 100.
  ASSERT_OK_AND_ASSIGN(Json r, Run(R"({"c": {"value_count": {"field": "x"}},
                                      "m": {"value_count": {"field": "x", "missing": 1}},
                                      "s": {"sum": {"field": "x"}}})"));
  EXPECT_EQ(r.dump(), R"({"c":{"value":100},"m":{"value":150},"s":{"value":)" +
                          FormatJsonNumber(0.5 * (49 * 50 / 2 + (100 + 149) * 50 / 2)) + "}}");
}

TEST_F(AggregationTest, TermsOverNumbersAndTextMergeAcrossSegments) {
  ASSERT_OK_AND_ASSIGN(Json r, Run(R"({"n": {"terms": {"field": "n", "size": 2, "order": {"_key": "asc"}}},
                                      "t": {"terms": {"field": "tag", "size": 1, "segment_size": 1}}})"));
  // The 150 distinct values of n, one document each, leave 148 outside the two shown. An explicit
  // order turns the error bound off by default, so that member is absent here.
  EXPECT_EQ(r.find("n")->dump(), R"({"sum_other_doc_count":148,"buckets":[{"key":-40,"doc_count":1},{"key":-39,"doc_count":1}]})");
  const Json* t = r.find("t");
  // Cut to one term per segment: the error bound is reported.
  ASSERT_NE(t->find("doc_count_error_upper_bound"), nullptr);
  EXPECT_GT(t->find("doc_count_error_upper_bound")->as_u64(), 0u);
  EXPECT_EQ(t->find("buckets")->as_array().size(), 1u);
}

TEST_F(AggregationTest, LimitsStopTheSearch) {
  auto r = Run(R"({"t": {"terms": {"field": "n"}}})", AggregationLimits(500'000'000, 100));
  ASSERT_FALSE(r.ok());
  // The limit trips before the final result is built: with the default size of 10, at most 10
  // buckets would be counted there, never 101.
  EXPECT_EQ(r.error().message(), "Aborting aggregation because bucket limit was exceeded. Limit: 100, Current: 101");
  r = Run(R"({"p": {"terms": {"field": "n"}, "aggs": {"q": {"percentiles": {"field": "x"}}}}})",
          AggregationLimits(20'000, 65000));
  ASSERT_FALSE(r.ok());
  // Only the start of the text is compared, because the footprint reached is not fixed by the
  // request.
  EXPECT_EQ(r.error().message().rfind("Aborting aggregation because memory limit was exceeded. Limit: 20000, Current: ", 0), 0u)
      << r.error().message();
}

TEST_F(AggregationTest, OrderBySubAggregationAndDateKeys) {
  ASSERT_OK_AND_ASSIGN(Json r, Run(R"({"t": {"terms": {"field": "tag", "size": 2, "order": {"mx.max": "desc"}},
                                             "aggs": {"mx": {"stats": {"field": "n"}}}},
                                      "d": {"date_histogram": {"field": "when", "fixed_interval": "1d",
                                            "offset": "-1h", "min_doc_count": 1}}})"));
  const JsonArray& tb = r.find("t")->find("buckets")->as_array();
  ASSERT_EQ(tb.size(), 2u);
  EXPECT_GE(tb[0].find("mx")->find("max")->as_number(), tb[1].find("mx")->find("max")->as_number());
  const JsonArray& db = r.find("d")->find("buckets")->as_array();
  uint64_t total = 0;
  for (const Json& b : db) {
    total += b.find("doc_count")->as_u64();
    // Keys fall an hour before midnight UTC.
    EXPECT_EQ(static_cast<int64_t>(b.find("key")->as_number()) % 86'400'000, 86'400'000 - 3'600'000);
  }
  // One `when` value per document, so a bucket lost while merging segments would show up as a
  // smaller total.
  EXPECT_EQ(total, 150u);
  EXPECT_EQ(db[0].find("key_as_string")->as_string(), "2023-11-13T23:00:00Z");
}

}  // namespace
}  // namespace quarnel::aggregation

namespace quarnel::aggregation {
namespace {

TEST_F(AggregationTest, IntegerStatsAreExactAlsoPerBucket) {
  // n = k - 40 for k in [0, 150), one value per document.
  ASSERT_OK_AND_ASSIGN(Json r, Run(R"({"s": {"stats": {"field": "n"}},
                                      "h": {"histogram": {"field": "n", "interval": 100},
                                            "aggs": {"s": {"sum": {"field": "n"}}}}})"));
  // The sum is 0 + ... + 149 = 11175 less 40 * 150 = 6000, so 5175, and 5175 / 150 = 34.5.
  EXPECT_EQ(r.find("s")->dump(), R"({"count":150,"min":-40,"max":109,"avg":34.5,"sum":5175})");
  // Buckets [-100, 0) and [0, 100) and [100, 200).
  EXPECT_EQ(r.find("h")->dump(),
            R"({"buckets":[{"key":-100,"doc_count":40,"s":{"value":-820}},{"key":0,"doc_count":100,"s":{"value":4950}},)"
            R"({"key":100,"doc_count":10,"s":{"value":1045}}]})");
}

}  // namespace
}  // namespace quarnel::aggregation
