// Per-segment aggregation nodes. Each node of the request tree reads its
// field's fast-field column of one segment and fills the intermediate
// result of every bucket of its parent ("parent buckets"): documents arrive
// in blocks of up to 64 ids, each with the id of its parent bucket, and a
// bucket node hands its own (document, bucket id) pairs to its children.
// A segment without the field's column has no values there; `missing` then
// applies to every document.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "aggregation/agg_req.h"
#include "aggregation/intermediate.h"
#include "aggregation/limits.h"
#include "columnar/columnar_reader.h"
#include "common/doc_id.h"
#include "schema/field_type.h"

namespace quarnel::aggregation {

// The column of a field a request reads, and the kind of its schema field
// (kJsonObject for a path inside a JSON field, whose columns may be of any
// type and differ between segments).
struct FieldColumn {
  std::string column;
  FieldKind kind = FieldKind::kJsonObject;
};
// By field name as written in the request.
using ColumnNames = std::unordered_map<std::string, FieldColumn>;

struct SegmentContext {
  const columnar::ColumnarReader* columnar = nullptr;
  uint32_t segment_ord = 0;
  AggregationLimits limits;
  std::shared_ptr<const ColumnNames> column_names;  // null: fields name their columns

  // The segment's columns of `field` (one per column type).
  Result<std::vector<columnar::ColumnHandle>> columns(const std::string& field) const;
  // The kind of `field`'s schema field (kJsonObject when not known).
  FieldKind kind(const std::string& field) const;
};

class SegmentAgg {
 public:
  virtual ~SegmentAgg() = default;
  // docs[i] belongs to parent bucket parents[i]; an empty `parents` puts
  // every document in parent bucket 0.
  virtual Status collect(std::span<const DocId> docs, std::span<const uint32_t> parents) = 0;
  // One result per parent bucket in [0, num_parents).
  virtual Result<std::vector<IntermediateAgg>> harvest(uint32_t num_parents) = 0;
};

using SegmentAggs = std::vector<std::unique_ptr<SegmentAgg>>;

// The nodes of one request level for one segment (the request validated).
Result<SegmentAggs> BuildSegmentAggs(const Aggregations& req, const SegmentContext& ctx);

// Counts against the bucket limit the terms buckets of a segment's results
// (after every cut, at every level). Terms nodes count only these: the
// buckets they see while collecting cost memory only. Histogram and range
// buckets count as they are created.
Status CountKeptTermsBuckets(const IntermediateAggs& results, const Aggregations& req, const AggregationLimits& limits);

// Harvests every node of a level for `num_parents` parent buckets: result
// [b] holds bucket b's results in request order.
Result<std::vector<IntermediateAggs>> HarvestLevel(SegmentAggs& nodes, const Aggregations& req, uint32_t num_parents);

}  // namespace quarnel::aggregation
