// The aggregation request: a JSON object mapping names to aggregations, each
// with exactly one type key (its parameters as value) and optionally "aggs",
// a nested request evaluated inside every bucket of a bucket aggregation.
//
// ParseAggregations reads the text and checks its grammar: malformed JSON,
// a value of the wrong type, an unknown type or parameter, or an aggregation
// with zero or several type keys are Deserialize errors (the JSON reader's
// text). What fits the grammar but not the engine (an interval of 0,
// overlapping ranges, a rejected parameter) is checked by
// ValidateAggregations and reported as InvalidRequest aggregation errors.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quarnel::aggregation {

struct Aggregation;
// Aggregations in request order (result keys keep this order).
using Aggregations = std::vector<Aggregation>;

struct Bounds {
  double min = 0;
  double max = 0;
};

// Terms `order`: document count, key, or a sub-aggregation's (property).
struct TermsOrder {
  enum class Target { kCount, kKey, kSubAggregation };
  Target target = Target::kCount;
  std::string sub_name;      // kSubAggregation: the sub-aggregation's name
  std::string sub_property;  // its member for multi-value metrics ("" else)
  bool descending = true;
};

struct TermsRequest {
  std::string field;
  uint32_t size = 10;
  std::optional<uint32_t> segment_size;
  std::optional<bool> show_term_doc_count_error;
  uint64_t min_doc_count = 1;
  std::optional<TermsOrder> order;
  std::optional<Json> missing;  // number or string
  // What collection uses: segment_size or size * 10 (saturating), never
  // below size.
  uint32_t effective_segment_size() const;
  bool show_error() const { return show_term_doc_count_error.value_or(!order.has_value()); }
};

struct HistogramRequest {
  std::string field;
  double interval = 0;  // date histograms: milliseconds
  double offset = 0;
  uint64_t min_doc_count = 0;
  bool min_doc_count_given = false;
  std::optional<Bounds> hard_bounds;
  std::optional<Bounds> extended_bounds;
  bool keyed = false;
  bool is_date = false;
  // Date histogram parameters kept only to be refused by validation, and the
  // fixed_interval / offset texts parsed there.
  std::optional<std::string> fixed_interval;
  std::optional<std::string> date_offset;
  std::optional<Json> interval_param;
  std::optional<Json> calendar_interval;
  bool format_given = false;
};

struct RangeEntry {
  std::optional<std::string> key;
  std::optional<double> from;
  std::optional<double> to;
};

struct RangeRequest {
  std::string field;
  std::vector<RangeEntry> ranges;  // sorted by `from` after validation
  bool keyed = false;
};

enum class MetricKind { kAvg, kMin, kMax, kSum, kStats, kValueCount, kCardinality, kExtendedStats, kPercentiles };

struct MetricRequest {
  MetricKind kind = MetricKind::kAvg;
  std::string field;
  std::optional<Json> missing;
  std::optional<double> sigma;  // extended stats
  std::vector<double> percents = {1, 5, 25, 50, 75, 95, 99};
  bool keyed = true;  // percentiles
};

struct TopHitsSort {
  std::string field;
  bool descending = true;
};

struct TopHitsRequest {
  std::vector<TopHitsSort> sort;
  uint64_t size = 3;
  uint64_t from = 0;
  std::vector<std::string> docvalue_fields;  // names or glob patterns
  std::vector<std::string> rejected;          // parameters given that are refused
  std::vector<Json> raw_sort;                 // sort entries as given, checked by validation
  // from + size, saturating.
  uint64_t top_n() const;
};

using AggregationParams = std::variant<TermsRequest, HistogramRequest, RangeRequest, MetricRequest, TopHitsRequest>;

struct Aggregation {
  std::string name;
  AggregationParams params;
  Aggregations sub;  // bucket aggregations only

  bool is_bucket() const {
    return std::holds_alternative<TermsRequest>(params) || std::holds_alternative<HistogramRequest>(params) ||
           std::holds_alternative<RangeRequest>(params);
  }
  // The field the aggregation reads ("" for top hits).
  const std::string& field() const;
};

// Parses the request text (Deserialize errors as described above).
Result<Aggregations> ParseAggregations(std::string_view text);
Result<Aggregations> ParseAggregationsJson(const Json& json);

// Checks the parameters (InvalidRequest aggregation errors) and settles what
// the checks derive: date intervals in milliseconds, ranges sorted.
Status ValidateAggregations(Aggregations& aggs);

// The aggregation error texts of the engine.
Error InvalidRequest(const std::string& text);
Error DateHistogramParseError(const std::string& detail);
Error MemoryExceeded(uint64_t limit, uint64_t current);
Error BucketLimitExceeded(uint64_t limit, uint64_t current);
Error AggInternalError(const std::string& text);

// Whether `name` matches the glob `pattern`: '*' matches any run of
// characters, every other character only itself.
bool GlobMatch(std::string_view pattern, std::string_view name);

}  // namespace quarnel::aggregation
