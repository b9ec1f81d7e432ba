/*
 * Turns aggregation request JSON into typed structs, then checks and completes them in a second
 * pass. ParseAggregations goes through ParseAggregationsJson to ReadAggregation, which picks a
 * reader by the type key and recurses into nested aggregations. Parsing mainly judges shape and
 * JSON types, and merely records some parameters that are not supported. ValidateAggregations has
 * to run afterwards: it rejects those parameters and bad values, and it changes the structs in
 * place by computing date intervals, sorting ranges and filling the top_hits sort list.
 */
#include "aggregation/agg_req.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json_read.h"
#include "schema/datetime.h"

namespace quarnel::aggregation {

Error InvalidRequest(const std::string& text) { return Error::Aggregation("InvalidRequest: " + text); }
Error DateHistogramParseError(const std::string& detail) {
  return Error::Aggregation("Date histogram parse error: " + detail);
}
Error MemoryExceeded(uint64_t limit, uint64_t current) {
  return Error::Aggregation("Aborting aggregation because memory limit was exceeded. Limit: " +
                            std::to_string(limit) + ", Current: " + std::to_string(current));
}
Error BucketLimitExceeded(uint64_t limit, uint64_t current) {
  return Error::Aggregation("Aborting aggregation because bucket limit was exceeded. Limit: " +
                            std::to_string(limit) + ", Current: " + std::to_string(current));
}
Error AggInternalError(const std::string& text) { return Error::Aggregation("InternalError: " + text); }

// A '*' stands for any run of characters, even none; other characters match only themselves, and
// the whole name must be covered. With "a*c" and "abcc", the star takes 'b', the first 'c' matches
// but leaves a character over, so the star takes that 'c' too and the last one matches.
bool GlobMatch(std::string_view pattern, std::string_view name) {
  // Greedy matching with backtracking to the last '*'.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    // The star is tested before the literal comparison. Otherwise a '*' occurring in the name
    // would use up the pattern's star as a plain character, and "*x" would fail on "*ax".
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and retries the pattern behind it. Earlier
      // stars need no retry, since the last one can absorb whatever they could have taken.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Defaults to ten times size and is never below size: size 10 gives 100, and an explicit
// segment_size of 5 is raised to 10. The product is formed in 64 bits because it can exceed 32,
// then capped at the largest uint32_t.
uint32_t TermsRequest::effective_segment_size() const {
  uint64_t s = segment_size ? *segment_size : uint64_t{size} * 10;
  s = std::max<uint64_t>(s, size);
  return static_cast<uint32_t>(std::min<uint64_t>(s, std::numeric_limits<uint32_t>::max()));
}

// Saturates at the largest uint64_t, because both values come from the request and a wrapped sum
// would turn a huge window into a tiny one.
uint64_t TopHitsRequest::top_n() const {
  return from > std::numeric_limits<uint64_t>::max() - size ? std::numeric_limits<uint64_t>::max() : from + size;
}

const std::string& Aggregation::field() const {
  static const std::string kNone;
  return std::visit(
      [](const auto& p) -> const std::string& {
        // Decided at compile time for each request type. Those without a `field` member yield the
        // static empty string, which must be static because a reference to it is returned.
        if constexpr (requires { p.field; }) {
          return p.field;
        } else {
          return kNone;
        }
      },
      params);
}

namespace {

Error UnknownField(const std::string& key, std::initializer_list<const char*> expected) {
  std::string text = "unknown field `" + key + "`, expected one of ";
  bool first = true;
  for (const char* e : expected) {
    if (!first) text += ", ";
    first = false;
    text += "`" + std::string(e) + "`";
  }
  return Error::Deserialize(text);
}

Result<std::string> ReadString(const Json& v) {
  if (!v.is_string()) return JsonInvalidType(v, "a string");
  return v.as_string();
}
Result<double> ReadNumber(const Json& v) {
  if (!v.is_number()) return JsonInvalidType(v, "f64");
  return v.as_number();
}
Result<uint64_t> ReadU64(const Json& v) {
  if (v.is_u64()) return v.as_u64();
  // Whole numbers written as floats are accepted, so 10.0 reads as 10 while 10.5 and -1.0 are
  // refused. The upper limit lies just under 2^64, which keeps the cast defined; NaN fails the
  // comparisons.
  if (v.is_f64() && v.as_f64() >= 0 && v.as_f64() == std::floor(v.as_f64()) && v.as_f64() < 1.8e19) {
    return static_cast<uint64_t>(v.as_f64());
  }
  return JsonInvalidType(v, "u64");
}
Result<uint32_t> ReadU32(const Json& v) {
  ASSIGN_OR_RETURN(uint64_t n, ReadU64(v));
  if (n > std::numeric_limits<uint32_t>::max()) return JsonInvalidType(v, "u32");
  return static_cast<uint32_t>(n);
}
Result<bool> ReadBool(const Json& v) {
  if (!v.is_bool()) return JsonInvalidType(v, "a boolean");
  return v.as_bool();
}
Result<Bounds> ReadBounds(const Json& v) {
  if (!v.is_object()) return JsonInvalidType(v, "struct HistogramBounds");
  // Optionals tell an absent bound from a bound of zero; both have to be given. Their order is
  // checked later, in ValidateHistogram.
  std::optional<double> min, max;
  for (const auto& [k, x] : v.as_object()) {
    if (k == "min") {
      ASSIGN_OR_RETURN(min, ReadNumber(x));
    } else if (k == "max") {
      ASSIGN_OR_RETURN(max, ReadNumber(x));
    } else {
      return UnknownField(k, {"min", "max"});
    }
  }
  if (!min) return JsonMissingField("min");
  if (!max) return JsonMissingField("max");
  return Bounds{*min, *max};
}
Result<Json> ReadMissing(const Json& v) {
  // The value stays JSON, because there is no schema here to settle which type the field needs.
  if (!v.is_number() && !v.is_string() && !v.is_bool()) return JsonInvalidType(v, "a number or a string");
  return v;
}

Result<TermsOrder> ReadOrderPair(const std::string& target, const Json& dir) {
  TermsOrder o;
  ASSIGN_OR_RETURN(std::string d, ReadString(dir));
  if (d == "asc") {
    o.descending = false;
  } else if (d == "desc") {
    o.descending = true;
  } else {
    return JsonUnknownVariant(d, {"asc", "desc"});
  }
  if (target == "_count") {
    o.target = TermsOrder::Target::kCount;
  } else if (target == "_key" || target == "_term") {
    o.target = TermsOrder::Target::kKey;
  } else {
    o.target = TermsOrder::Target::kSubAggregation;
    // Splits at the first dot: "stats.avg" gives the name "stats" and the property "avg". Without
    // a dot, find returns npos, substr takes the whole text as the name and the property stays
    // empty. Whether such a sub-aggregation exists is checked in ValidateAggregations.
    const size_t dot = target.find('.');
    o.sub_name = target.substr(0, dot);
    if (dot != std::string::npos) o.sub_property = target.substr(dot + 1);
  }
  return o;
}

// Takes either an object such as {"_count": "desc"} or an array holding exactly one such object.
// More than one sort key is an error, not a tie-breaker.
Result<TermsOrder> ReadOrder(const Json& v) {
  const Json* obj = &v;
  if (v.is_array()) {
    if (v.as_array().size() != 1) {
      return Error::Deserialize("invalid length " + std::to_string(v.as_array().size()) +
                                ", expected exactly one order entry");
    }
    obj = &v.as_array()[0];
  }
  if (!obj->is_object()) return JsonInvalidType(*obj, "a map");
  if (obj->as_object().size() != 1) {
    return Error::Deserialize("invalid length " + std::to_string(obj->as_object().size()) +
                              ", expected exactly one key-value pair in order");
  }
  const auto& [target, dir] = obj->as_object()[0];
  return ReadOrderPair(target, dir);
}

Result<TermsRequest> ReadTerms(const Json& v) {
  if (!v.is_object()) return JsonInvalidType(v, "struct TermsAggregation");
  TermsRequest r;
  bool has_field = false;
  for (const auto& [k, x] : v.as_object()) {
    if (k == "field") {
      ASSIGN_OR_RETURN(r.field, ReadString(x));
      has_field = true;
    } else if (k == "size") {
      ASSIGN_OR_RETURN(r.size, ReadU32(x));
    } else if (k == "segment_size" || k == "shard_size" || k == "split_size") {
      // The three spellings set the same member, so if several are given the one read last wins.
      ASSIGN_OR_RETURN(r.segment_size, ReadU32(x));
    } else if (k == "show_term_doc_count_error") {
      ASSIGN_OR_RETURN(r.show_term_doc_count_error, ReadBool(x));
    } else if (k == "min_doc_count") {
      ASSIGN_OR_RETURN(r.min_doc_count, ReadU64(x));
    } else if (k == "order") {
      ASSIGN_OR_RETURN(r.order, ReadOrder(x));
    } else if (k == "missing") {
      ASSIGN_OR_RETURN(r.missing, ReadMissing(x));
    } else {
      return UnknownField(k, {"field", "size", "segment_size", "show_term_doc_count_error", "min_doc_count",
                              "order", "missing"});
    }
  }
  if (!has_field) return JsonMissingField("field");
  return r;
}

// Serves both histogram kinds, with `date` selecting the accepted keys. A plain histogram gets its
// interval and offset as numbers here; a date histogram keeps them as text until ValidateHistogram
// converts them to milliseconds, so `interval` must not be used before that.
Result<HistogramRequest> ReadHistogram(const Json& v, bool date) {
  if (!v.is_object()) return JsonInvalidType(v, date ? "struct DateHistogramAggregationReq" : "struct HistogramAggregation");
  HistogramRequest r;
  r.is_date = date;
  bool has_field = false, has_interval = false;
  for (const auto& [k, x] : v.as_object()) {
    if (k == "field") {
      ASSIGN_OR_RETURN(r.field, ReadString(x));
      has_field = true;
    } else if (k == "interval" && !date) {
      ASSIGN_OR_RETURN(r.interval, ReadNumber(x));
      has_interval = true;
    } else if (k == "interval") {
      // Recorded and not refused, like `calendar_interval` and `format` below, so that
      // ValidateHistogram can answer with an error about this very parameter instead of a general
      // unknown-field message.
      r.interval_param = x;
    } else if (k == "calendar_interval" && date) {
      r.calendar_interval = x;
    } else if (k == "fixed_interval" && date) {
      ASSIGN_OR_RETURN(r.fixed_interval, ReadString(x));
    } else if (k == "format" && date) {
      r.format_given = true;
    } else if (k == "offset") {
      if (date) {
        ASSIGN_OR_RETURN(r.date_offset, ReadString(x));
      } else {
        ASSIGN_OR_RETURN(r.offset, ReadNumber(x));
      }
    } else if (k == "min_doc_count") {
      ASSIGN_OR_RETURN(r.min_doc_count, ReadU64(x));
      // An explicit value has to be told apart from the default, because only an explicit one
      // conflicts with extended_bounds.
      r.min_doc_count_given = true;
    } else if (k == "hard_bounds") {
      ASSIGN_OR_RETURN(r.hard_bounds, ReadBounds(x));
    } else if (k == "extended_bounds") {
      ASSIGN_OR_RETURN(r.extended_bounds, ReadBounds(x));
    } else if (k == "keyed") {
      ASSIGN_OR_RETURN(r.keyed, ReadBool(x));
    } else if (date) {
      return UnknownField(k, {"field", "fixed_interval", "offset", "min_doc_count", "hard_bounds",
                              "extended_bounds", "keyed"});
    } else {
      return UnknownField(k, {"field", "interval", "offset", "min_doc_count", "hard_bounds", "extended_bounds",
                              "keyed"});
    }
  }
  if (!has_field) return JsonMissingField("field");
  // A date histogram without fixed_interval passes here and is refused in ValidateHistogram.
  if (!date && !has_interval) return JsonMissingField("interval");
  return r;
}

Result<RangeRequest> ReadRange(const Json& v) {
  if (!v.is_object()) return JsonInvalidType(v, "struct RangeAggregation");
  RangeRequest r;
  bool has_field = false, has_ranges = false;
  for (const auto& [k, x] : v.as_object()) {
    if (k == "field") {
      ASSIGN_OR_RETURN(r.field, ReadString(x));
      has_field = true;
    } else if (k == "keyed") {
      ASSIGN_OR_RETURN(r.keyed, ReadBool(x));
    } else if (k == "ranges") {
      if (!x.is_array()) return JsonInvalidType(x, "a sequence");
      // Set by the presence of the key, so an empty array is accepted while a missing `ranges` is
      // an error.
      has_ranges = true;
      for (const Json& e : x.as_array()) {
        if (!e.is_object()) return JsonInvalidType(e, "struct RangeAggregationRange");
        // An entry may lack `from`, `to` or both, which leaves the range open on that side.
        RangeEntry entry;
        for (const auto& [rk, rx] : e.as_object()) {
          if (rk == "key") {
            ASSIGN_OR_RETURN(entry.key, ReadString(rx));
          } else if (rk == "from") {
            ASSIGN_OR_RETURN(entry.from, ReadNumber(rx));
          } else if (rk == "to") {
            ASSIGN_OR_RETURN(entry.to, ReadNumber(rx));
          } else {
            return UnknownField(rk, {"key", "from", "to"});
          }
        }
        r.ranges.push_back(std::move(entry));
      }
    } else {
      return UnknownField(k, {"field", "ranges", "keyed"});
    }
  }
  if (!has_field) return JsonMissingField("field");
  if (!has_ranges) return JsonMissingField("ranges");
  return r;
}

// Shared by the metric kinds: `field` and `missing` are accepted for each of them, while the
// remaining keys are tied to one kind and are unknown fields for the others.
Result<MetricRequest> ReadMetric(const Json& v, MetricKind kind) {
  if (!v.is_object()) return JsonInvalidType(v, "struct MetricAggregation");
  MetricRequest r;
  r.kind = kind;
  bool has_field = false;
  for (const auto& [k, x] : v.as_object()) {
    if (k == "field") {
      ASSIGN_OR_RETURN(r.field, ReadString(x));
      has_field = true;
    } else if (k == "missing") {
      ASSIGN_OR_RETURN(r.missing, ReadMissing(x));
    } else if (k == "sigma" && kind == MetricKind::kExtendedStats) {
      ASSIGN_OR_RETURN(r.sigma, ReadNumber(x));
    } else if (k == "percents" && kind == MetricKind::kPercentiles) {
      if (!x.is_array()) return JsonInvalidType(x, "a sequence");
      // Drops whatever list the struct starts with, so the given percentiles replace it and are
      // not appended. An empty array leaves the list empty.
      r.percents.clear();
      for (const Json& p : x.as_array()) {
        ASSIGN_OR_RETURN(double d, ReadNumber(p));
        r.percents.push_back(d);
      }
    } else if (k == "keyed" && kind == MetricKind::kPercentiles) {
      ASSIGN_OR_RETURN(r.keyed, ReadBool(x));
    } else if (kind == MetricKind::kExtendedStats) {
      return UnknownField(k, {"field", "missing", "sigma"});
    } else if (kind == MetricKind::kPercentiles) {
      return UnknownField(k, {"field", "percents", "keyed", "missing"});
    } else {
      return UnknownField(k, {"field", "missing"});
    }
  }
  if (!has_field) return JsonMissingField("field");
  return r;
}

Result<TopHitsRequest> ReadTopHits(const Json& v) {
  if (!v.is_object()) return JsonInvalidType(v, "struct TopHitsAggregation");
  TopHitsRequest r;
  for (const auto& [k, x] : v.as_object()) {
    if (k == "sort") {
      // A lone sort entry is treated as a list of one. The entries stay raw JSON until
      // ValidateTopHits checks them and fills `sort`.
      if (x.is_array()) {
        r.raw_sort = x.as_array();
      } else {
        r.raw_sort = {x};
      }
    } else if (k == "size") {
      ASSIGN_OR_RETURN(r.size, ReadU64(x));
    } else if (k == "from") {
      ASSIGN_OR_RETURN(r.from, ReadU64(x));
    } else if (k == "docvalue_fields") {
      if (!x.is_array()) return JsonInvalidType(x, "a sequence");
      for (const Json& f : x.as_array()) {
        ASSIGN_OR_RETURN(std::string s, ReadString(f));
        r.docvalue_fields.push_back(std::move(s));
      }
    } else if (k == "_source" || k == "fields" || k == "script_fields" || k == "explain" || k == "highlight" ||
               k == "version") {
      // Known but unsupported names are collected so that ValidateTopHits can name them in its own
      // error.
      r.rejected.push_back(k);
    } else {
      return UnknownField(k, {"sort", "size", "from", "docvalue_fields"});
    }
  }
  return r;
}

Result<Aggregation> ReadAggregation(const std::string& name, const Json& v) {
  if (!v.is_object()) return JsonInvalidType(v, "struct Aggregation");
  Aggregation agg;
  agg.name = name;
  const Json* sub = nullptr;
  const Json* type_value = nullptr;
  std::string type;
  for (const auto& [k, x] : v.as_object()) {
    if (k == "aggs" || k == "aggregations") {
      // Only remembered for now: whether nesting is allowed depends on the type, whose key may
      // come later in the object. The pointer refers into `v`, which is not changed here.
      sub = &x;
      continue;
    }
    // Every key other than the two nesting ones counts as a type. A misspelt "agg" after "terms"
    // therefore ends here as a second type, while on its own it would fail below as an unknown
    // variant.
    if (type_value != nullptr) {
      return Error::Deserialize("expected exactly one aggregation type in aggregation `" + name + "`, found `" +
                                type + "` and `" + k + "`");
    }
    type = k;
    type_value = &x;
  }
  if (type_value == nullptr) {
    return Error::Deserialize("missing aggregation type in aggregation `" + name + "`");
  }
  const Json& p = *type_value;
  if (type == "terms") {
    ASSIGN_OR_RETURN(agg.params, ReadTerms(p));
  } else if (type == "histogram") {
    ASSIGN_OR_RETURN(agg.params, ReadHistogram(p, false));
  } else if (type == "date_histogram") {
    ASSIGN_OR_RETURN(agg.params, ReadHistogram(p, true));
  } else if (type == "range") {
    ASSIGN_OR_RETURN(agg.params, ReadRange(p));
  } else if (type == "top_hits") {
    ASSIGN_OR_RETURN(agg.params, ReadTopHits(p));
  } else {
    static const std::pair<const char*, MetricKind> kMetrics[] = {
        {"avg", MetricKind::kAvg},
        {"min", MetricKind::kMin},
        {"max", MetricKind::kMax},
        {"sum", MetricKind::kSum},
        {"stats", MetricKind::kStats},
        {"value_count", MetricKind::kValueCount},
        {"cardinality", MetricKind::kCardinality},
        {"extended_stats", MetricKind::kExtendedStats},
        {"percentiles", MetricKind::kPercentiles},
    };
    bool found = false;
    for (const auto& [key, kind] : kMetrics) {
      if (type == key) {
        ASSIGN_OR_RETURN(agg.params, ReadMetric(p, kind));
        found = true;
      }
    }
    if (!found) {
      return JsonUnknownVariant(type, {"range", "histogram", "date_histogram", "terms", "avg", "value_count", "max",
                                       "min", "stats", "extended_stats", "sum", "percentiles", "top_hits",
                                       "cardinality"});
    }
  }
  if (sub != nullptr) {
    // Even an empty nested object is refused on an aggregation that is not a bucket. For the rest,
    // parsing recurses, so its depth follows the nesting of the JSON.
    if (!agg.is_bucket()) {
      return Error::Deserialize("metric aggregation `" + name + "` cannot have sub-aggregations");
    }
    ASSIGN_OR_RETURN(agg.sub, ParseAggregationsJson(*sub));
  }
  return agg;
}

// "<number><unit>" in milliseconds; `allow_sign` for offsets.
Result<double> ParseDuration(const std::string& text, bool allow_sign) {
  size_t i = 0;
  bool negative = false;
  if (allow_sign && i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits_start) {
    // digits_start is above zero only if a sign was read, so "+d" reports an invalid offset and
    // plain "d" a missing number.
    if (allow_sign && digits_start > 0) return DateHistogramParseError("Invalid offset `" + text + "`");
    return DateHistogramParseError("Number missing in `" + text + "`");
  }
  const std::string number = text.substr(digits_start, i - digits_start);
  // Whatever follows the digits is the unit. Fractions are thus not supported: "1.5h" fails with
  // the unit ".5h", and a space before the unit fails likewise.
  const std::string unit = text.substr(i);
  if (unit.empty()) return DateHistogramParseError("Unit missing in `" + text + "`");
  double per_unit;
  if (unit == "ms") {
    per_unit = 1;
  } else if (unit == "s") {
    per_unit = 1000;
  } else if (unit == "m") {
    per_unit = 60'000;
  } else if (unit == "h") {
    per_unit = 3'600'000;
  } else if (unit == "d") {
    per_unit = 86'400'000;
  } else {
    return DateHistogramParseError("Unit `" + unit + "` in `" + text +
                                   "` not recognized, expected one of ms, s, m, h, d");
  }
  // Beyond about 292 years on either side a duration in nanoseconds would
  // not fit the date column's range.
  if (number.size() > 15) return DateHistogramParseError("Out of bounds `" + text + "`");
  // With at most 15 digits the number is below 2^53 and so exact in a double before scaling. "90m"
  // gives 90 * 60000 = 5400000, and an offset of "-6h" ends as -21600000.
  const double ms = std::stod(number) * per_unit;
  if (ms > 9.2e15) return DateHistogramParseError("Out of bounds `" + text + "`");
  return negative ? -ms : ms;
}

std::string BoundsText(const Bounds& b) {
  return "[" + FormatJsonNumber(b.min) + "," + FormatJsonNumber(b.max) + "]";
}

std::string RangeText(const RangeEntry& r) {
  return (r.from ? FormatJsonNumber(*r.from) : std::string("*")) + ".." +
         (r.to ? FormatJsonNumber(*r.to) : std::string("*"));
}

// For a date histogram this also writes `interval` and `offset`, so that the checks further down
// work on the same numeric members for both kinds. A fixed_interval of "1d" becomes 86400000.
Status ValidateHistogram(HistogramRequest& h) {
  if (h.is_date) {
    if (h.interval_param) {
      return InvalidRequest("`interval` parameter " + h.interval_param->dump() +
                            " in date histogram is unsupported, only `fixed_interval` is supported");
    }
    if (h.calendar_interval) {
      return InvalidRequest("`calendar_interval` parameter " + h.calendar_interval->dump() +
                            " in date histogram is unsupported, only `fixed_interval` is supported");
    }
    if (h.format_given) return InvalidRequest("format parameter on date_histogram is unsupported");
    if (!h.fixed_interval) return InvalidRequest("fixed_interval in date histogram is missing");
    ASSIGN_OR_RETURN(h.interval, ParseDuration(*h.fixed_interval, false));
    if (h.date_offset) {
      ASSIGN_OR_RETURN(h.offset, ParseDuration(*h.date_offset, true));
    }
  }
  // Written as a negated comparison so that NaN is refused as well. A zero duration such as "0d"
  // parses without error and is caught here.
  if (!(h.interval > 0) || !std::isfinite(h.interval)) return InvalidRequest("interval must be a positive value");
  if (!std::isfinite(h.offset)) return InvalidRequest("offset must be a finite number");
  if (h.min_doc_count_given && h.extended_bounds) {
    return InvalidRequest("Cannot set min_doc_count and extended_bounds at the same time");
  }
  for (const auto* b : {&h.hard_bounds, &h.extended_bounds}) {
    // The negation makes a NaN bound fail too; equal bounds are accepted.
    if (*b && !((*b)->min <= (*b)->max)) {
      return InvalidRequest("bounds min must not be above max: " + BoundsText(**b));
    }
  }
  // Touching limits are allowed: extended bounds [0,10] fit hard bounds [0,10], while [-1,5] do
  // not.
  if (h.hard_bounds && h.extended_bounds &&
      (h.extended_bounds->min < h.hard_bounds->min || h.extended_bounds->max > h.hard_bounds->max)) {
    return InvalidRequest("extended_bounds have to be inside hard_bounds, extended_bounds: " +
                          BoundsText(*h.extended_bounds) + ", hard_bounds " + BoundsText(*h.hard_bounds));
  }
  return OkStatus();
}

Status ValidateRange(RangeRequest& r) {
  for (const RangeEntry& e : r.ranges) {
    if (e.from && e.to && *e.from > *e.to) {
      return InvalidRequest("range from must not be above to: " + RangeText(e));
    }
    // Comparisons with NaN are false, so NaN slips past the check above and needs its own. It has
    // to be caught before the sort, whose comparator would no longer give a consistent order.
    if ((e.from && std::isnan(*e.from)) || (e.to && std::isnan(*e.to))) {
      return InvalidRequest("range bounds must be numbers: " + RangeText(e));
    }
  }
  // Reorders the request itself, so later users see the ranges by lower bound and not as they were
  // written. A missing `from` counts as minus infinity and comes first; equal lower bounds keep
  // their request order.
  std::stable_sort(r.ranges.begin(), r.ranges.end(), [](const RangeEntry& a, const RangeEntry& b) {
    const double fa = a.from.value_or(-std::numeric_limits<double>::infinity());
    const double fb = b.from.value_or(-std::numeric_limits<double>::infinity());
    return fa < fb;
  });
  // After the sort, comparing neighbours is enough to find any overlap. Ranges 0..10 and 10..20
  // pass, since 10 is not above 10, while 0..10 and 5..20 fail. Two ranges without `from` overlap
  // unless the first one also ends at minus infinity.
  for (size_t i = 0; i + 1 < r.ranges.size(); ++i) {
    const double to = r.ranges[i].to.value_or(std::numeric_limits<double>::infinity());
    const double next_from = r.ranges[i + 1].from.value_or(-std::numeric_limits<double>::infinity());
    if (to > next_from) {
      return InvalidRequest("Overlapping ranges not supported range " + RangeText(r.ranges[i]) + ", range+1 " +
                            RangeText(r.ranges[i + 1]));
    }
  }
  return OkStatus();
}

Status ValidateTopHits(TopHitsRequest& t) {
  // Returns at the first entry in either case; the names differ only in the message they get.
  for (const std::string& name : t.rejected) {
    if (name == "_source" || name == "fields") {
      return InvalidRequest("The `" + name +
                            "` parameter is not supported, only `docvalue_fields` is supported in `top_hits` "
                            "aggregation");
    }
    return InvalidRequest("The `" + name + "` parameter is not supported in the `top_hits` aggregation");
  }
  // Cleared so that validating an already validated request again does not double the sort list.
  t.sort.clear();
  for (const Json& s : t.raw_sort) {
    if (!s.is_object() || s.as_object().size() != 1) {
      return InvalidRequest("Expected exactly one key-value pair in sort parameter of top_hits, found " + s.dump());
    }
    const auto& [field, order] = s.as_object()[0];
    const Json* dir = &order;
    // Both "desc" and {"order": "desc"} are accepted as the direction. An object without "order"
    // leaves a null pointer, which the next check turns into an error.
    if (order.is_object()) dir = order.find("order");
    if (dir == nullptr || !dir->is_string() || (dir->as_string() != "asc" && dir->as_string() != "desc")) {
      return InvalidRequest("sort order of `" + field + "` in top_hits must be \"asc\" or \"desc\", found " +
                            order.dump());
    }
    t.sort.push_back(TopHitsSort{field, dir->as_string() == "desc"});
  }
  return OkStatus();
}

}  // namespace

// Names must be unique within one level only; a nested level is read by its own call with a fresh
// list, so it may reuse a name from above. An empty object gives an empty list.
Result<Aggregations> ParseAggregationsJson(const Json& json) {
  if (!json.is_object()) return JsonInvalidType(json, "a map");
  Aggregations out;
  for (const auto& [name, v] : json.as_object()) {
    for (const Aggregation& a : out) {
      if (a.name == name) return Error::Deserialize("duplicate aggregation name `" + name + "`");
    }
    ASSIGN_OR_RETURN(Aggregation a, ReadAggregation(name, v));
    out.push_back(std::move(a));
  }
  return out;
}

Result<Aggregations> ParseAggregations(std::string_view text) {
  ASSIGN_OR_RETURN(Json json, ParseJson(text));
  return ParseAggregationsJson(json);
}

// Goes depth first and stops at the first error, which can leave earlier entries already changed.
// A parent is checked before its children, so its error is the one reported.
Status ValidateAggregations(Aggregations& aggs) {
  for (Aggregation& a : aggs) {
    if (auto* h = std::get_if<HistogramRequest>(&a.params)) {
      RETURN_IF_ERROR(ValidateHistogram(*h));
    } else if (auto* r = std::get_if<RangeRequest>(&a.params)) {
      RETURN_IF_ERROR(ValidateRange(*r));
    } else if (auto* t = std::get_if<TopHitsRequest>(&a.params)) {
      RETURN_IF_ERROR(ValidateTopHits(*t));
    } else if (auto* m = std::get_if<MetricRequest>(&a.params)) {
      if (m->kind == MetricKind::kPercentiles) {
        for (double p : m->percents) {
          // The negated test also refuses NaN; 0 and 100 themselves are allowed.
          if (!(p >= 0.0 && p <= 100.0)) return InvalidRequest("All percentiles have to be between 0.0 and 100.0");
        }
      }
      if (m->sigma && !(*m->sigma >= 0 && std::isfinite(*m->sigma))) {
        return InvalidRequest("sigma must be a non-negative number");
      }
    } else if (auto* t = std::get_if<TermsRequest>(&a.params)) {
      // This can only be checked once the whole aggregation is read, as the nested ones are parsed
      // after the terms parameters. Only direct children are searched, so a deeper aggregation
      // cannot order the terms.
      if (t->order && t->order->target == TermsOrder::Target::kSubAggregation) {
        const Aggregation* target = nullptr;
        for (const Aggregation& s : a.sub) {
          if (s.name == t->order->sub_name) target = &s;
        }
        if (target == nullptr) {
          return InvalidRequest("could not find aggregation with name " + t->order->sub_name +
                                " in metric sub_aggregations");
        }
        const auto* m = std::get_if<MetricRequest>(&target->params);
        // The pointer is null for bucket aggregations and top_hits, which have no single number to
        // sort by.
        if (m == nullptr || m->kind == MetricKind::kPercentiles) {
          return InvalidRequest("aggregation " + target->name + " cannot be used to order terms (only metrics other "
                                "than percentiles and top_hits can)");
        }
        // These two kinds produce several values, so the order must name one: "s.avg" is fine for
        // a stats aggregation `s`, but plain "s" fails. Other metrics have one value and must be
        // named without a property.
        const bool multi = m->kind == MetricKind::kStats || m->kind == MetricKind::kExtendedStats;
        if (multi) {
          // The order matters: the first five names are valid for both kinds, the last three for
          // extended stats only.
          static const char* kProps[] = {"count", "min", "max", "avg", "sum", "sum_of_squares", "variance",
                                         "std_deviation"};
          // Plain stats keep no sum of squares.
          const size_t props = m->kind == MetricKind::kExtendedStats ? 8 : 5;
          bool ok = false;
          for (size_t i = 0; i < props; ++i) ok |= t->order->sub_property == kProps[i];
          if (!ok) {
            return InvalidRequest("unknown property `" + t->order->sub_property + "` of " + target->name +
                                  " to order terms by");
          }
        } else if (!t->order->sub_property.empty()) {
          return InvalidRequest("aggregation " + target->name + " has no property `" + t->order->sub_property + "`");
        }
      }
    }
    RETURN_IF_ERROR(ValidateAggregations(a.sub));
  }
  return OkStatus();
}

}  // namespace quarnel::aggregation
