/*
 * Holds partial aggregation results, merges them and turns the merged tree into the response JSON.
 * EmptyResults builds a tree shaped like the request, Merge folds one such tree into another, and
 * ToResultJson walks the final one through Finalizer. Results and requests are parallel lists:
 * entry i of a level belongs to request i, and a differing length or type is reported as an
 * internal error. Bucket results hold nested lists for their sub-aggregations, so merging and
 * output both recurse. Sorting, cutting to size and gap filling wait for the output step, because
 * they need the totals of all parts.
 */
#include "aggregation/intermediate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "schema/datetime.h"
#include "schema/ip_addr.h"
#include "schema/sortable.h"

namespace quarnel::aggregation {

// The order-preserving form lets two keys of this kind compare by `raw` alone, without decoding.
TermKey TermKey::I64(int64_t v) {
  TermKey k;
  k.kind = Kind::kI64;
  k.raw = I64ToSortable(v);
  return k;
}

// Values that fit an int64 become kI64 keys, so the same number read from a signed and an unsigned
// column is one term. 5 gives kI64, while 2^63 does not fit and stays kU64.
TermKey TermKey::U64(uint64_t v) {
  if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return I64(static_cast<int64_t>(v));
  TermKey k;
  k.kind = Kind::kU64;
  k.raw = v;
  return k;
}

// Picks the one kind a number may have, so that equal numbers give equal keys whatever the column
// type. 3.0 becomes kI64 3, 1e19 becomes kU64, and 2.5 and 1e20 stay kF64. NaN fails the trunc
// test and infinities fail both range tests, so they stay kF64 too. -0.0 is cast to integer 0 and
// joins the key of 0.
void TermKey::CanonicalF64(double v, Kind& kind, uint64_t& raw) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::trunc(v) == v) {
    // The upper bound is exclusive because 2^63 itself does not fit an int64, and casting it would
    // be undefined behaviour. The same holds for 2^64 in the unsigned case below.
    if (v >= -kTwo63 && v < kTwo63) {
      kind = Kind::kI64;
      raw = I64ToSortable(static_cast<int64_t>(v));
      return;
    }
    if (v >= 0 && v < 2 * kTwo63) {
      kind = Kind::kU64;
      raw = static_cast<uint64_t>(v);
      return;
    }
  }
  kind = Kind::kF64;
  raw = F64ToSortable(v);
}

TermKey TermKey::F64(double v) {
  TermKey k;
  CanonicalF64(v, k.kind, k.raw);
  return k;
}

TermKey TermKey::Ip(unsigned __int128 v) {
  TermKey k;
  k.kind = Kind::kIp;
  k.str.resize(16);
  // Fills from the last byte, lowest bits first, so the bytes end up big-endian. Comparing `str`
  // then orders addresses numerically: 1 is fifteen zero bytes followed by a 1.
  for (int i = 15; i >= 0; --i) {
    k.str[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint8_t>(v));
    v >>= 8;
  }
  return k;
}

uint64_t TermKey::hash() const {
  if (kind == Kind::kStr) return HashBytes(str);
  // The constant keeps an address apart from a text term that happens to have the same 16 bytes.
  if (kind == Kind::kIp) return HashBytes(str) ^ 0x6a09e667f3bcc908ull;
  return HashParts(kind, raw);
}

// Works on the bare parts, so the outputs of CanonicalF64 can be hashed without building a key,
// and the result agrees with hash() for number keys. The kind is mixed in because different kinds
// may share a `raw` value.
uint64_t TermKey::HashParts(Kind kind, uint64_t raw) {
  return HashU64(raw ^ (static_cast<uint64_t>(kind) * 0x9e3779b97f4a7c15ull));
}

namespace {

// A canonical number as a long double: exact for every i64, u64 and f64.
long double NumberValue(const TermKey& k) {
  switch (k.kind) {
    case TermKey::Kind::kI64: return static_cast<long double>(SortableToI64(k.raw));
    case TermKey::Kind::kU64: return static_cast<long double>(k.raw);
    // Everything that is not kI64 or kU64 is decoded as a double, so callers must pass number keys
    // only.
    default: return static_cast<long double>(SortableToF64(k.raw));
  }
}

}  // namespace

// Numbers compare by value across kinds, so kF64 2.5 sorts before kI64 3. Other pairs compare by
// kind, then by `raw`, then by `str`. The maps of term buckets and the key order of the output
// rest on this, so it must stay consistent with the canonical forms.
std::weak_ordering TermKey::operator<=>(const TermKey& o) const {
  if (is_number() && o.is_number()) {
    if (kind == o.kind) {
      // Order-preserving u64 forms order as their values (NaN last).
      return raw <=> o.raw;
    }
    // Across kinds the `raw` encodings differ and cannot be compared, so both sides are decoded
    // first.
    const long double a = NumberValue(*this), b = NumberValue(o);
    // Only an F64 key can be NaN.
    // NaNs sit at the ends by their sign, as in the order-preserving form.
    if (std::isnan(a)) return std::signbit(a) ? std::weak_ordering::less : std::weak_ordering::greater;
    if (std::isnan(b)) return std::signbit(b) ? std::weak_ordering::greater : std::weak_ordering::less;
    if (a < b) return std::weak_ordering::less;
    if (a > b) return std::weak_ordering::greater;
    return kind <=> o.kind;  // not reached for canonical keys
  }
  if (auto c = kind <=> o.kind; c != 0) return c;
  if (auto c = raw <=> o.raw; c != 0) return c;
  return str <=> o.str;
}

// Adds n values in one go, with the same meaning as merging a small Stats made from them. The
// first pass gathers sum, extremes and largest magnitude, the second the squared deviations from
// the block's own mean, and the end combines these with the running mean and m2. `int_sum` is not
// touched here.
void Stats::add_block(const double* v, size_t n) {
  if (n == 0) return;
  // The running members in locals: stores to them through `this` could
  // alias `v`, which would keep every addition waiting on memory.
  double s = sum, c = sum_c, lo = min, hi = max;
  long double huge = big;
  // Four partial sums each: independent chains of additions.
  double part[4] = {0, 0, 0, 0}, largest = 0;
  for (size_t i = 0; i < n; ++i) {
    const double x = v[i];
    // Huge values go to the long double `big`, so that the compensated double sum cannot overflow.
    // A NaN fails the test and goes through Kahan, which makes the sum NaN.
    if (std::abs(x) >= kBig) {
      huge += x;
    } else {
      Kahan(s, c, x);
    }
    // The running value is the first argument on purpose: std::min and std::max return it when the
    // comparison with a NaN is false.
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    // Value i goes to chain i mod 4, so values 0, 4, 8 share part[0]. These sums only give the
    // block's mean; the reported sum comes from `s`, `c` and `huge`.
    part[i & 3] += x;
    largest = std::max(largest, std::abs(x));
  }
  count += n;
  sum = s;
  sum_c = c;
  big = huge;
  // min/max as add_basic keeps them (a NaN changes neither).
  if (lo < min) min = lo;
  if (hi > max) max = hi;
  long double block_mean, block_m2;
  // Below 2^500 a deviation is below 2^501 and its square below 2^1002, which leaves room under
  // the double limit of about 2^1024 for summing a block.
  if (largest < 0x1p500) {
    // In doubles, with the corrected two-pass formula: the squares of
    // deviations of such values stay far inside the range.
    const double mean_d = ((part[0] + part[1]) + (part[2] + part[3])) / static_cast<double>(n);
    double dev[4] = {0, 0, 0, 0}, dev_sq[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
      const double d = v[i] - mean_d;
      dev[i & 3] += d;
      dev_sq[i & 3] += d * d;
    }
    const double dev_total = (dev[0] + dev[1]) + (dev[2] + dev[3]);
    const double sq_total = (dev_sq[0] + dev_sq[1]) + (dev_sq[2] + dev_sq[3]);
    block_mean = mean_d;
    // With an exact mean the deviations would add up to 0; subtracting dev_total^2 / n removes the
    // error of the rounded mean. The values 1, 2, 3, 4 have mean 2.5, dev_total 0 and squares
    // adding to 5. The max keeps rounding from producing a negative result, whose square root
    // would be NaN.
    block_m2 = std::max(0.0, sq_total - dev_total * dev_total / static_cast<double>(n));
  } else {
    // Magnitudes from 2^500 up could overflow when squared as doubles, so both passes are repeated
    // in long double.
    long double sum_l = 0;
    for (size_t i = 0; i < n; ++i) sum_l += v[i];
    block_mean = sum_l / static_cast<long double>(n);
    block_m2 = 0;
    for (size_t i = 0; i < n; ++i) {
      const long double d = v[i] - block_mean;
      block_m2 += d * d;
    }
  }
  // count already includes the block.
  const long double n_b = static_cast<long double>(n);
  const long double n_a = static_cast<long double>(count - n);
  // Combines the two groups by size. Two values with mean 2 and a block holding just 5 give delta
  // 3, mean 2 + 3 * 1/3 = 3 and an m2 increase of 9 * 2/3 * 1 = 6, which matches 2, 2, 5 around 3.
  // For a first block n_a is 0, so the mean becomes the block's and the spread term vanishes.
  const long double delta = block_mean - mean;
  mean += delta * (n_b / (n_a + n_b));
  m2 += block_m2 + delta * delta * (n_a / (n_a + n_b)) * n_b;
}

// Folds another part in as if its values had been added here. `count` must be raised only after
// the means are combined, since the weights need the old count.
void Stats::merge(const Stats& o) {
  if (o.count == 0) return;
  if (count > 0) {
    // Chan et al.: the deviations of the two parts plus the spread of their means.
    const long double n_a = static_cast<long double>(count), n_b = static_cast<long double>(o.count);
    const long double n = n_a + n_b;
    const long double delta = o.mean - mean;
    mean += delta * (n_b / n);
    m2 += o.m2 + delta * delta * (n_a / n) * n_b;
  } else {
    mean = o.mean;
    m2 = o.m2;
  }
  count += o.count;
  int_sum += o.int_sum;
  big += o.big;
  // Each part's compensated sum is below the double range (its values are
  // below kBig), so adding them compensated keeps the sum's accuracy.
  Kahan(sum, sum_c, o.sum);
  // The value of a compensated pair is spread over both members, so the other part's `sum_c` has
  // to be added as well or its small remainder would be lost.
  Kahan(sum, sum_c, o.sum_c);
  min = std::min(min, o.min);
  max = std::max(max, o.max);
}

// Gives the result of a search that matched nothing, with the variant alternative each request
// expects. Merge and Finalizer check for exactly these alternatives, so a new aggregation type
// needs its case here too.
IntermediateAggs EmptyResults(const Aggregations& req) {
  IntermediateAggs out;
  out.reserve(req.size());
  for (const Aggregation& a : req) {
    IntermediateAgg r;
    if (const auto* m = std::get_if<MetricRequest>(&a.params)) {
      if (m->kind == MetricKind::kPercentiles) {
        r.value = DDSketch();
      } else if (m->kind == MetricKind::kCardinality) {
        r.value = HyperLogLog();
      } else {
        r.value = Stats();
      }
    } else if (std::holds_alternative<TermsRequest>(a.params)) {
      r.value = TermsResult();
    } else if (std::holds_alternative<HistogramRequest>(a.params)) {
      r.value = HistogramResult();
    } else if (const auto* rr = std::get_if<RangeRequest>(&a.params)) {
      RangeResult range;
      // The request fixes the number of range buckets, so they exist from the start, each with its
      // own empty sub-results. Terms and histogram buckets appear only when a document falls into
      // them.
      range.buckets.resize(rr->ranges.size());
      for (Bucket& b : range.buckets) b.sub = EmptyResults(a.sub);
      r.value = std::move(range);
    } else {
      r.value = TopHitsResult();
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Larger keys win, whatever the requested direction, so the direction must already be part of
// `keys`. Equal keys fall back to the smaller document address, which makes the choice independent
// of the order in which parts are merged.
bool TopHitBetter(const TopHit& a, const TopHit& b) {
  if (a.keys != b.keys) return a.keys > b.keys;
  return a.address < b.address;
}

namespace {

Error Mismatch() { return AggInternalError("aggregation result type mismatch (mixed metric and buckets)"); }

// Adds one bucket to another with the same key. Either side may lack sub-results although the
// request has some; a missing target is filled with empty ones first, because Merge rejects lists
// of different length.
Status MergeBucket(Bucket& into, Bucket&& from, const Aggregations& sub) {
  into.doc_count += from.doc_count;
  if (into.sub.empty() && !sub.empty()) into.sub = EmptyResults(sub);
  if (from.sub.empty()) return OkStatus();
  return Merge(into.sub, std::move(from.sub), sub);
}

// A key known only to `from` moves over with its whole bucket, which spares merging into an empty
// one. Shared keys are merged in place. `from` is left with moved-out buckets.
template <typename K>
Status MergeMap(std::map<K, Bucket>& into, std::map<K, Bucket>&& from, const Aggregations& sub) {
  for (auto& [k, b] : from) {
    auto it = into.find(k);
    if (it == into.end()) {
      into.emplace(k, std::move(b));
    } else {
      RETURN_IF_ERROR(MergeBucket(it->second, std::move(b), sub));
    }
  }
  return OkStatus();
}

}  // namespace

// Folds `from` into `into`, level by level. Both must come from the same request. An error returns
// at once, so `into` may then hold some merged entries and must not be used as a result.
Status Merge(IntermediateAggs& into, IntermediateAggs&& from, const Aggregations& req) {
  if (into.size() != req.size() || from.size() != req.size()) return Mismatch();
  for (size_t i = 0; i < req.size(); ++i) {
    auto& a = into[i].value;
    auto& b = from[i].value;
    // Once the alternatives agree, the std::get calls on `b` below cannot throw.
    if (a.index() != b.index()) return Mismatch();
    if (auto* s = std::get_if<Stats>(&a)) {
      s->merge(std::get<Stats>(b));
    } else if (auto* d = std::get_if<DDSketch>(&a)) {
      d->merge(std::get<DDSketch>(b));
    } else if (auto* h = std::get_if<HyperLogLog>(&a)) {
      h->merge(std::get<HyperLogLog>(b));
    } else if (auto* t = std::get_if<TermsResult>(&a)) {
      auto& o = std::get<TermsResult>(b);
      t->sum_other += o.sum_other;
      // Each part may have missed up to its own error in documents for a term, so the bounds add
      // up: 3 and 4 give 7. One part with an unknown error makes the whole unknown.
      t->error += o.error;
      t->error_unknown |= o.error_unknown;
      RETURN_IF_ERROR(MergeMap(t->buckets, std::move(o.buckets), req[i].sub));
    } else if (auto* hist = std::get_if<HistogramResult>(&a)) {
      RETURN_IF_ERROR(MergeMap(hist->buckets, std::move(std::get<HistogramResult>(b).buckets), req[i].sub));
    } else if (auto* r = std::get_if<RangeResult>(&a)) {
      auto& o = std::get<RangeResult>(b);
      if (o.buckets.size() != r->buckets.size()) return Mismatch();
      r->date |= o.date;
      for (size_t k = 0; k < r->buckets.size(); ++k) {
        RETURN_IF_ERROR(MergeBucket(r->buckets[k], std::move(o.buckets[k]), req[i].sub));
      }
    } else if (auto* top = std::get_if<TopHitsResult>(&a)) {
      auto& o = std::get<TopHitsResult>(b);
      for (TopHit& hit : o.hits) top->hits.push_back(std::move(hit));
      // Keeps from + size hits, not just size: the first `from` are skipped only at output, when
      // the global order is known.
      const uint64_t keep = std::get<TopHitsRequest>(req[i].params).top_n();
      if (top->hits.size() > keep) {
        // Moves the best `keep` hits to the front in no particular order; top_hits sorts them
        // later. The size check above guarantees that the nth position exists.
        std::nth_element(top->hits.begin(), top->hits.begin() + static_cast<std::ptrdiff_t>(keep), top->hits.end(),
                         TopHitBetter);
        top->hits.resize(keep);
      }
    }
  }
  return OkStatus();
}

namespace {

// JSON has no NaN or infinity, so these become null.
Json Num(double v) {
  if (!std::isfinite(v)) return Json(nullptr);
  return Json(v);
}

Json OptNum(bool present, double v) { return present ? Num(v) : Json(nullptr); }

std::string DateText(double ms) {
  // Milliseconds to nanoseconds with rounding: 1500 becomes 1500000000.
  return DateTime::FromTimestampNanos(static_cast<int64_t>(std::llround(ms * 1e6))).ToRfc3339();
}

// The number a JSON key shows for a terms key, and its text form if any.
void TermKeyJson(const TermKey& k, Json& key, std::optional<std::string>& as_string) {
  switch (k.kind) {
    case TermKey::Kind::kI64: key = Json(SortableToI64(k.raw)); break;
    case TermKey::Kind::kU64: key = Json(k.raw); break;
    case TermKey::Kind::kF64: key = Num(SortableToF64(k.raw)); break;
    case TermKey::Kind::kBool:
      // A boolean key is shown as the number 0 or 1, with the word in `as_string`.
      key = Json(k.raw);
      as_string = k.raw ? "true" : "false";
      break;
    case TermKey::Kind::kDate: {
      // Date keys hold nanoseconds, but the output uses milliseconds like the date histogram keys:
      // 1500000000 ns is shown as 1500.
      const double ms = static_cast<double>(SortableToI64(k.raw)) / 1e6;
      key = Json(ms);
      as_string = DateText(ms);
      break;
    }
    case TermKey::Kind::kStr: key = Json(k.str); break;
    case TermKey::Kind::kIp: {
      Ipv6Addr addr;
      // The bytes are already in network order as written by TermKey::Ip, so they are copied
      // unchanged.
      std::copy(k.str.begin(), k.str.end(), addr.octets.begin());
      key = Json(addr.ToDisplayString());
      break;
    }
  }
}

std::string PercentText(double p) {
  std::string s = FormatJsonNumber(p);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Carries the output of one result tree. `level` calls `one` for each request, which hands over to
// the method for its type, and bucket methods come back to `level` through add_sub. `buckets` runs
// over the whole tree, so nested buckets count towards the same limit as outer ones.
struct Finalizer {
  const AggregationLimits& limits;
  uint64_t buckets = 0;

  // Must be called before the buckets are built, so that an excessive result fails before its JSON
  // is allocated. With a limit of 100 and 95 buckets so far, 10 more fail with 105. The addition
  // saturates, because a wrapped sum could pass under the limit.
  Status count_buckets(uint64_t n) {
    buckets = n > std::numeric_limits<uint64_t>::max() - buckets ? std::numeric_limits<uint64_t>::max() : buckets + n;
    if (buckets > limits.bucket_limit()) return BucketLimitExceeded(limits.bucket_limit(), buckets);
    return OkStatus();
  }

  Result<Json> level(const IntermediateAggs& results, const Aggregations& req) {
    if (results.size() != req.size()) return Mismatch();
    Json out = Json::Object();
    for (size_t i = 0; i < req.size(); ++i) {
      ASSIGN_OR_RETURN(Json j, one(results[i], req[i]));
      out.as_object().emplace_back(req[i].name, std::move(j));
    }
    return out;
  }

  // Adds the sub-aggregation results of a bucket to its object.
  Status add_sub(Json& bucket, const Bucket& b, const Aggregations& sub) {
    if (sub.empty()) return OkStatus();
    // A bucket without sub-results, such as a filled gap, still shows all its sub-aggregations in
    // their empty form. The local keeps that form alive while `level` reads it.
    const IntermediateAggs empty = b.sub.empty() ? EmptyResults(sub) : IntermediateAggs{};
    ASSIGN_OR_RETURN(Json subs, level(b.sub.empty() ? empty : b.sub, sub));
    for (auto& [k, v] : subs.as_object()) bucket.as_object().emplace_back(k, std::move(v));
    return OkStatus();
  }

  // A sum: a number, or beyond the double range the text "Infinity" or
  // "-Infinity" (JSON has no infinities, and null stands for no values).
  static Json SumJson(long double v) {
    if (std::isnan(v)) return Json(nullptr);
    if (v > std::numeric_limits<double>::max()) return Json("Infinity");
    if (v < -std::numeric_limits<double>::max()) return Json("-Infinity");
    return Json(static_cast<double>(v));
  }
  // An extended-stats member: null when it passes the double range.
  static Json WideNum(bool present, long double v) {
    // Written as a negated <= so that a NaN, for which the comparison is false, also becomes null.
    if (!present || !(std::abs(v) <= std::numeric_limits<double>::max())) return Json(nullptr);
    return Json(static_cast<double>(v));
  }

  static Json StatsJson(const Stats& s) {
    Json j = Json::Object();
    const bool any = s.count > 0;
    j.set("count", Json(s.count));
    j.set("min", OptNum(any, s.min));
    j.set("max", OptNum(any, s.max));
    j.set("avg", OptNum(any, s.avg()));
    // Unlike the other members, the sum is not replaced by null when there are no values. The
    // plain sum metric in `metric` does give null there.
    j.set("sum", SumJson(s.total()));
    return j;
  }

  static Json ExtendedStatsJson(const Stats& s, double sigma) {
    Json j = StatsJson(s);
    const bool any = s.count > 0;
    const long double n = static_cast<long double>(s.count);
    const long double avg = s.mean;
    const long double var_pop = s.variance();
    // The sampling variance divides by n - 1 and so needs two values: m2 = 5 over four values
    // gives 5/3. With fewer, the 0 is only a placeholder, because `sampled` turns the dependent
    // members into null.
    const long double var_samp = s.count > 1 ? s.m2 / (n - 1) : 0;
    const long double std_pop = std::sqrt(var_pop), std_samp = std::sqrt(var_samp);
    const bool sampled = s.count > 1;
    j.set("sum_of_squares", WideNum(any, s.total_sq()));
    j.set("variance", WideNum(any, var_pop));
    j.set("variance_population", WideNum(any, var_pop));
    j.set("variance_sampling", WideNum(sampled, var_samp));
    j.set("std_deviation", WideNum(any, std_pop));
    j.set("std_deviation_population", WideNum(any, std_pop));
    j.set("std_deviation_sampling", WideNum(sampled, std_samp));
    Json b = Json::Object();
    // With an average of 10, a deviation of 1.5 and sigma 2 the bounds are 13 and 7. The plain and
    // the population members show the same numbers.
    b.set("upper", WideNum(any, avg + sigma * std_pop));
    b.set("lower", WideNum(any, avg - sigma * std_pop));
    b.set("upper_population", WideNum(any, avg + sigma * std_pop));
    b.set("lower_population", WideNum(any, avg - sigma * std_pop));
    b.set("upper_sampling", WideNum(sampled, avg + sigma * std_samp));
    b.set("lower_sampling", WideNum(sampled, avg - sigma * std_samp));
    j.set("std_deviation_bounds", std::move(b));
    return j;
  }

  Result<Json> metric(const IntermediateAgg& r, const MetricRequest& m) {
    Json j = Json::Object();
    if (m.kind == MetricKind::kPercentiles) {
      const auto* sketch = std::get_if<DDSketch>(&r.value);
      if (sketch == nullptr) return Mismatch();
      Json values = m.keyed ? Json::Object() : Json::Array();
      for (double p : m.percents) {
        // Percents are on a scale of 100 and the sketch takes a fraction, so 95 asks for 0.95. An
        // empty sketch has no quantile and gives null under the same key.
        const auto q = sketch->quantile(p / 100.0);
        Json v = q ? Num(*q) : Json(nullptr);
        if (m.keyed) {
          values.as_object().emplace_back(PercentText(p), std::move(v));
        } else {
          Json e = Json::Object();
          e.set("key", Json(p));
          e.set("value", std::move(v));
          values.push_back(std::move(e));
        }
      }
      j.set("values", std::move(values));
      return j;
    }
    if (m.kind == MetricKind::kCardinality) {
      const auto* h = std::get_if<HyperLogLog>(&r.value);
      if (h == nullptr) return Mismatch();
      j.set("value", Json(h->estimate()));
      return j;
    }
    // The remaining kinds share one Stats result and differ only in the member they show.
    const auto* s = std::get_if<Stats>(&r.value);
    if (s == nullptr) return Mismatch();
    const bool any = s->count > 0;
    switch (m.kind) {
      case MetricKind::kAvg: j.set("value", OptNum(any, s->avg())); break;
      case MetricKind::kMin: j.set("value", OptNum(any, s->min)); break;
      case MetricKind::kMax: j.set("value", OptNum(any, s->max)); break;
      case MetricKind::kSum: j.set("value", any ? SumJson(s->total()) : Json(nullptr)); break;
      case MetricKind::kValueCount: j.set("value", Json(s->count)); break;
      case MetricKind::kStats: return StatsJson(*s);
      case MetricKind::kExtendedStats: return ExtendedStatsJson(*s, m.sigma.value_or(2.0));
      default: return Mismatch();
    }
    return j;
  }

  // The value of a terms bucket's order target, for sorting.
  static double OrderValue(const Bucket& b, const Aggregation& terms, const TermsOrder& order) {
    for (size_t i = 0; i < terms.sub.size(); ++i) {
      // A bucket that carries no sub-results fails the index check and ends with the 0 at the
      // bottom.
      if (terms.sub[i].name != order.sub_name || i >= b.sub.size()) continue;
      const auto* m = std::get_if<MetricRequest>(&terms.sub[i].params);
      if (m == nullptr) return 0;
      // Cardinality has a single value, so the order's property is ignored.
      if (const auto* h = std::get_if<HyperLogLog>(&b.sub[i].value)) return static_cast<double>(h->estimate());
      const auto* s = std::get_if<Stats>(&b.sub[i].value);
      if (s == nullptr) return 0;
      const double n = static_cast<double>(s->count);
      std::string prop = order.sub_property;
      // Without a property the metric's own value decides, so ordering by an avg sub-aggregation
      // compares averages.
      if (prop.empty()) {
        switch (m->kind) {
          case MetricKind::kAvg: prop = "avg"; break;
          case MetricKind::kMin: prop = "min"; break;
          case MetricKind::kMax: prop = "max"; break;
          case MetricKind::kSum: prop = "sum"; break;
          default: prop = "count"; break;
        }
      }
      // Buckets without values sort as lowest.
      const double none = -std::numeric_limits<double>::infinity();
      // Tested before the empty check, because 0 is a real count and must not turn into minus
      // infinity.
      if (prop == "count") return n;
      if (s->count == 0) return none;
      if (prop == "min") return s->min;
      if (prop == "max") return s->max;
      if (prop == "avg") return s->avg();
      // Beyond the double range these order as infinities.
      if (prop == "sum") return static_cast<double>(s->total());
      if (prop == "sum_of_squares") return static_cast<double>(s->total_sq());
      if (prop == "variance") return static_cast<double>(s->variance());
      // Any property not handled above is taken as the standard deviation, so a new one needs its
      // own line before this.
      return static_cast<double>(std::sqrt(s->variance()));
    }
    return 0;
  }

  Result<Json> terms(const TermsResult& t, const Aggregation& a) {
    const auto& req = std::get<TermsRequest>(a.params);
    const TermsOrder order = req.order.value_or(TermsOrder{});
    // Pointers into the map avoid copying buckets; they stay valid because `t` is not changed
    // here.
    std::vector<std::pair<const TermKey*, const Bucket*>> kept;
    // Collects the documents of all buckets that are not shown: those dropped earlier, those under
    // min_doc_count and those cut by size. Counts of 5, 3 and 2 with size 1 add 5 to it.
    uint64_t other = t.sum_other;
    for (const auto& [k, b] : t.buckets) {
      if (b.doc_count >= req.min_doc_count) {
        kept.emplace_back(&k, &b);
      } else {
        other += b.doc_count;
      }
    }
    auto key_less = [](const auto& x, const auto& y) { return *x.first < *y.first; };
    std::vector<double> values;
    std::stable_sort(kept.begin(), kept.end(), [&](const auto& x, const auto& y) {
      switch (order.target) {
        case TermsOrder::Target::kCount:
          if (x.second->doc_count != y.second->doc_count) {
            return order.descending ? x.second->doc_count > y.second->doc_count
                                    : x.second->doc_count < y.second->doc_count;
          }
          // Ties go by ascending key in either direction, so equal counts give a repeatable order.
          return key_less(x, y);
        case TermsOrder::Target::kKey:
          return order.descending ? key_less(y, x) : key_less(x, y);
        case TermsOrder::Target::kSubAggregation: {
          const double vx = OrderValue(*x.second, a, order), vy = OrderValue(*y.second, a, order);
          if (vx != vy) return order.descending ? vx > vy : vx < vy;
          return key_less(x, y);
        }
      }
      return false;
    });
    if (kept.size() > req.size) {
      for (size_t i = req.size; i < kept.size(); ++i) other += kept[i].second->doc_count;
      kept.resize(req.size);
    }
    // Only the buckets that survive the cut count towards the limit.
    RETURN_IF_ERROR(count_buckets(kept.size()));
    Json buckets = Json::Array();
    for (const auto& [k, b] : kept) {
      Json bucket = Json::Object();
      Json key;
      std::optional<std::string> as_string;
      TermKeyJson(*k, key, as_string);
      bucket.set("key", std::move(key));
      if (as_string) bucket.set("key_as_string", *as_string);
      bucket.set("doc_count", Json(b->doc_count));
      RETURN_IF_ERROR(add_sub(bucket, *b, a.sub));
      buckets.push_back(std::move(bucket));
    }
    Json j = Json::Object();
    if (req.show_error()) {
      // -1 stands for an error that cannot be bounded.
      j.set("doc_count_error_upper_bound", t.error_unknown ? Json(-1) : Json(t.error));
    }
    j.set("sum_other_doc_count", Json(other));
    j.set("buckets", std::move(buckets));
    return j;
  }

  Result<Json> histogram(const HistogramResult& h, const Aggregation& a) {
    const auto& req = std::get<HistogramRequest>(a.params);
    // Buckets are stored by integer position, which avoids rounding trouble in map keys. With
    // interval 100 and offset 0, position -1 is the key -100.
    auto key_of = [&](int64_t pos) { return static_cast<double>(pos) * req.interval + req.offset; };
    // The positions to show: those holding documents (at least
    // min_doc_count), and with min_doc_count 0 every position between the
    // first and the last, widened to extended_bounds.
    const bool fill = req.min_doc_count == 0;
    std::optional<int64_t> first, last;
    if (!h.buckets.empty()) {
      first = h.buckets.begin()->first;
      last = h.buckets.rbegin()->first;
    }
    if (fill && req.extended_bounds) {
      // Maps a bound to the position of the bucket containing it: with interval 10 and offset 0,
      // -5 gives floor(-0.5) = -1.
      const double lo = std::floor((req.extended_bounds->min - req.offset) / req.interval);
      const double hi = std::floor((req.extended_bounds->max - req.offset) / req.interval);
      constexpr double kMaxPos = 9.0e15;
      // Within this limit positions are exact as doubles and fit an int64, which the casts below
      // rely on. The negated form also refuses NaN.
      if (!(std::abs(lo) <= kMaxPos && std::abs(hi) <= kMaxPos)) {
        return InvalidRequest("extended_bounds of histogram `" + a.name + "` give bucket positions out of range");
      }
      // Extended bounds only widen: stored buckets outside them stay, and without any documents
      // the bounds alone give the positions.
      first = first ? std::min(*first, static_cast<int64_t>(lo)) : static_cast<int64_t>(lo);
      last = last ? std::max(*last, static_cast<int64_t>(hi)) : static_cast<int64_t>(hi);
    }
    if (fill && req.hard_bounds && first) {
      // Filled buckets stay inside hard_bounds.
      const double lo = std::floor((req.hard_bounds->min - req.offset) / req.interval);
      const double hi = std::floor((req.hard_bounds->max - req.offset) / req.interval);
      // Moves an end only when the bound is tighter: with interval 10, positions 0 to 9 and bounds
      // 20 to 50 become 2 to 5.
      if (lo > static_cast<double>(*first)) first = static_cast<int64_t>(lo);
      if (hi < static_cast<double>(*last)) last = static_cast<int64_t>(hi);
    }
    uint64_t shown = 0;
    if (fill) {
      // Counted arithmetically before anything is allocated.
      if (first && *last >= *first) {
        // The distance of two int64 positions can exceed an int64, hence the 128-bit arithmetic.
        // Both ends are included, so -2 to 3 gives 6.
        const unsigned __int128 span = static_cast<unsigned __int128>(static_cast<__int128>(*last) - *first) + 1;
        shown = span > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                            : static_cast<uint64_t>(span);
      }
    } else {
      // Uses the same condition as the output loop below, so the number counted is the number
      // shown.
      for (const auto& [pos, b] : h.buckets) shown += b.doc_count >= req.min_doc_count;
    }
    RETURN_IF_ERROR(count_buckets(shown));
    Json buckets = req.keyed ? Json::Object() : Json::Array();
    // Writes one bucket; a null `b` marks a position without documents, shown with count 0 and
    // empty sub-results.
    auto emit = [&](int64_t pos, const Bucket* b) -> Status {
      Json bucket = Json::Object();
      const double key = key_of(pos);
      bucket.set("key", Num(key));
      if (req.is_date) bucket.set("key_as_string", DateText(key));
      bucket.set("doc_count", Json(b ? b->doc_count : 0));
      static const Bucket kEmpty;
      RETURN_IF_ERROR(add_sub(bucket, b ? *b : kEmpty, a.sub));
      if (req.keyed) {
        buckets.as_object().emplace_back(req.is_date ? DateText(key) : FormatJsonNumber(key), std::move(bucket));
      } else {
        buckets.push_back(std::move(bucket));
      }
      return OkStatus();
    };
    if (fill) {
      if (first) {
        // The iterator moves along with `pos`, so stored buckets are matched without a search per
        // position. lower_bound skips those that hard_bounds cut off at the start.
        auto it = h.buckets.lower_bound(*first);
        for (int64_t pos = *first;; ++pos) {
          const Bucket* b = nullptr;
          if (it != h.buckets.end() && it->first == pos) {
            b = &it->second;
            ++it;
          }
          RETURN_IF_ERROR(emit(pos, b));
          if (pos == *last) break;
        }
      }
    } else {
      for (const auto& [pos, b] : h.buckets) {
        if (b.doc_count >= req.min_doc_count) RETURN_IF_ERROR(emit(pos, &b));
      }
    }
    Json j = Json::Object();
    j.set("buckets", std::move(buckets));
    return j;
  }

  Result<Json> range(const RangeResult& r, const Aggregation& a) {
    const auto& req = std::get<RangeRequest>(a.params);
    if (r.buckets.size() != req.ranges.size()) return Mismatch();
    // Every requested range is shown and counted, even one without documents.
    RETURN_IF_ERROR(count_buckets(r.buckets.size()));
    Json buckets = req.keyed ? Json::Object() : Json::Array();
    for (size_t i = 0; i < r.buckets.size(); ++i) {
      const RangeEntry& e = req.ranges[i];
      auto bound = [&](const std::optional<double>& v) {
        return v ? (r.date ? DateText(*v) : FormatJsonNumber(*v)) : std::string("*");
      };
      // A key given in the request wins; otherwise it is made from the bounds, with "*" for an
      // open side: only `to` = 2.5 gives "*-2.5".
      const std::string key = e.key ? *e.key : bound(e.from) + "-" + bound(e.to);
      Json bucket = Json::Object();
      bucket.set("key", key);
      bucket.set("doc_count", Json(r.buckets[i].doc_count));
      if (e.from) bucket.set("from", Num(*e.from));
      if (e.to) bucket.set("to", Num(*e.to));
      if (r.date && e.from) bucket.set("from_as_string", DateText(*e.from));
      if (r.date && e.to) bucket.set("to_as_string", DateText(*e.to));
      RETURN_IF_ERROR(add_sub(bucket, r.buckets[i], a.sub));
      if (req.keyed) {
        buckets.as_object().emplace_back(key, std::move(bucket));
      } else {
        buckets.push_back(std::move(bucket));
      }
    }
    Json j = Json::Object();
    j.set("buckets", std::move(buckets));
    return j;
  }

  Result<Json> top_hits(const TopHitsResult& t, const TopHitsRequest& req) {
    std::vector<const TopHit*> hits;
    for (const TopHit& h : t.hits) hits.push_back(&h);
    // Merging leaves the hits unordered, so the order is settled here, before `from` is applied.
    std::sort(hits.begin(), hits.end(), [](const TopHit* x, const TopHit* y) { return TopHitBetter(*x, *y); });
    Json list = Json::Array();
    // The position counts in 64 bits: `from` may exceed any size_t of a
    // 32-bit build (wasm32), and must then skip every hit, not wrap.
    for (uint64_t i = req.from; i < hits.size() && list.as_array().size() < req.size; ++i) {
      const TopHit& h = *hits[static_cast<size_t>(i)];
      Json hit = Json::Object();
      hit.set("sort", h.sort);
      hit.set("docvalue_fields", h.docvalues);
      list.push_back(std::move(hit));
    }
    Json j = Json::Object();
    j.set("hits", std::move(list));
    return j;
  }

  // Checks that the result has the type its request calls for before handing it on, so the typed
  // methods can rely on it.
  Result<Json> one(const IntermediateAgg& r, const Aggregation& a) {
    if (const auto* m = std::get_if<MetricRequest>(&a.params)) return metric(r, *m);
    if (std::holds_alternative<TermsRequest>(a.params)) {
      const auto* t = std::get_if<TermsResult>(&r.value);
      if (t == nullptr) return Mismatch();
      return terms(*t, a);
    }
    if (std::holds_alternative<HistogramRequest>(a.params)) {
      const auto* h = std::get_if<HistogramResult>(&r.value);
      if (h == nullptr) return Mismatch();
      return histogram(*h, a);
    }
    if (std::holds_alternative<RangeRequest>(a.params)) {
      const auto* x = std::get_if<RangeResult>(&r.value);
      if (x == nullptr) return Mismatch();
      return range(*x, a);
    }
    const auto* t = std::get_if<TopHitsResult>(&r.value);
    if (t == nullptr) return Mismatch();
    return top_hits(*t, std::get<TopHitsRequest>(a.params));
  }
};

}  // namespace

Result<Json> ToResultJson(const IntermediateAggs& results, const Aggregations& req, const AggregationLimits& limits) {
  // A fresh Finalizer starts the bucket count at 0 for each conversion.
  Finalizer f{limits};
  return f.level(results, req);
}

}  // namespace quarnel::aggregation
