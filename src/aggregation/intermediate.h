// Intermediate aggregation results: a tree mirroring the request, filled per
// segment, merged across segments (Merge), and finally turned into the
// result JSON (ToResultJson). Results of one request are always merged with
// results of the same request; a shape mismatch is an internal error.
#pragma once

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "aggregation/agg_req.h"
#include "aggregation/ddsketch.h"
#include "aggregation/hyperloglog.h"
#include "aggregation/limits.h"
#include "common/json.h"
#include "query/segment_view.h"

namespace quarnel::aggregation {

struct IntermediateAgg;
// One result per aggregation of the request level, in request order.
using IntermediateAggs = std::vector<IntermediateAgg>;

// A terms key: the value in its column's kind, as an order-preserving u64
// (numbers, booleans, dates in nanoseconds) or as text.
struct TermKey {
  enum class Kind : uint8_t { kI64, kU64, kF64, kBool, kDate, kStr };
  Kind kind = Kind::kStr;
  uint64_t raw = 0;
  std::string str;
  auto operator<=>(const TermKey&) const = default;
};

struct Stats {
  uint64_t count = 0;
  double sum = 0, sum_c = 0;  // compensated (Kahan) sum and its correction
  double sq = 0, sq_c = 0;    // the same for the sum of squares
  __int128 int_sum = 0;        // integer values added exactly (add_int)
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();

  void add(double v) {
    ++count;
    Kahan(sum, sum_c, v);
    Kahan(sq, sq_c, v * v);
    if (v < min) min = v;
    if (v > max) max = v;
  }
  // As add, without the sum of squares (which only extended stats show).
  void add_basic(double v) {
    ++count;
    Kahan(sum, sum_c, v);
    if (v < min) min = v;
    if (v > max) max = v;
  }
  // As add_basic for an integer value: summed exactly.
  template <typename I>
  void add_int(I v) {
    ++count;
    int_sum += v;
    const double d = static_cast<double>(v);
    if (d < min) min = d;
    if (d > max) max = d;
  }
  void merge(const Stats& o);
  double total() const { return static_cast<double>(int_sum) + (sum + sum_c); }
  double total_sq() const { return sq + sq_c; }

 private:
  static void Kahan(double& s, double& c, double v) {
    // Neumaier's variant: exact for sums of integers below 2^53.
    const double t = s + v;
    if (std::abs(s) >= std::abs(v)) {
      c += (s - t) + v;
    } else {
      c += (v - t) + s;
    }
    s = t;
  }
};

struct Bucket {
  uint64_t doc_count = 0;
  IntermediateAggs sub;
};

struct TermsResult {
  std::map<TermKey, Bucket> buckets;
  uint64_t sum_other = 0;        // documents of buckets cut in segments
  uint64_t error = 0;            // upper bound of a cut bucket's count, summed
  bool error_unknown = false;    // cut by an order that gives no bound
};

struct HistogramResult {
  std::map<int64_t, Bucket> buckets;  // by bucket position
};

struct RangeResult {
  std::vector<Bucket> buckets;  // one per range, in sorted order
  bool date = false;            // over a date column (bounds in milliseconds)
};

struct TopHit {
  std::vector<uint64_t> keys;  // order-preserving, larger first
  DocAddress address;
  Json sort;       // the sort values as shown
  Json docvalues;  // docvalue_fields as shown
};

struct TopHitsResult {
  std::vector<TopHit> hits;
};

struct IntermediateAgg {
  std::variant<Stats, DDSketch, HyperLogLog, TermsResult, HistogramResult, RangeResult, TopHitsResult> value;
};

// Empty results for every aggregation of `req` (a bucket without documents).
IntermediateAggs EmptyResults(const Aggregations& req);

// Merges `from` into `into`; both are results of `req`.
Status Merge(IntermediateAggs& into, IntermediateAggs&& from, const Aggregations& req);

// Better-first order of top hits: larger keys first, then smaller address.
bool TopHitBetter(const TopHit& a, const TopHit& b);

// The final result object. Buckets returned (empty ones filled by
// histograms included) count against `limits`' bucket limit before any is
// built.
Result<Json> ToResultJson(const IntermediateAggs& results, const Aggregations& req, const AggregationLimits& limits);

}  // namespace quarnel::aggregation
