// AggregationCollector: runs an aggregation request in one search pass.
//
// Create() validates the request (ValidateAggregations) and resolves every
// field it names against the schema, to a field or a path inside a JSON
// field ("attrs.score"): a field that does not exist fails with
// "InvalidRequest: field NAME not found", one that is not fast with
// "InvalidRequest: Field NAME is not configured as fast field". Per segment the
// collector builds the nodes of segment_agg.h (a segment without a field's
// column has no values there), buffers matching documents in blocks of 64
// and hands each block to the nodes. A limit passed while collecting stops
// the segment collector (its status() carries the error) and so the search.
// The fruit is the merged IntermediateAggs; RunAggregation also turns it
// into the result JSON.
#pragma once

#include <memory>

#include "aggregation/agg_req.h"
#include "aggregation/intermediate.h"
#include "aggregation/limits.h"
#include "aggregation/segment_agg.h"
#include "collector/collector.h"
#include "query/query.h"

namespace quarnel::aggregation {

class AggregationCollector final : public Collector {
 public:
  using FruitType = IntermediateAggs;

  static Result<AggregationCollector> Create(Aggregations request, const Schema& schema,
                                             AggregationLimits limits = AggregationLimits());

  const Aggregations& request() const { return *request_; }
  const AggregationLimits& limits() const { return limits_; }

  Result<std::unique_ptr<SegmentCollector>> for_segment(uint32_t segment_ord,
                                                        const SegmentView& segment) const override;
  bool requires_scoring() const override { return false; }
  Result<Fruit> merge_fruits(std::vector<Fruit> segment_fruits) const override;

 private:
  AggregationCollector(std::shared_ptr<const Aggregations> request, std::shared_ptr<const ColumnNames> columns,
                       AggregationLimits limits)
      : request_(std::move(request)), columns_(std::move(columns)), limits_(std::move(limits)) {}

  std::shared_ptr<const Aggregations> request_;
  std::shared_ptr<const ColumnNames> columns_;
  AggregationLimits limits_;
};

// Parses, runs and finishes a request: the result object of the request
// text over the documents `query` matches.
Result<Json> RunAggregation(const SearcherView& searcher, const Query& query, const Aggregations& request,
                            AggregationLimits limits = AggregationLimits());

}  // namespace quarnel::aggregation
