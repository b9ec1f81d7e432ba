// The histogram and date histogram node of one segment: a bucket per
// interval of its field's values.
#include "aggregation/segment_agg_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "aggregation/hyperloglog.h"

namespace quarnel::aggregation::internal {

namespace {

// Bucket positions beyond this magnitude no longer map to distinct keys.
constexpr double kMaxBucketPos = 9.0e15;

// Hashes a (parent bucket, position) pair. The shift by 40 keeps only the low 24 bits of the
// parent, so the whole parent is XORed in again at the bottom to let its upper 8 bits count too.
struct PairHash {
  size_t operator()(const std::pair<uint32_t, uint64_t>& k) const {
    return static_cast<size_t>(HashU64(k.second ^ (uint64_t{k.first} << 40) ^ k.first));
  }
};

// Bucket ids are handed out in order of first use and index counts_, bucket_parent_ and
// bucket_pos_ alike. An id is found through the dense table for parent bucket 0 where the
// segment's range allows one, and through the hash map otherwise.
class HistogramAgg final : public BucketAggBase {
 public:
  HistogramAgg(const Aggregation& agg, const SegmentContext& ctx)
      : BucketAggBase(agg, ctx), req_(std::get<HistogramRequest>(agg.params)) {}

  // Must succeed before collect: it opens the column and decides whether a dense table exists,
  // which in turn decides the path collect takes.
  Status init() {
    RETURN_IF_ERROR(init_sub());
    ASSIGN_OR_RETURN(num_, OpenNumColumn(ctx_, req_.field, req_.is_date));
    if (num_.col && num_.col->num_rows() > 0 && num_.col->values().num_vals() > 0) {
      // The segment's value range bounds its positions: out of range there
      // means a request that cannot be answered, not a crash.
      double lo = num_.to_f64(num_.col->min_value()), hi = num_.to_f64(num_.col->max_value());
      if (lo > hi) std::swap(lo, hi);
      if (req_.hard_bounds) {
        lo = std::max(lo, req_.hard_bounds->min);
        hi = std::min(hi, req_.hard_bounds->max);
      }
      // Hard bounds that miss the segment's values leave lo > hi. No dense table is built then,
      // nor for an infinite end, and add_value judges each value by itself.
      if (lo <= hi && std::isfinite(lo) && std::isfinite(hi)) {
        const double plo = std::floor((lo - req_.offset) / req_.interval);
        const double phi = std::floor((hi - req_.offset) / req_.interval);
        // Written as a negated <= so that a NaN position is refused as well.
        if (!(std::abs(plo) <= kMaxBucketPos && std::abs(phi) <= kMaxBucketPos)) return OutOfRange();
        // At most 65536 slots of 4 bytes. Values from 5 to 47 with interval 10 and offset 0 give
        // plo 0 and phi 4, so five slots with base 0.
        if (phi - plo < 65536) {
          dense_base_ = static_cast<int64_t>(plo);
          dense_.assign(static_cast<size_t>(phi - plo) + 1, kNone);
          RETURN_IF_ERROR(ctx_.limits.add_memory(dense_.size() * sizeof(uint32_t)));
        }
      }
    }
    return OkStatus();
  }

  Status collect(std::span<const DocId> docs, std::span<const uint32_t> parents) override {
    // F64 columns take the general path, because this loop has no test for NaN or infinities
    // before the cast to an integer. A non-empty dense table implies that num_.col is set.
    if (parents.empty() && !dense_.empty() && num_.col->cardinality() == Cardinality::kFull &&
        num_.type != ColumnType::kF64) {
      // One value per document, all in parent bucket 0, positions within the
      // segment's dense range.
      const auto& values = num_.col->values();
      const bool sub = has_sub();
      size_t n = 0;
      if (sub) {
        // Sized for the whole block and written by index; the part left unused by skipped
        // documents is cut off after the loop.
        out_docs_.resize(docs.size());
        out_buckets_.resize(docs.size());
      }
      // Loop-invariant request values and arrays in locals, so that the
      // stores below do not force them to be reloaded.
      const double offset = req_.offset, interval = req_.interval;
      const bool bounded = req_.hard_bounds.has_value();
      const double lo = bounded ? req_.hard_bounds->min : 0, hi = bounded ? req_.hard_bounds->max : 0;
      uint32_t* const dense = dense_.data();
      const uint64_t dense_len = dense_.size();
      DocId* const pair_docs = out_docs_.data();
      uint32_t* const pair_buckets = out_buckets_.data();
      auto loop = [&](auto conv) -> Status {
        uint64_t* counts = counts_.data();
        for (DocId d : docs) {
          const double v = conv(values.get_val(d));
          if (bounded && !(v >= lo && v <= hi)) continue;
          // floor, not truncation, keeps negative values in their own bucket: -3 with interval 10
          // gives -1, where a plain cast would give 0 and merge it with 3.
          const int64_t pos = static_cast<int64_t>(std::floor((v - offset) / interval));
          // A position below the base wraps to a huge unsigned number, so the single comparison
          // that follows covers both ends. Base 3 and position 2 give 2^64 - 1.
          const uint64_t idx = static_cast<uint64_t>(pos - dense_base_);
          if (idx >= dense_len) {
            // Only a value outside the column's recorded range lands here.
            return Error::DataCorruption("fast field value outside the column's range");
          }
          uint32_t slot = dense[idx];
          if (slot == kNone) {
            // new_bucket extends counts_ and bucket_parent_; bucket_pos_ has to grow in the same
            // step, or later ids would read another bucket's position.
            ASSIGN_OR_RETURN(slot, new_bucket(0));
            dense[idx] = slot;
            bucket_pos_.push_back(pos);
            counts = counts_.data();  // the bucket may have moved the counts
          }
          ++counts[slot];
          if (sub) {
            pair_docs[n] = d;
            pair_buckets[n] = slot;
          }
          ++n;
        }
        return OkStatus();
      };
      Status st = OkStatus();
      // The column type is resolved once per block, so that the loop is instantiated with a fixed
      // conversion for U64 and I64.
      switch (num_.type) {
        case ColumnType::kU64: st = loop([](uint64_t raw) { return static_cast<double>(raw); }); break;
        case ColumnType::kI64: st = loop([](uint64_t raw) { return static_cast<double>(SortableToI64(raw)); }); break;
        default: st = loop([this](uint64_t raw) { return num_.to_f64(raw); }); break;
      }
      // Documents outside the hard bounds left no pair, so n may be below the block size. Without
      // the cut the children would receive stale entries.
      if (sub) {
        out_docs_.resize(n);
        out_buckets_.resize(n);
      }
      RETURN_IF_ERROR(st);
      return flush_sub();
    }
    for (size_t i = 0; i < docs.size(); ++i) {
      const uint32_t parent = ParentOf(parents, i);
      positions_.clear();
      Status st = OkStatus();
      num_.for_each_f64(docs[i], [&](double v) { add_value(v, st); });
      RETURN_IF_ERROR(st);
      // A document counts once per bucket however many of its values fall there: 12, 17 and 23
      // with interval 10 give positions 1, 1, 2 and so one hit each in buckets 1 and 2.
      if (positions_.size() > 1) {
        std::sort(positions_.begin(), positions_.end());
        positions_.erase(std::unique(positions_.begin(), positions_.end()), positions_.end());
      }
      for (int64_t pos : positions_) {
        ASSIGN_OR_RETURN(uint32_t b, bucket_for(parent, pos));
        hit(docs[i], b);
      }
    }
    return flush_sub();
  }

  // Child results are indexed by this node's bucket ids, which is why they are harvested before
  // the buckets are sorted out by parent. They are moved into the output, so a node can be
  // harvested once.
  Result<std::vector<IntermediateAgg>> harvest(uint32_t num_parents) override {
    ASSIGN_OR_RETURN(std::vector<IntermediateAggs> subs, harvest_sub());
    std::vector<HistogramResult> results(num_parents);
    for (uint32_t b = 0; b < counts_.size(); ++b) {
      if (bucket_parent_[b] >= num_parents) continue;
      // Each (parent, position) pair has one bucket id, so emplace meets no existing key.
      results[bucket_parent_[b]].buckets.emplace(bucket_pos_[b], Bucket{counts_[b], std::move(subs[b])});
    }
    std::vector<IntermediateAgg> out(num_parents);
    for (uint32_t p = 0; p < num_parents; ++p) out[p].value = std::move(results[p]);
    return out;
  }

 private:
  Error OutOfRange() const {
    return InvalidRequest("histogram `" + agg_.name + "` with interval " + FormatJsonNumber(req_.interval) +
                          " gives bucket positions out of range");
  }

  // Turns one value into a position in positions_. It runs inside a callback that cannot return
  // early, so the first failure is kept in st and the caller checks it after the row.
  void add_value(double v, Status& st) {
    // Infinities and NaN belong to no bucket.
    if (!std::isfinite(v)) return;
    if (req_.hard_bounds && (v < req_.hard_bounds->min || v > req_.hard_bounds->max)) return;
    const double pos = std::floor((v - req_.offset) / req_.interval);
    if (!(std::abs(pos) <= kMaxBucketPos)) {
      if (st.ok()) st = OutOfRange();
      return;
    }
    positions_.push_back(static_cast<int64_t>(pos));
  }

  Result<uint32_t> bucket_for(uint32_t parent, int64_t pos) {
    // The dense table serves parent bucket 0 only. Its range is fixed at init, so a given position
    // is looked up either here or in the map, never in both.
    if (parent == 0 && !dense_.empty() && pos >= dense_base_ &&
        pos - dense_base_ < static_cast<int64_t>(dense_.size())) {
      // The reference stays valid across new_bucket, which grows other arrays but not dense_.
      uint32_t& slot = dense_[static_cast<size_t>(pos - dense_base_)];
      if (slot == kNone) {
        ASSIGN_OR_RETURN(slot, new_bucket(0));
        bucket_pos_.push_back(pos);
      }
      return slot;
    }
    // The cast maps negative positions one to one onto large unsigned keys; the signed position is
    // kept in bucket_pos_.
    auto [it, inserted] = map_.try_emplace({parent, static_cast<uint64_t>(pos)}, kNone);
    if (inserted) {
      ASSIGN_OR_RETURN(it->second, new_bucket(parent));
      bucket_pos_.push_back(pos);
    }
    return it->second;
  }

  // Refers into the request, which must outlive the node.
  const HistogramRequest& req_;
  NumColumn num_;
  // Bucket id by position minus dense_base_, kNone until a document hits the slot; empty when no
  // dense table is used.
  std::vector<uint32_t> dense_;
  int64_t dense_base_ = 0;
  std::unordered_map<std::pair<uint32_t, uint64_t>, uint32_t, PairHash> map_;
  std::vector<int64_t> bucket_pos_;
  // Scratch space for one document's positions, kept as a member to reuse its allocation.
  std::vector<int64_t> positions_;
};

}  // namespace

Result<std::unique_ptr<SegmentAgg>> NewHistogramAgg(const Aggregation& agg, const SegmentContext& ctx) {
  auto node = std::make_unique<HistogramAgg>(agg, ctx);
  RETURN_IF_ERROR(node->init());
  return std::unique_ptr<SegmentAgg>(std::move(node));
}

}  // namespace quarnel::aggregation::internal
