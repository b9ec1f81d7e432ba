// The per-segment aggregation nodes' shared parts (segment_agg.h is the
// entry point): the numeric view of a fast-field column, the terms keys of
// column values and of `missing`, the base of the bucket nodes, and one
// factory per node kind (segment_agg_<kind>.cc). Internal to the module.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "aggregation/agg_req.h"
#include "aggregation/intermediate.h"
#include "aggregation/segment_agg.h"
#include "columnar/columnar_reader.h"
#include "common/json.h"
#include "schema/field_type.h"
#include "schema/sortable.h"

namespace quarnel::aggregation::internal {

using columnar::Cardinality;
using columnar::ColumnType;
using columnar::U64Column;

// No bucket (or no source) yet.
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

inline uint32_t ParentOf(std::span<const uint32_t> parents, size_t i) { return parents.empty() ? 0 : parents[i]; }

// A u64-mapped or IP column of one segment, with its values as doubles
// (dates in milliseconds since the epoch, IP addresses as their 128-bit
// number: an IPv4 address a.b.c.d as ::ffff:a.b.c.d).
struct NumColumn {
  std::shared_ptr<const U64Column> col;  // null: no u64-mapped column in this segment
  std::shared_ptr<const columnar::IpColumn> ip;  // the IP column, when that is the field's
  ColumnType type = ColumnType::kF64;

  bool present() const { return col || ip; }
  // Calls f(value as double) for each value of the row; returns the number
  // of values.
  template <typename F>
  uint32_t for_each_f64(DocId doc, F&& f) const {
    if (ip) {
      auto [b, e] = ip->index().value_range(doc);
      for (uint32_t p = b; p < e; ++p) f(static_cast<double>(ip->value_at(p)));
      return e - b;
    }
    return for_each_raw(doc, [&](uint64_t raw) { f(to_f64(raw)); });
  }

  double to_f64(uint64_t raw) const {
    switch (type) {
      case ColumnType::kI64: return static_cast<double>(SortableToI64(raw));
      case ColumnType::kU64: return static_cast<double>(raw);
      case ColumnType::kF64: return SortableToF64(raw);
      case ColumnType::kBool: return static_cast<double>(raw);
      case ColumnType::kDateTime: return static_cast<double>(SortableToI64(raw)) / 1e6;
      default: return 0;
    }
  }
  // Calls f(raw) for each value of the row; returns the number of values.
  template <typename F>
  uint32_t for_each_raw(DocId doc, F&& f) const {
    if (!col) return 0;
    if (col->cardinality() == Cardinality::kFull) {
      f(col->values().get_val(doc));
      return 1;
    }
    auto [b, e] = col->index().value_range(doc);
    for (uint32_t p = b; p < e; ++p) f(col->value_at(p));
    return e - b;
  }
};

std::string TypeName(ColumnType t);

// The first u64-mapped column of `field` (numbers, booleans, dates; only
// dates for a date histogram), else its IP column. A path inside a JSON
// field may also hold values of other types (texts): those are no values
// here, while a schema field of another type is refused.
Result<NumColumn> OpenNumColumn(const SegmentContext& ctx, const std::string& field, bool want_date);

// The numeric `missing` value of a metric or bucket over a numeric column:
// a number or a boolean, and an IP address text on a segment without the
// column or with an IP column (counted as its 128-bit number).
Result<std::optional<double>> NumericMissing(const std::optional<Json>& missing, const std::string& field,
                                             const NumColumn& c);

// Ordinals index arrays sized by the dictionary: a column whose ordinals
// pass the dictionary is corrupt.
Status CheckOrdinals(const columnar::StrColumn& col);

// The terms key of a value of a u64-mapped column.
inline TermKey ValueKey(ColumnType type, uint64_t raw) {
  switch (type) {
    case ColumnType::kI64: return TermKey::I64(SortableToI64(raw));
    case ColumnType::kU64: return TermKey::U64(raw);
    case ColumnType::kF64: return TermKey::F64(SortableToF64(raw));
    default: break;
  }
  TermKey k;
  k.kind = type == ColumnType::kBool ? TermKey::Kind::kBool : TermKey::Kind::kDate;
  k.raw = raw;
  return k;
}

// ValueKey(type, raw).hash() without building the key (inline: a cardinality
// hashes every value it reads).
inline uint64_t ValueHash(ColumnType type, uint64_t raw) {
  TermKey::Kind kind = TermKey::Kind::kDate;
  switch (type) {
    case ColumnType::kI64: kind = TermKey::Kind::kI64; break;
    case ColumnType::kU64:
      if (raw <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        kind = TermKey::Kind::kI64;
        raw = I64ToSortable(static_cast<int64_t>(raw));
      } else {
        kind = TermKey::Kind::kU64;
      }
      break;
    case ColumnType::kF64: TermKey::CanonicalF64(SortableToF64(raw), kind, raw); break;
    case ColumnType::kBool: kind = TermKey::Kind::kBool; break;
    default: break;
  }
  return TermKey::HashParts(kind, raw);
}

// The key `missing` stands for, in the type of the segment's column; on a
// segment without the column (`type` empty) in the type the schema field
// gives its columns, so that it meets the same key of the other segments
// (numbers are canonical keys whatever their column type). On a JSON path
// the value keeps its own type (a text, a number or a boolean).
Result<TermKey> MissingKey(const Json& missing, const std::string& field, std::optional<ColumnType> type,
                           FieldKind kind);

// Shared by the bucket nodes: bucket ids, the sub-aggregation nodes, and the
// buffers of (document, bucket) pairs handed to them.
class BucketAggBase : public SegmentAgg {
 protected:
  BucketAggBase(const Aggregation& agg, const SegmentContext& ctx) : agg_(agg), ctx_(ctx) {}

  Status init_sub() {
    ASSIGN_OR_RETURN(sub_, BuildSegmentAggs(agg_.sub, ctx_));
    return OkStatus();
  }
  bool has_sub() const { return !sub_.empty(); }

  // A new bucket, counted against the memory limit, and against the bucket
  // limit unless its node counts only the buckets it keeps.
  Result<uint32_t> new_bucket(uint32_t parent, bool count_bucket = true) {
    if (count_bucket) RETURN_IF_ERROR(ctx_.limits.add_buckets(1));
    RETURN_IF_ERROR(ctx_.limits.add_memory(kBucketBytes));
    counts_.push_back(0);
    bucket_parent_.push_back(parent);
    return static_cast<uint32_t>(counts_.size() - 1);
  }
  void hit(DocId doc, uint32_t bucket) {
    ++counts_[bucket];
    if (has_sub()) {
      out_docs_.push_back(doc);
      out_buckets_.push_back(bucket);
    }
  }
  Status flush_sub() {
    if (out_docs_.empty()) return OkStatus();
    for (auto& s : sub_) RETURN_IF_ERROR(s->collect(out_docs_, out_buckets_));
    out_docs_.clear();
    out_buckets_.clear();
    return OkStatus();
  }
  // The sub-aggregation results of every bucket of this node.
  Result<std::vector<IntermediateAggs>> harvest_sub() {
    if (!has_sub()) return std::vector<IntermediateAggs>(counts_.size());
    return HarvestLevel(sub_, agg_.sub, static_cast<uint32_t>(counts_.size()));
  }

  static constexpr uint64_t kBucketBytes = 48;

  const Aggregation& agg_;
  SegmentContext ctx_;
  SegmentAggs sub_;
  std::vector<uint64_t> counts_;        // by bucket id
  std::vector<uint32_t> bucket_parent_;  // by bucket id
  std::vector<DocId> out_docs_;
  std::vector<uint32_t> out_buckets_;
};

// One node of each kind, initialised for the segment.
Result<std::unique_ptr<SegmentAgg>> NewMetricAgg(const MetricRequest& req, const SegmentContext& ctx);
Result<std::unique_ptr<SegmentAgg>> NewTermsAgg(const Aggregation& agg, const SegmentContext& ctx);
Result<std::unique_ptr<SegmentAgg>> NewHistogramAgg(const Aggregation& agg, const SegmentContext& ctx);
Result<std::unique_ptr<SegmentAgg>> NewRangeAgg(const Aggregation& agg, const SegmentContext& ctx);
Result<std::unique_ptr<SegmentAgg>> NewTopHitsAgg(const TopHitsRequest& req, const SegmentContext& ctx);

}  // namespace quarnel::aggregation::internal
