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
// (numbers, booleans, dates in nanoseconds), as text, or as the 16 bytes of
// an IP address in network order.
//
// Numbers are held in one canonical form whatever column they come from
// (a JSON path may be an I64 column in one segment and F64 in another): an
// integer that fits i64 is kI64, a larger one kU64, anything else kF64. So
// equal numbers are equal keys, and numbers order by value across kinds.
struct TermKey {
  enum class Kind : uint8_t { kI64, kU64, kF64, kBool, kDate, kStr, kIp };
  Kind kind = Kind::kStr;
  uint64_t raw = 0;
  std::string str;

  static TermKey I64(int64_t v);
  static TermKey U64(uint64_t v);
  static TermKey F64(double v);
  static TermKey Ip(unsigned __int128 v);
  // The canonical (kind, raw) of a double, as F64 builds it.
  static void CanonicalF64(double v, Kind& kind, uint64_t& raw);
  bool is_number() const { return kind == Kind::kI64 || kind == Kind::kU64 || kind == Kind::kF64; }
  // The key's hash for cardinality (equal keys hash alike); HashParts is
  // the hash of a key that is not text (kind and raw).
  uint64_t hash() const;
  static uint64_t HashParts(Kind kind, uint64_t raw);

  std::weak_ordering operator<=>(const TermKey& o) const;
  bool operator==(const TermKey& o) const { return kind == o.kind && raw == o.raw && str == o.str; }
};

// The stats family's state. The sum is exact for integers (128 bits) and
// error-compensated for other values; values too large for a double sum to
// stay in range are summed apart in long double, so a sum beyond the double
// range is still known (and its average right). Extended stats keep the
// mean and the sum of squared deviations by Welford's method in long double:
// numerically stable, and no square of a double passes its range. Every
// member merges across segments (Chan's formula for the deviations).
struct Stats {
  uint64_t count = 0;
  double sum = 0, sum_c = 0;  // compensated (Neumaier) sum and its correction
  long double big = 0;        // values of magnitude kBig or more
  __int128 int_sum = 0;        // integer values added exactly (add_int)
  long double mean = 0, m2 = 0;  // extended stats: Welford's running mean and squared deviations
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();

  // 2^960: below it, 2^64 values cannot take the double sum out of range.
  static constexpr double kBig = 0x1p960;

  void add(double v) {
    add_basic(v);
    const long double d = static_cast<long double>(v) - mean;
    mean += d / static_cast<long double>(count);
    m2 += d * (static_cast<long double>(v) - mean);
  }
  // As add for each of `n` values: their mean and deviations are taken in
  // two passes, then joined with Chan's formula (one division per block).
  void add_block(const double* v, size_t n);
  // As add, without the squared deviations (which only extended stats show).
  void add_basic(double v) {
    ++count;
    if (std::abs(v) >= kBig) {
      big += v;
    } else {
      Kahan(sum, sum_c, v);
    }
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
  // The sum, beyond the double range when the values take it there.
  long double total() const {
    return static_cast<long double>(int_sum) + static_cast<long double>(sum) + static_cast<long double>(sum_c) + big;
  }
  double avg() const { return static_cast<double>(total() / static_cast<long double>(count)); }
  // Extended stats (values added with add): the sum of squares and the
  // population variance, beyond the double range when they truly are.
  long double total_sq() const { return m2 + static_cast<long double>(count) * mean * mean; }
  long double variance() const { return count == 0 ? 0 : m2 / static_cast<long double>(count); }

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
