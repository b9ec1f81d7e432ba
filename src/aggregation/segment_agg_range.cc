// The range node of one segment: a bucket per range of its field's values.
#include "aggregation/segment_agg_internal.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace quarnel::aggregation::internal {

namespace {

// Counts a segment's documents into the ranges of a numeric column, with one full set of range
// buckets per parent bucket. init turns the request's ranges into the parallel arrays from_ and
// to_, with infinities for open ends, so it has to run before collect. collect gives each parent a
// block of consecutive bucket ids starting at first_bucket_[parent], and harvest walks the same
// blocks to build the results. A bucket's id is thus first_bucket_[parent] plus its range's
// position in the request.
class RangeAgg final : public BucketAggBase {
 public:
  RangeAgg(const Aggregation& agg, const SegmentContext& ctx)
      : BucketAggBase(agg, ctx), req_(std::get<RangeRequest>(agg.params)) {}

  Status init() {
    RETURN_IF_ERROR(init_sub());
    ASSIGN_OR_RETURN(num_, OpenNumColumn(ctx_, req_.field, false));
    for (const RangeEntry& e : req_.ranges) {
      from_.push_back(e.from.value_or(-std::numeric_limits<double>::infinity()));
      to_.push_back(e.to.value_or(std::numeric_limits<double>::infinity()));
    }
    return OkStatus();
  }

  Status collect(std::span<const DocId> docs, std::span<const uint32_t> parents) override {
    const size_t n = req_.ranges.size();
    for (size_t i = 0; i < docs.size(); ++i) {
      const uint32_t parent = ParentOf(parents, i);
      // Blocks are made in parent order, so a first document in parent 2 also creates those of
      // parents 0 and 1. The limits are asked before a block is added.
      while (first_bucket_.size() <= parent) {
        RETURN_IF_ERROR(ctx_.limits.add_buckets(n));
        RETURN_IF_ERROR(ctx_.limits.add_memory(n * kBucketBytes));
        first_bucket_.push_back(static_cast<uint32_t>(counts_.size()));
        for (size_t r = 0; r < n; ++r) {
          counts_.push_back(0);
          bucket_parent_.push_back(static_cast<uint32_t>(first_bucket_.size() - 1));
        }
      }
      ranges_.clear();
      num_.for_each_f64(docs[i], [&](double v) {
        // The last range starting at or below v, if v is below its end.
        const size_t r = static_cast<size_t>(std::upper_bound(from_.begin(), from_.end(), v) - from_.begin());
        // The search needs from_ in ascending order. With [0, 5) and [10, 20), the value 10 gives
        // r = 2 and lands in range 1, while 7 gives r = 1 and fails 7 < 5, so it counts nowhere.
        if (r > 0 && v < to_[r - 1]) ranges_.push_back(static_cast<uint32_t>(r - 1));
      });
      // Several values of one document in the same range count once.
      if (ranges_.size() > 1) {
        std::sort(ranges_.begin(), ranges_.end());
        ranges_.erase(std::unique(ranges_.begin(), ranges_.end()), ranges_.end());
      }
      for (uint32_t r : ranges_) hit(docs[i], first_bucket_[parent] + r);
    }
    return flush_sub();
  }

  Result<std::vector<IntermediateAgg>> harvest(uint32_t num_parents) override {
    ASSIGN_OR_RETURN(std::vector<IntermediateAggs> subs, harvest_sub());
    std::vector<IntermediateAgg> out(num_parents);
    for (uint32_t p = 0; p < num_parents; ++p) {
      RangeResult r;
      r.date = num_.col && num_.type == ColumnType::kDateTime;
      r.buckets.resize(req_.ranges.size());
      if (p < first_bucket_.size()) {
        for (size_t k = 0; k < r.buckets.size(); ++k) {
          const uint32_t b = first_bucket_[p] + static_cast<uint32_t>(k);
          r.buckets[k] = Bucket{counts_[b], std::move(subs[b])};
        }
      } else {
        // No document reached this parent, yet it still shows one bucket per range, with empty
        // sub-results.
        for (Bucket& b : r.buckets) b.sub = EmptyResults(agg_.sub);
      }
      out[p].value = std::move(r);
    }
    return out;
  }

 private:
  const RangeRequest& req_;
  NumColumn num_;
  std::vector<double> from_, to_;
  std::vector<uint32_t> first_bucket_;  // by parent
  std::vector<uint32_t> ranges_;
};

}  // namespace

Result<std::unique_ptr<SegmentAgg>> NewRangeAgg(const Aggregation& agg, const SegmentContext& ctx) {
  auto node = std::make_unique<RangeAgg>(agg, ctx);
  RETURN_IF_ERROR(node->init());
  return std::unique_ptr<SegmentAgg>(std::move(node));
}

}  // namespace quarnel::aggregation::internal
