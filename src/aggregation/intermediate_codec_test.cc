#include "aggregation/intermediate_codec.h"

#include <gtest/gtest.h>

#include "aggregation/agg_collector.h"
#include "aggregation/test_index.h"
#include "collector/search.h"
#include "query/all_query.h"
#include "test_support/assertions.h"

namespace quarnel::aggregation {
namespace {

// Every kind of intermediate result, over the three segments of the test index.
constexpr const char* kRequest = R"({
  "t": {"terms": {"field": "tag", "size": 3},
        "aggs": {"p": {"percentiles": {"field": "n"}}, "c": {"cardinality": {"field": "tag"}}}},
  "h": {"histogram": {"field": "n", "interval": 10}, "aggs": {"s": {"extended_stats": {"field": "x"}}}},
  "r": {"range": {"field": "x", "ranges": [{"to": 10}, {"from": 10}]}},
  "d": {"date_histogram": {"field": "when", "fixed_interval": "1d"}},
  "top": {"top_hits": {"sort": [{"n": "desc"}], "size": 2, "docvalue_fields": ["tag"]}},
  "a": {"avg": {"field": "x"}}
})";

class IntermediateCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(index_, testing::BuildTestIndex());
    ASSERT_OK_AND_ASSIGN(Aggregations parsed, ParseAggregations(kRequest));
    // As the collector completes it for the schema (date intervals in the
    // column's unit): the request results are merged and finished with.
    ASSERT_OK_AND_ASSIGN(AggregationCollector c, AggregationCollector::Create(parsed, index_.searcher->schema()));
    request_ = c.request();
  }
  // The intermediate results of segment `ord` alone.
  IntermediateAggs SegmentResult(uint32_t ord) {
    auto collector = AggregationCollector::Create(request_, index_.searcher->schema()).value();
    auto weight = AllQuery().weight(EnableScoring::Disabled(index_.searcher->schema())).value();
    Fruit f = collector.collect_segment(*weight, ord, index_.searcher->segment(ord)).value();
    std::vector<Fruit> one;
    one.push_back(std::move(f));
    return collector.merge_fruits(std::move(one)).value().take<IntermediateAggs>().value();
  }

  testing::TestIndex index_;
  Aggregations request_;
};

// Per-segment results through bytes, merged, give the one-pass result.
TEST_F(IntermediateCodecTest, PartialResultsThroughBytesMergeToTheWholeResult) {
  ASSERT_OK_AND_ASSIGN(Json whole, RunAggregation(*index_.searcher, AllQuery(), request_));
  IntermediateAggs merged = EmptyResults(request_);
  for (uint32_t ord = 0; ord < index_.searcher->num_segments(); ++ord) {
    const std::vector<uint8_t> bytes = EncodeIntermediate(SegmentResult(ord));
    ASSERT_OK_AND_ASSIGN(IntermediateAggs decoded, DecodeIntermediate(bytes));
    EXPECT_EQ(EncodeIntermediate(decoded), bytes);
    ASSERT_OK(Merge(merged, std::move(decoded), request_));
  }
  ASSERT_OK_AND_ASSIGN(Json through_bytes, ToResultJson(merged, request_, AggregationLimits()));
  EXPECT_EQ(through_bytes.dump(), whole.dump());
}

// Cut, extended or altered bytes: an error, or results the merge and the
// finishing step accept or refuse, never a crash (run under the sanitizers).
TEST_F(IntermediateCodecTest, MalformedBytesAreErrors) {
  const std::vector<uint8_t> bytes = EncodeIntermediate(SegmentResult(0));
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeIntermediate(std::span(bytes).first(n)).ok()) << n;
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(DecodeIntermediate(longer).ok());
  for (size_t i = 4; i < bytes.size(); ++i) {
    for (uint8_t flip : {0x01, 0x80, 0xff}) {
      std::vector<uint8_t> forged = bytes;
      forged[i] ^= flip;
      auto decoded = DecodeIntermediate(forged);
      if (!decoded.ok()) continue;
      IntermediateAggs merged = EmptyResults(request_);
      if (!Merge(merged, std::move(decoded).value(), request_).ok()) continue;
      (void)ToResultJson(merged, request_, AggregationLimits());
    }
  }
}

}  // namespace
}  // namespace quarnel::aggregation
