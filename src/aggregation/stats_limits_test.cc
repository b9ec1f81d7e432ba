// Stats at the edges of the double range, and the bucket limit of a terms
// aggregation over an index of many segments.
#include <gtest/gtest.h>

#include <cmath>

#include "aggregation/agg_collector.h"
#include "indexer/index_writer.h"
#include "query/all_query.h"
#include "reader/index_reader.h"
#include "test_support/assertions.h"

namespace quarnel::aggregation {
namespace {

// An in-memory index with an f64 field "x", one segment per list of values.
struct FloatIndex {
  std::optional<Index> index;
  std::shared_ptr<const Searcher> searcher;
};

FloatIndex BuildFloatIndex(const std::vector<std::vector<double>>& segments) {
  SchemaBuilder b;
  const Field x = b.add_f64_field("x", NumericOptions{false, false, true, false, false}).value();
  FloatIndex t;
  t.index.emplace(Index::CreateInRam(b.build()).value());
  auto writer = IndexWriter::Create(*t.index, IndexWriterOptions{15'000'000, 1, 1}).value();
  for (const auto& values : segments) {
    for (double v : values) {
      Document d;
      EXPECT_TRUE(d.add_f64(x, v).ok());
      EXPECT_TRUE(writer->add_document(std::move(d)).ok());
    }
    EXPECT_TRUE(writer->commit().ok());
  }
  EXPECT_TRUE(writer->wait_merging_threads().ok());
  t.searcher = IndexReader::Create(*t.index, {ReloadPolicy::kManual}).value()->searcher();
  return t;
}

Json RunOn(const FloatIndex& t, const std::string& text) {
  auto req = ParseAggregations(text);
  EXPECT_TRUE(req.ok());
  auto r = RunAggregation(*t.searcher, AllQuery(), *req);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : Json();
}

void ExpectRel(const Json* v, double want) {
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(v->is_number()) << v->dump();
  EXPECT_NEAR(v->as_number() / want, 1.0, 1e-12) << v->dump() << " vs " << want;
}

TEST(ExtendedStatsTest, SquaresBeyondTheDoubleRangeKeepVarianceRight) {
  // Spread over two segments, so the merge carries the deviations too.
  const FloatIndex t = BuildFloatIndex({{1e154}, {-1e154, 3}});
  const Json r = RunOn(t, R"({"e": {"extended_stats": {"field": "x"}}})");
  const Json& e = *r.find("e");
  const double var = 1e308 / 3 * 2;  // mean 1: (1e154 - 1)^2 + (1e154 + 1)^2 + 4, over 3
  ExpectRel(e.find("variance"), var);
  ExpectRel(e.find("variance_population"), var);
  ExpectRel(e.find("std_deviation"), std::sqrt(2.0 / 3) * 1e154);
  ExpectRel(e.find("std_deviation_sampling"), 1e154);
  ExpectRel(e.find("avg"), 1);
  // The sum of squares itself (2e308) truly passes the range, and so does
  // the sampling variance (1e308 * 2 / 2 fits; the population one is above).
  EXPECT_TRUE(e.find("sum_of_squares")->is_null()) << e.dump();
  ExpectRel(e.find("variance_sampling"), 1e308);
  ExpectRel(e.find("std_deviation_bounds")->find("upper"), 1 + 2 * std::sqrt(2.0 / 3) * 1e154);

  const FloatIndex small = BuildFloatIndex({{1e150}, {-1e150, 3}});
  const Json s = *RunOn(small, R"({"e": {"extended_stats": {"field": "x"}}})").find("e");
  ExpectRel(s.find("sum_of_squares"), 2e300);
  ExpectRel(s.find("variance"), 2e300 / 3);
}

TEST(ExtendedStatsTest, VarianceOfCloseLargeValuesIsStable) {
  // Squares of 1e9 lose the units; the deviations do not.
  const FloatIndex t = BuildFloatIndex({{1e9 + 1, 1e9 + 2}, {1e9 + 3}});
  const Json e = *RunOn(t, R"({"e": {"extended_stats": {"field": "x"}}})").find("e");
  EXPECT_NEAR(e.find("variance")->as_number(), 2.0 / 3, 1e-9) << e.dump();
  EXPECT_NEAR(e.find("variance_sampling")->as_number(), 1.0, 1e-9) << e.dump();
}

TEST(StatsTest, ASumBeyondTheDoubleRangeIsInfinityNotNull) {
  struct Case {
    std::vector<std::vector<double>> segments;
    const char* sum;  // the sum as the result shows it
    double avg;
  };
  const Case cases[] = {
      {{{1.79e308}, {1.79e308}}, R"("Infinity")", 1.79e308},
      {{{-1.79e308, -1.79e308}}, R"("-Infinity")", -1.79e308},
      {{{1.79e308, -1.79e308, 6}}, "6", 2},
  };
  for (const Case& c : cases) {
    const FloatIndex t = BuildFloatIndex(c.segments);
    const Json r = RunOn(t, R"({"s": {"stats": {"field": "x"}}, "m": {"sum": {"field": "x"}},
                                "a": {"avg": {"field": "x"}}, "e": {"extended_stats": {"field": "x"}}})");
    EXPECT_EQ(r.find("s")->find("sum")->dump(), c.sum);
    EXPECT_EQ(r.find("e")->find("sum")->dump(), c.sum);
    EXPECT_EQ(r.find("m")->find("value")->dump(), c.sum);
    ExpectRel(r.find("s")->find("avg"), c.avg);
    ExpectRel(r.find("a")->find("value"), c.avg);
  }
  // No values: null, as before.
  const FloatIndex empty = BuildFloatIndex({{}});
  const Json r = RunOn(empty, R"({"m": {"sum": {"field": "x"}}, "a": {"avg": {"field": "x"}}})");
  EXPECT_EQ(r.dump(), R"({"m":{"value":null},"a":{"value":null}})");
}

// The bucket limit counts the buckets a request keeps: a size-5 facet over
// 100,000 distinct values spread over many segments works however many
// buckets the segments see while collecting.
TEST(BucketLimitTest, ASmallTermsResultHoldsAsTheIndexGrows) {
  SchemaBuilder b;
  TextOptions raw;
  raw.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
  raw.fast.enabled = true;
  const Field tag = b.add_text_field("tag", raw).value();
  const Field n = b.add_u64_field("n", NumericOptions{false, false, true, false, false}).value();
  Index index = Index::CreateInRam(b.build()).value();
  auto writer = IndexWriter::Create(index, IndexWriterOptions{50'000'000, 1, 1}).value();
  constexpr int kDocs = 100'000;
  for (int i = 0; i < kDocs; ++i) {
    Document d;
    ASSERT_OK(d.add_text(tag, "v" + std::to_string(i)));
    ASSERT_OK(d.add_u64(n, static_cast<uint64_t>(i)));
    // The most frequent values: every tenth document repeats one of five.
    if (i % 10 == 0) ASSERT_OK(d.add_text(tag, "top" + std::to_string(i % 50 / 10)));
    ASSERT_TRUE(writer->add_document(std::move(d)).ok());
    // Seven segments (below the merge policy's eight).
    if ((i + 1) % 15'000 == 0 || i + 1 == kDocs) {
      ASSERT_TRUE(writer->commit().ok());
    }
  }
  ASSERT_TRUE(writer->wait_merging_threads().ok());
  auto searcher = IndexReader::Create(index, {ReloadPolicy::kManual}).value()->searcher();
  ASSERT_EQ(searcher->num_segments(), 7u);
  ASSERT_OK_AND_ASSIGN(Aggregations req, ParseAggregations(R"({"t": {"terms": {"field": "tag", "size": 5}},
                                                               "n": {"terms": {"field": "n", "size": 5}}})"));
  ASSERT_OK_AND_ASSIGN(Json r, RunAggregation(*searcher, AllQuery(), req));
  const JsonArray& buckets = r.find("t")->find("buckets")->as_array();
  ASSERT_EQ(buckets.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(buckets[i].find("key")->as_string(), "top" + std::to_string(i));
    EXPECT_EQ(buckets[i].find("doc_count")->as_u64(), uint64_t{kDocs / 50});
  }
  EXPECT_EQ(r.find("t")->find("sum_other_doc_count")->as_u64(), uint64_t{kDocs});
  EXPECT_EQ(r.find("n")->find("buckets")->as_array().size(), 5u);
  // Nested terms: the sub-buckets of parent buckets a segment cuts do not
  // count either.
  ASSERT_OK_AND_ASSIGN(Aggregations nested, ParseAggregations(R"({"t": {"terms": {"field": "tag", "size": 5},
                                                                  "aggs": {"n": {"terms": {"field": "n"}}}}})"));
  ASSERT_OK_AND_ASSIGN(Json nr, RunAggregation(*searcher, AllQuery(), nested));
  const JsonArray& nb = nr.find("t")->find("buckets")->as_array();
  ASSERT_EQ(nb.size(), 5u);
  EXPECT_EQ(nb[0].find("n")->find("buckets")->as_array().size(), 10u);
  // What a request keeps still counts: a result of more buckets than the
  // limit fails.
  ASSERT_OK_AND_ASSIGN(Aggregations big, ParseAggregations(R"({"t": {"terms": {"field": "tag", "size": 70000}}})"));
  auto failed = RunAggregation(*searcher, AllQuery(), big);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Aborting aggregation because bucket limit was exceeded. Limit: 65000, Current: 65001");
}

}  // namespace
}  // namespace quarnel::aggregation
