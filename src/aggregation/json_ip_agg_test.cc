// Aggregations over paths inside a JSON field and over an IP field, checked
// against a brute-force model of generated documents: several segments
// whose columns differ (integers only, fractions, no column at all,
// several values per document), documents without values, and `missing`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "aggregation/agg_collector.h"
#include "indexer/index_writer.h"
#include "query/all_query.h"
#include "query/term_query.h"
#include "reader/index_reader.h"
#include "schema/ip_addr.h"
#include "test_support/assertions.h"

namespace quarnel::aggregation {
namespace {

using u128 = unsigned __int128;

// What the model knows of one document.
struct ModelDoc {
  // Values stay in the order they were drawn, repeats included: sums and value counts need each
  // one, while the bucket checks drop repeats through Distinct.
  std::vector<double> scores;      // attrs.score
  std::vector<std::string> colors;  // attrs.color
  std::vector<u128> ips;           // ip
  std::vector<std::string> mix_texts;  // attrs.mix: texts and numbers in one path
  std::vector<double> mix_numbers;
  bool even = false;               // part:even
};

std::string Key(double v) { return FormatJsonNumber(v); }
std::string IpText(u128 v) { return Ipv6Addr::FromU128(v).ToDisplayString(); }

// The distinct values of a document (a document counts once per key).
template <typename T>
std::vector<T> Distinct(std::vector<T> v) {
  // std::unique only drops equal neighbours, so the sort has to come first: {5, 3, 5} becomes {3,
  // 5, 5} and then {3, 5}.
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The index and the model are built once and shared by every test of the suite, so tests must only
// read them. Each test sends a JSON request, recomputes the answer by looping over model_, and
// compares the two.
class JsonIpAggTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SchemaBuilder b;
    JsonObjectOptions json;
    // Gives the paths under attrs the columns that the aggregations read; body and part are left
    // without this option, which the field error test depends on.
    json.fast.enabled = true;
    json.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
    attrs_ = b.add_json_field("attrs", json).value();
    ip_ = b.add_ip_addr_field("ip", IpAddrOptions{true, false, false, false}).value();
    TextOptions part;
    part.indexing = TextFieldIndexing{RecordOption::kBasic, false, "raw"};
    part_ = b.add_text_field("part", part).value();
    TextOptions body;
    body.indexing = TextFieldIndexing{RecordOption::kBasic, false, "default"};
    body_ = b.add_text_field("body", body).value();
    index_ = new Index(Index::CreateInRam(b.build()).value());

    // The fixed seed keeps the documents the same from run to run of one build. All draws share
    // one sequence, so adding, removing or moving a pick() call changes every value after it, and
    // with it the data that a few literal checks below count on.
    std::mt19937 rng(2027);
    // Returns 0 to n - 1, so `pick(6) != 0` holds for about five documents in six.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    const char* kColors[] = {"red", "green", "blue", "cyan", "plum"};
    auto writer = IndexWriter::Create(*index_, IndexWriterOptions{15'000'000, 1, 1}).value();
    // Each round ends in its own commit, which is what keeps the four column shapes apart.
    // Together they hold 4 * 80 = 320 documents.
    for (int seg = 0; seg < 4; ++seg) {
      for (int i = 0; i < 80; ++i) {
        ModelDoc m;
        ValueObject obj;
        // Segment 0: integers (an integer column); 1: fractions too (F64);
        // 2: no score at all; 3: arrays of integers (multivalued).
        if (seg != 2 && pick(6) != 0) {
          // Segment 3 draws one to three scores, and the same score may come twice in a document.
          const int count = seg == 3 ? 1 + pick(3) : 1;
          ValueArray arr;
          for (int c = 0; c < count; ++c) {
            // Segment 1 spans -20 to 79.5 in steps of 0.5, the others -10 to 79 in whole steps.
            // Negative values exercise the rounding of histogram positions, and each whole score
            // of the other segments is also possible in segment 1, so keys have to merge across
            // column types.
            const double v = seg == 1 ? pick(200) * 0.5 - 20 : pick(90) - 10;
            m.scores.push_back(v);
            // The value type decides the column type: the same number is written as an integer or
            // as a float depending on the segment. The cast loses nothing, since v is whole
            // outside segment 1.
            arr.push_back(seg == 1 ? OwnedValue::F64(v) : OwnedValue::I64(static_cast<int64_t>(v)));
          }
          // Segment 3 writes an array even for a single score, while the other segments write the
          // bare value.
          obj.emplace_back("score", count == 1 && seg != 3 ? arr[0] : OwnedValue::Array(std::move(arr)));
        }
        // About one document in seven has no color. Of the rest, one in four has two, possibly the
        // same one twice, which must still count once in its terms bucket.
        if (pick(7) != 0) {
          const int count = pick(4) == 0 ? 2 : 1;
          ValueArray arr;
          for (int c = 0; c < count; ++c) {
            m.colors.push_back(kColors[pick(5)]);
            arr.push_back(OwnedValue::Str(m.colors.back()));
          }
          obj.emplace_back("color", count == 1 ? arr[0] : OwnedValue::Array(std::move(arr)));
        }
        // attrs.mix: a text, a number or both; segment 2 holds only texts.
        const int mix = pick(4);
        ValueArray mixed;
        if (mix == 1 || mix == 3 || (seg == 2 && mix == 2)) {
          m.mix_texts.push_back("m" + std::to_string(pick(3)));
          mixed.push_back(OwnedValue::Str(m.mix_texts.back()));
        }
        if ((mix == 2 || mix == 3) && seg != 2) {
          // Whole numbers 0 to 4 or halves 0.5 to 4.5, written as F64 in both cases; the small
          // range makes the same key turn up in many documents.
          m.mix_numbers.push_back(pick(2) ? pick(5) : pick(5) + 0.5);
          mixed.push_back(OwnedValue::F64(m.mix_numbers.back()));
        }
        if (!mixed.empty()) obj.emplace_back("mix", OwnedValue::Array(std::move(mixed)));
        Document doc;
        ASSERT_OK(doc.add(attrs_, OwnedValue::Object(std::move(obj))));
        // Segment 1 has no IP column.
        if (seg != 1 && pick(5) != 0) {
          const int count = pick(5) == 0 ? 2 : 1;
          for (int c = 0; c < count; ++c) {
            const Ipv6Addr addr = pick(8) == 0 ? *ParseIpAddr("2001:db8::" + std::to_string(1 + pick(3)))
                                               : Ipv6Addr::FromV4(10, 0, static_cast<uint8_t>(pick(3)),
                                                                  static_cast<uint8_t>(pick(4)));
            // IPv4 and IPv6 share one 128-bit number space, with IPv4 in its mapped form
            // (::ffff:a.b.c.d). The model therefore compares, sorts and buckets both kinds as
            // plain integers.
            m.ips.push_back(addr.to_u128());
            ASSERT_OK(doc.add_ip_addr(ip_, addr));
          }
        }
        // Splits each segment in half, so a query on part:even matches 40 documents in each of
        // them.
        m.even = i % 2 == 0;
        ASSERT_OK(doc.add_text(part_, m.even ? "even" : "odd"));
        ASSERT_OK(doc.add_text(body_, "b"));
        ASSERT_TRUE(writer->add_document(std::move(doc)).ok());
        model_.push_back(std::move(m));
      }
      // Ends the batch of 80; without a commit per round, the integer, fraction and score-less
      // documents would share columns.
      ASSERT_TRUE(writer->commit().ok());
    }
    ASSERT_TRUE(writer->wait_merging_threads().ok());
    // The reader is opened after the last commit, and its reload policy is manual, so this
    // searcher sees all 320 documents and stays the same for every test.
    auto reader = IndexReader::Create(*index_, {ReloadPolicy::kManual}).value();
    // Held through a raw pointer so that teardown can release it at a chosen moment; a plain
    // static would live on until the program exits, after the index is gone.
    searcher_ = new std::shared_ptr<const Searcher>(reader->searcher());
  }
  static void TearDownTestSuite() {
    // The searcher goes before the index it was opened on.
    delete searcher_;
    delete index_;
  }

  // Parse errors and errors while running come back through the same Result, so the error test can
  // check either. The default query is a temporary that lives until the end of the full call
  // expression, which is long enough because the result is returned by value.
  static Result<Json> Run(const std::string& text, const Query& query = AllQuery()) {
    ASSIGN_OR_RETURN(Aggregations req, ParseAggregations(text));
    return RunAggregation(**searcher_, query, req);
  }
  // For requests that should succeed: an error is recorded as a test failure together with the
  // request text, and the caller gets a default Json.
  static Json Get(const std::string& text, const Query& query = AllQuery()) {
    auto r = Run(text, query);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : Json();
  }

  // Bucket key text -> doc_count of a bucket list.
  static std::map<std::string, uint64_t> Counts(const Json& agg) {
    std::map<std::string, uint64_t> out;
    for (const Json& b : agg.find("buckets")->as_array()) {
      const Json* key = b.find("key");
      // Text keys lose their quotes and other keys use their JSON spelling. A text and a number
      // spelled alike would share one entry, but the generated texts (the colors, m0 to m2,
      // "none") do not spell numbers.
      out[key->is_string() ? key->as_string() : key->dump()] += b.find("doc_count")->as_u64();
    }
    return out;
  }

  // The model's scores of a document, with `missing` when it has none.
  static std::vector<double> Scores(const ModelDoc& m, std::optional<double> missing) {
    // `missing` stands in only for a document without any value; one with values gets nothing
    // extra. Scores(m, 7.0) gives {7} for an empty document and {3, 9} for one holding 3 and 9.
    if (m.scores.empty() && missing) return {*missing};
    return m.scores;
  }

  // Static because they are filled by SetUpTestSuite, which runs before any fixture object exists.
  static Field attrs_, ip_, part_, body_;
  static Index* index_;
  static std::shared_ptr<const Searcher>* searcher_;
  static std::vector<ModelDoc> model_;
};
Field JsonIpAggTest::attrs_, JsonIpAggTest::ip_, JsonIpAggTest::part_, JsonIpAggTest::body_;
Index* JsonIpAggTest::index_ = nullptr;
std::shared_ptr<const Searcher>* JsonIpAggTest::searcher_ = nullptr;
std::vector<ModelDoc> JsonIpAggTest::model_;

// Both sizes exceed the number of possible keys (six for colors, at most 200 for scores), so no
// bucket is cut off and the maps can be compared whole.
TEST_F(JsonIpAggTest, TermsOverJsonPathsMatchTheModel) {
  const Json r = Get(R"({"c": {"terms": {"field": "attrs.color", "size": 100, "missing": "none"}},
                         "s": {"terms": {"field": "attrs.score", "size": 1000, "missing": 7}}})");
  std::map<std::string, uint64_t> colors, scores;
  for (const ModelDoc& m : model_) {
    if (m.colors.empty()) ++colors["none"];
    for (const std::string& c : Distinct(m.colors)) ++colors[c];
    // 7 is also a value: the missing documents join its bucket, across the
    // integer, fraction and column-less segments alike.
    for (double v : Distinct(Scores(m, 7.0))) ++scores[Key(v)];
  }
  // Comparing maps checks keys and counts but loses the bucket order, so the order gets its own
  // loop below.
  EXPECT_EQ(Counts(*r.find("c")), colors);
  EXPECT_EQ(Counts(*r.find("s")), scores);
  // Numbers show as numbers, by count and then by key.
  const JsonArray& buckets = r.find("s")->find("buckets")->as_array();
  // Higher counts come first, and equal counts are ordered by the numeric key, so 9 comes before
  // 10 although "10" sorts first as text. The comparison is strict: an integer 7 and a fraction
  // column's 7 left as two buckets with equal counts would fail it.
  for (size_t i = 1; i < buckets.size(); ++i) {
    const uint64_t a = buckets[i - 1].find("doc_count")->as_u64(), b = buckets[i].find("doc_count")->as_u64();
    ASSERT_TRUE(a > b || (a == b && buckets[i - 1].find("key")->as_number() < buckets[i].find("key")->as_number()))
        << r.find("s")->dump();
  }
}

TEST_F(JsonIpAggTest, MetricsOverAJsonPathMatchTheModel) {
  const Json r = Get(R"({"st": {"extended_stats": {"field": "attrs.score", "missing": 2.5}},
                         "vc": {"value_count": {"field": "attrs.score"}},
                         "mn": {"min": {"field": "attrs.score"}},
                         "av": {"avg": {"field": "attrs.score"}},
                         "card": {"cardinality": {"field": "attrs.score", "missing": 7}},
                         "cc": {"cardinality": {"field": "attrs.color"}},
                         "pc": {"percentiles": {"field": "attrs.score", "percents": [50, 90]}}})");
  // `all` backs the metrics without `missing` (value_count, min, avg, percentiles), and
  // with_missing backs the extended stats. Metrics take every value, so repeats within a document
  // are kept here, unlike in the terms checks.
  std::vector<double> all, with_missing;
  std::set<double> distinct;
  std::set<std::string> colors;
  for (const ModelDoc& m : model_) {
    all.insert(all.end(), m.scores.begin(), m.scores.end());
    for (double v : Scores(m, 2.5)) with_missing.push_back(v);
    // The missing value 7 can also be a real score, in which case it must not raise the
    // cardinality; the set takes care of that in the model.
    for (double v : Scores(m, 7.0)) distinct.insert(v);
    colors.insert(m.colors.begin(), m.colors.end());
  }
  // Summed in long double and rounded once at the end, so the model's own rounding stays small
  // next to the few units in the last place that EXPECT_DOUBLE_EQ allows.
  long double sum = 0;
  for (double v : with_missing) sum += v;
  const long double n = static_cast<long double>(with_missing.size());
  const long double mean = sum / n;
  long double m2 = 0;
  for (double v : with_missing) m2 += (v - mean) * (v - mean);
  const Json& st = *r.find("st");
  EXPECT_EQ(st.find("count")->as_u64(), with_missing.size());
  EXPECT_DOUBLE_EQ(st.find("sum")->as_number(), static_cast<double>(sum));
  EXPECT_DOUBLE_EQ(st.find("min")->as_number(), *std::min_element(with_missing.begin(), with_missing.end()));
  EXPECT_DOUBLE_EQ(st.find("variance")->as_number(), static_cast<double>(m2 / n));
  // The sampling deviation divides by n - 1 and the variance above by n. For the values {1, 3} the
  // squared distances add up to 2, so the variance is 1 and the sampling deviation is the square
  // root of 2.
  EXPECT_DOUBLE_EQ(st.find("std_deviation_sampling")->as_number(), static_cast<double>(std::sqrt(m2 / (n - 1))));
  EXPECT_EQ(r.find("vc")->find("value")->as_u64(), all.size());
  EXPECT_DOUBLE_EQ(r.find("mn")->find("value")->as_number(), *std::min_element(all.begin(), all.end()));
  long double plain = 0;
  for (double v : all) plain += v;
  EXPECT_DOUBLE_EQ(r.find("av")->find("value")->as_number(), static_cast<double>(plain / all.size()));
  // Cardinality is compared exactly, not within a tolerance: with at most 200 distinct scores the
  // result has to be the true count.
  EXPECT_EQ(r.find("card")->find("value")->as_u64(), distinct.size());
  EXPECT_EQ(r.find("cc")->find("value")->as_u64(), colors.size());
  std::sort(all.begin(), all.end());
  const JsonObject& pc = r.find("pc")->find("values")->as_object();
  for (const auto& [percent, value] : pc) {
    // Within the sketch's accuracy of a value next to the exact rank.
    const double q = std::stod(percent) / 100.0;
    // The exact rank can fall between two sorted values: with 300 values the 50th percentile has
    // rank 149.5, and an answer anywhere between entries 149 and 150 is accepted.
    const double rank = q * static_cast<double>(all.size() - 1);
    const double lo = all[static_cast<size_t>(std::floor(rank))], hi = all[static_cast<size_t>(std::ceil(rank))];
    // Taking the smaller of both products keeps the bound below lo for negative values too: for
    // -10 they are -9.8 and -10.2. The 1e-9 leaves room when the value is 0, where a relative
    // margin is nothing.
    EXPECT_GE(value.as_number(), std::min(lo * 0.98, lo * 1.02) - 1e-9) << percent;
    EXPECT_LE(value.as_number(), std::max(hi * 0.98, hi * 1.02) + 1e-9) << percent;
  }
}

TEST_F(JsonIpAggTest, HistogramRangeAndNestingOverJsonPathsMatchTheModel) {
  // With min_doc_count 1 the histogram leaves out empty positions, for which the model has no
  // entries either.
  const Json r = Get(R"({"h": {"histogram": {"field": "attrs.score", "interval": 10, "min_doc_count": 1}},
                         "r": {"range": {"field": "attrs.score", "ranges": [{"to": 0}, {"from": 0, "to": 25.5},
                                                                           {"from": 25.5}]}},
                         "c": {"terms": {"field": "attrs.color", "size": 10},
                               "aggs": {"sum": {"sum": {"field": "attrs.score", "missing": 1}},
                                        "ips": {"terms": {"field": "ip", "size": 50}}}}})");
  std::map<std::string, uint64_t> hist, ranges;
  std::map<std::string, long double> sums;
  std::map<std::string, std::map<std::string, uint64_t>> ips;
  for (const ModelDoc& m : model_) {
    // Sets, because a document counts once per bucket however many of its values fall there:
    // scores 11 and 14 add one to position 10, while 11 and 24 add one to each of 10 and 20.
    std::set<double> positions;
    std::set<std::string> in;
    for (double v : m.scores) {
      // Rounds down, not toward zero, so -3 belongs to position -10 and not to 0.
      positions.insert(std::floor(v / 10) * 10);
      // `from` is included and `to` is not: a score of 0 falls in "0-25.5" and 25.5 in "25.5-*".
      in.insert(v < 0 ? "*-0" : v < 25.5 ? "0-25.5" : "25.5-*");
    }
    for (double p : positions) ++hist[Key(p)];
    for (const std::string& k : in) ++ranges[k];
    for (const std::string& c : Distinct(m.colors)) {
      // The document enters a color's bucket once, even if it holds that color twice, but all its
      // scores are then added. One without scores adds 1 to each of its colors.
      for (double v : Scores(m, 1.0)) sums[c] += v;
      for (u128 ip : Distinct(m.ips)) ++ips[c][IpText(ip)];
    }
  }
  EXPECT_EQ(Counts(*r.find("h")), hist);
  std::map<std::string, uint64_t> got_ranges = Counts(*r.find("r"));
  // A range request returns a bucket for each range, even an empty one, while the model only has
  // ranges that were hit, so zero counts are removed first. erase() returns the next iterator,
  // which is why the loop header does not advance.
  for (auto it = got_ranges.begin(); it != got_ranges.end();) it = it->second == 0 ? got_ranges.erase(it) : ++it;
  EXPECT_EQ(got_ranges, ranges);
  for (const Json& b : r.find("c")->find("buckets")->as_array()) {
    const std::string color = b.find("key")->as_string();
    EXPECT_DOUBLE_EQ(b.find("sum")->find("value")->as_number(), static_cast<double>(sums[color])) << color;
    EXPECT_EQ(Counts(*b.find("ips")), ips[color]) << color;
  }
}

TEST_F(JsonIpAggTest, IpColumnsMatchTheModel) {
  const Json r = Get(R"({"t": {"terms": {"field": "ip", "size": 100, "missing": "10.0.0.3", "order": {"_key": "asc"}}},
                         "st": {"stats": {"field": "ip"}},
                         "vc": {"value_count": {"field": "ip", "missing": "0.0.0.0"}},
                         "card": {"cardinality": {"field": "ip", "missing": "10.0.0.3"}},
                         "h": {"histogram": {"field": "ip", "interval": 256, "min_doc_count": 1,
                                               "hard_bounds": {"min": 0, "max": 1e15}}},
                         "r": {"range": {"field": "ip", "ranges": [{"to": 281470849516034},
                                                                  {"from": 281470849516034}]}},
                         "top": {"top_hits": {"size": 1, "docvalue_fields": ["ip", "attrs.*"]}}})");
  // 281470849516034 is 10.0.2.2 (::ffff:10.0.2.2).
  const double split = static_cast<double>(ParseIpAddr("10.0.2.2")->to_u128());
  ASSERT_EQ(split, 281470849516034.0);
  uint64_t below = 0, above = 0;
  std::map<std::string, uint64_t> terms, hist;
  std::set<u128> distinct;
  uint64_t count = 0, with_missing = 0;
  // Starts at the largest 128-bit value, so the first address seen replaces it.
  u128 lo = ~u128{0}, hi = 0;
  const u128 missing = ParseIpAddr("10.0.0.3")->to_u128();
  for (const ModelDoc& m : model_) {
    std::vector<u128> ips = m.ips.empty() ? std::vector<u128>{missing} : Distinct(m.ips);
    for (u128 ip : ips) ++terms[IpText(ip)];
    for (u128 ip : ips) distinct.insert(ip);
    // Counts each stored address, repeats included, for `stats`; with_missing adds one for each
    // document without any, as value_count with `missing` should.
    count += m.ips.size();
    with_missing += m.ips.empty() ? 1 : m.ips.size();
    std::set<double> positions;
    for (u128 ip : m.ips) {
      lo = std::min(lo, ip);
      hi = std::max(hi, ip);
      // IPv4 addresses only: the hard bounds leave out the IPv6 ones.
      if (static_cast<double>(ip) <= 1e15) positions.insert(std::floor(static_cast<double>(ip) / 256) * 256);
    }
    for (double p : positions) ++hist[Key(p)];
    // any_of adds one per document, not per address: two addresses under the split count once, and
    // a document with one on either side counts in both ranges.
    below += std::any_of(m.ips.begin(), m.ips.end(), [&](u128 ip) { return static_cast<double>(ip) < split; });
    above += std::any_of(m.ips.begin(), m.ips.end(), [&](u128 ip) { return static_cast<double>(ip) >= split; });
  }
  const JsonArray& rb = r.find("r")->find("buckets")->as_array();
  EXPECT_EQ(rb.at(0).find("doc_count")->as_u64(), below);
  EXPECT_EQ(rb.at(1).find("doc_count")->as_u64(), above);
  EXPECT_EQ(Counts(*r.find("t")), terms);
  // Keys ascending: IPv4 (mapped) addresses before the 2001:db8:: ones.
  const JsonArray& tb = r.find("t")->find("buckets")->as_array();
  ASSERT_FALSE(tb.empty());
  EXPECT_EQ(tb.front().find("key")->as_string(), "10.0.0.0");
  EXPECT_EQ(tb.back().find("key")->as_string().rfind("2001:db8::", 0), 0u);
  EXPECT_EQ(r.find("st")->find("count")->as_u64(), count);
  EXPECT_DOUBLE_EQ(r.find("st")->find("min")->as_number(), static_cast<double>(lo));
  EXPECT_DOUBLE_EQ(r.find("st")->find("max")->as_number(), static_cast<double>(hi));
  EXPECT_EQ(r.find("vc")->find("value")->as_u64(), with_missing);
  EXPECT_EQ(r.find("card")->find("value")->as_u64(), distinct.size());
  EXPECT_EQ(Counts(*r.find("h")), hist);
  // The checks below need this one hit to hold both an address and a color, so a change to the
  // generator can break them without any change in the aggregation.
  const Json& hit = r.find("top")->find("hits")->as_array().at(0);
  const Json& values = *hit.find("docvalue_fields");
  // An assertion and not an expectation, because the next line dereferences the entry.
  ASSERT_NE(values.find("ip"), nullptr) << values.dump();
  for (const Json& v : values.find("ip")->as_array()) EXPECT_TRUE(ParseIpAddr(v.as_string())) << values.dump();
  // JSON paths show with dots, as they are written.
  for (const auto& [name, v] : values.as_object()) {
    EXPECT_EQ(name.find('\x01'), std::string::npos) << values.dump();
  }
  EXPECT_NE(values.find("attrs.color"), nullptr) << values.dump();
}

TEST_F(JsonIpAggTest, APathHoldingTextsAndNumbersMatchesTheModel) {
  const Json r = Get(R"({"t": {"terms": {"field": "attrs.mix", "size": 100, "missing": "none"}},
                         "c": {"cardinality": {"field": "attrs.mix"}},
                         "s": {"stats": {"field": "attrs.mix", "missing": 100}},
                         "h": {"histogram": {"field": "attrs.mix", "interval": 1}}})");
  std::map<std::string, uint64_t> terms, hist;
  std::set<std::string> distinct;
  uint64_t count = 0;
  long double sum = 0;
  for (const ModelDoc& m : model_) {
    // The terms aggregation sees both kinds of value, so `missing` applies only to a document with
    // neither; the numeric aggregations below use a different rule.
    if (m.mix_texts.empty() && m.mix_numbers.empty()) ++terms["none"];
    // Texts and numbers go into one set, so the expected cardinality covers both kinds together.
    for (const std::string& t : Distinct(m.mix_texts)) ++terms[t], distinct.insert(t);
    for (double v : Distinct(m.mix_numbers)) ++terms[Key(v)], distinct.insert(Key(v));
    // The numeric types read the numbers; a document with only a text has
    // no number, so `missing` stands in.
    for (double v : Scores(ModelDoc{m.mix_numbers, {}, {}, {}, {}, false}, 100.0)) ++count, sum += v;
    std::set<double> positions;
    // Only numbers have a position, and no `missing` was given to the histogram: 2.5 goes to
    // position 2, and a document with only a text adds nothing.
    for (double v : m.mix_numbers) positions.insert(std::floor(v));
    for (double p : positions) ++hist[Key(p)];
  }
  EXPECT_EQ(Counts(*r.find("t")), terms);
  EXPECT_EQ(r.find("c")->find("value")->as_u64(), distinct.size());
  EXPECT_EQ(r.find("s")->find("count")->as_u64(), count);
  EXPECT_DOUBLE_EQ(r.find("s")->find("sum")->as_number(), static_cast<double>(sum));
  EXPECT_EQ(Counts(*r.find("h")), hist);
  // On a JSON path a numeric `missing` is a number key in every segment,
  // whatever columns the path has there.
  const Json n = Get(R"({"t": {"terms": {"field": "attrs.mix", "size": 100, "missing": 4}}})");
  std::map<std::string, uint64_t> with_number;
  for (const ModelDoc& m : model_) {
    std::set<std::string> keys;
    for (const std::string& t : m.mix_texts) keys.insert(t);
    for (double v : m.mix_numbers) keys.insert(Key(v));
    // Must equal Key(4.0), so that documents without a value share the bucket of those that really
    // hold 4.
    if (keys.empty()) keys.insert("4");
    for (const std::string& k : keys) ++with_number[k];
  }
  EXPECT_EQ(Counts(*n.find("t")), with_number);
}

TEST_F(JsonIpAggTest, MinDocCountZeroAddsTheValuesNoMatchedDocumentHolds) {
  // Matches only documents with an even position in their batch, which leaves some stored values
  // without a matching document.
  const TermQuery even(Term::FromFieldText(part_, "even"), RecordOption::kBasic);
  const Json r = Get(R"({"c": {"terms": {"field": "attrs.color", "size": 100, "min_doc_count": 0}},
                         "i": {"terms": {"field": "ip", "size": 100, "min_doc_count": 0}},
                         "s": {"terms": {"field": "attrs.score", "size": 1000, "min_doc_count": 0}}})",
                     even);
  std::map<std::string, uint64_t> colors, ips, scores;
  for (const ModelDoc& m : model_) {
    // Adding 0 still creates the map entry, so a value held only by odd documents is expected as a
    // bucket with count 0.
    const uint64_t one = m.even ? 1 : 0;
    for (const std::string& c : Distinct(m.colors)) colors[c] += one;
    for (u128 ip : Distinct(m.ips)) ips[IpText(ip)] += one;
    for (double v : Distinct(m.scores)) scores[Key(v)] += one;
  }
  EXPECT_EQ(Counts(*r.find("c")), colors);
  EXPECT_EQ(Counts(*r.find("i")), ips);
  EXPECT_EQ(Counts(*r.find("s")), scores);
  // With the default min_doc_count the empty buckets stay out.
  const Json d = Get(R"({"s": {"terms": {"field": "attrs.score", "size": 1000}}})", even);
  // Same query and field as above, so any bucket with count 0 here would come from the default
  // min_doc_count.
  for (const auto& [key, n] : Counts(*d.find("s"))) EXPECT_GT(n, 0u) << key;
}

TEST_F(JsonIpAggTest, FieldErrorsNameTheField) {
  struct Case {
    const char* request;
    const char* error;
  };
  // The cases cover fields without columns, an unknown name, a subpath of a field that is not
  // JSON, and `missing` values that are no address. The whole message is compared, so any
  // rewording must be made here too.
  const Case cases[] = {
      {R"({"a": {"terms": {"field": "body"}}})", "InvalidRequest: Field body is not configured as fast field"},
      {R"({"a": {"avg": {"field": "part"}}})", "InvalidRequest: Field part is not configured as fast field"},
      {R"({"a": {"avg": {"field": "nope"}}})", "InvalidRequest: field nope not found"},
      {R"({"a": {"avg": {"field": "part.x"}}})", "InvalidRequest: field part.x not found"},
      {R"({"a": {"terms": {"field": "ip", "missing": 3}}})",
       "InvalidRequest: Missing value 3 for field ip is not supported for column type IpAddr"},
      {R"({"a": {"terms": {"field": "ip", "missing": "not an address"}}})",
       "InvalidRequest: Missing value \"not an address\" for field ip is not supported for column type IpAddr"},
  };
  for (const Case& c : cases) {
    auto r = Run(c.request);
    // The error is only read once the result is known to be a failure.
    ASSERT_FALSE(r.ok()) << c.request;
    EXPECT_EQ(r.error().message(), c.error) << c.request;
  }
}

// A numeric missing key on a segment without the column shows in the
// column's type: a date key (with its text), not a float.
TEST(MissingKeyTest, ASegmentWithoutTheColumnTakesTheFieldsType) {
  SchemaBuilder b;
  DateOptions date;
  date.fast = true;
  const Field when = b.add_date_field("when", date).value();
  const Field flag = b.add_bool_field("flag", NumericOptions{false, false, true, false, false}).value();
  const Field n = b.add_u64_field("n", NumericOptions{false, false, true, false, false}).value();
  TextOptions body;
  body.indexing = TextFieldIndexing{RecordOption::kBasic, false, "default"};
  const Field text = b.add_text_field("body", body).value();
  Index index = Index::CreateInRam(b.build()).value();
  {
    auto writer = IndexWriter::Create(index, IndexWriterOptions{15'000'000, 1, 1}).value();
    Document d;
    // 1000 seconds are 1,000,000 milliseconds, the `missing` given for this field below. The flag
    // and number likewise match their `missing`, so real and missing keys should meet in one
    // bucket.
    ASSERT_OK(d.add_date(when, DateTime::FromTimestampSecs(1000)));
    ASSERT_OK(d.add_bool(flag, true));
    ASSERT_OK(d.add_u64(n, 5));
    ASSERT_TRUE(writer->add_document(std::move(d)).ok());
    // Closes the first segment, the only one with the three columns.
    ASSERT_TRUE(writer->commit().ok());
    for (int i = 0; i < 2; ++i) {
      Document e;  // no fast value: this segment has none of the columns
      ASSERT_OK(e.add_text(text, "x"));
      ASSERT_TRUE(writer->add_document(std::move(e)).ok());
    }
    ASSERT_TRUE(writer->commit().ok());
    ASSERT_TRUE(writer->wait_merging_threads().ok());
  }
  auto reader = IndexReader::Create(index, {ReloadPolicy::kManual}).value();
  auto searcher = reader->searcher();
  // The test means nothing if the two commits were merged, since every column would then exist in
  // the single segment.
  ASSERT_EQ(searcher->num_segments(), 2u);
  // Each `missing` equals the value stored in the first document, so 1 real + 2 missing documents
  // must give one bucket of 3. A key of another type would show up as a second bucket.
  ASSERT_OK_AND_ASSIGN(Aggregations req, ParseAggregations(R"({
      "w": {"terms": {"field": "when", "missing": 1000000}},
      "f": {"terms": {"field": "flag", "missing": 1}},
      "n": {"terms": {"field": "n", "missing": 5}}})"));
  ASSERT_OK_AND_ASSIGN(Json r, RunAggregation(*searcher, AllQuery(), req));
  // Comparing the JSON text also pins down key_as_string, which a plain float key would not have.
  EXPECT_EQ(r.find("w")->find("buckets")->dump(),
            R"([{"key":1000000,"key_as_string":"1970-01-01T00:16:40Z","doc_count":3}])");
  EXPECT_EQ(r.find("f")->find("buckets")->dump(), R"([{"key":1,"key_as_string":"true","doc_count":3}])");
  EXPECT_EQ(r.find("n")->find("buckets")->dump(), R"([{"key":5,"doc_count":3}])");
}

}  // namespace
}  // namespace quarnel::aggregation
