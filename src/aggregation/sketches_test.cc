/*
 * Feeds known inputs to two mergeable sketches and compares their answers with exact ones:
 * distinct counts from HyperLogLog, quantiles from DDSketch. Accuracy tests allow a relative
 * error, while merge tests build a third sketch from all the input and require the merged one to
 * agree with it. Size checks pin memory use along with the results. Inputs are generated from
 * counters or a fixed seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "aggregation/ddsketch.h"
#include "aggregation/hyperloglog.h"

namespace quarnel::aggregation {
namespace {

TEST(HyperLogLog, SmallSetsAreExactWhileSparse) {
  HyperLogLog h;
  EXPECT_EQ(h.estimate(), 0u);
  // Rounds two and three repeat the same 1000 hashes, so a sparse form that stored duplicates
  // would report more than 1000.
  for (int round = 0; round < 3; ++round) {
    for (uint64_t i = 0; i < 1000; ++i) h.add_hash(HashU64(i));
  }
  EXPECT_FALSE(h.is_dense());
  EXPECT_EQ(h.estimate(), 1000u);
  EXPECT_LT(h.memory_bytes(), HyperLogLog::kRegisters);
}

TEST(HyperLogLog, EstimatesStayWithinFourStandardErrorsAcrossTheRanges) {
  // 0.81 % standard error at precision 14; the linear-counting and
  // bias-corrected ranges and the raw range are all crossed.
  for (uint64_t n : {3000ull, 12000ull, 30000ull, 60000ull, 100000ull, 1000000ull}) {
    HyperLogLog h;
    for (uint64_t i = 0; i < n; ++i) h.add_hash(HashU64(i * 7919 + n));
    const double err = std::abs(static_cast<double>(h.estimate()) - static_cast<double>(n)) / n;
    EXPECT_LT(err, 4 * 0.0081) << n;
    // Only n = 3000 may still be sparse; every larger size must have converted.
    EXPECT_TRUE(h.is_dense() || n < 5000) << n;
  }
}

TEST(HyperLogLog, MergeEqualsTheSketchOfTheUnion) {
  // Sparse into sparse, sparse into dense, dense into sparse, dense into dense.
  for (auto [na, nb] : {std::pair{500, 700}, {500, 90000}, {90000, 500}, {40000, 50000}}) {
    HyperLogLog a, b, all;
    for (int i = 0; i < na; ++i) {
      a.add_hash(HashU64(i));
      all.add_hash(HashU64(i));
    }
    for (int i = 0; i < nb; ++i) {
      // For (500, 700), b holds 250..949 and the union is 950 values. For (90000, 500), b holds
      // 45000..45499, all already in a, so the merge must change nothing.
      b.add_hash(HashU64(i + na / 2));  // overlaps a by half
      all.add_hash(HashU64(i + na / 2));
    }
    a.merge(b);
    EXPECT_EQ(a.estimate(), all.estimate()) << na << " " << nb;
  }
}

TEST(HyperLogLog, BytesHashDistinguishesLengthsAndContent) {
  // The empty string and the runs of one and two zero bytes differ only in length, which a hash
  // padding with zeros would miss.
  std::vector<std::string> words = {"", "a", "b", "ab", "ba", std::string(1, '\0'), std::string(2, '\0'),
                                    "abcdefgh", "abcdefghi", "abcdefgi"};
  std::vector<uint64_t> hashes;
  for (const auto& w : words) hashes.push_back(HashBytes(w));
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(std::unique(hashes.begin(), hashes.end()), hashes.end());
  HyperLogLog h;
  for (int i = 0; i < 20000; ++i) h.add_hash(HashBytes("term" + std::to_string(i)));
  EXPECT_NEAR(static_cast<double>(h.estimate()), 20000.0, 20000 * 4 * 0.0081);
}

double ExactQuantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  // The rank rounds down: 20000 values at q = 0.5 give 9999.5, hence index 9999. An empty vector
  // would wrap size() - 1.
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

TEST(DDSketch, QuantilesAreWithinOnePercentOfTheValue) {
  std::mt19937_64 rng(7);
  std::lognormal_distribution<double> lognormal(3.0, 2.0);
  std::uniform_real_distribution<double> signed_uniform(-1000.0, 1000.0);
  for (int dist = 0; dist < 2; ++dist) {
    std::vector<double> values;
    DDSketch s;
    for (int i = 0; i < 20000; ++i) {
      const double v = dist == 0 ? lognormal(rng) : std::round(signed_uniform(rng));
      values.push_back(v);
      s.add(v);
    }
    for (double q : {0.0, 0.01, 0.25, 0.5, 0.75, 0.95, 0.99, 1.0}) {
      const double exact = ExactQuantile(values, q);
      const double got = *s.quantile(q);
      // The absolute slack matters when the exact quantile is 0, where the relative bound allows
      // nothing.
      EXPECT_LE(std::abs(got - exact), 0.01 * std::abs(exact) + 1e-9) << dist << " q " << q;
    }
  }
}

TEST(DDSketch, MergeMatchesOneSketchAndEmptyHasNoQuantile) {
  DDSketch a, b, all;
  EXPECT_FALSE(a.quantile(0.5).has_value());
  // Multiples of 3 go to b, so a gets 667 values and b 333.
  for (int i = 1; i <= 1000; ++i) {
    (i % 3 ? a : b).add(i * 1.5);
    all.add(i * 1.5);
  }
  a.merge(b);
  a.merge(DDSketch());
  EXPECT_EQ(a.count(), 1000u);
  for (double q : {0.0, 0.1, 0.5, 0.9, 1.0}) EXPECT_DOUBLE_EQ(*a.quantile(q), *all.quantile(q));
}

TEST(DDSketch, WideSpreadsStayBounded) {
  DDSketch s;
  for (int e = -300; e <= 300; ++e) s.add(std::pow(10.0, e));
  s.add(std::numeric_limits<double>::infinity());
  s.add(0.0);
  EXPECT_LT(s.memory_bytes(), 40000u);
  // Of the 603 values, rank 0.99 * 602 rounds down to 595, which is 1e294 and lies below the
  // infinity. Low quantiles are left unchecked.
  const double top = *s.quantile(0.99);
  EXPECT_GT(top, 1e290);
}

}  // namespace
}  // namespace quarnel::aggregation
