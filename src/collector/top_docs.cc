#include "collector/top_docs.h"

#include <limits>

#include "collector/top_n_computer.h"

namespace quarnel {

Result<TopDocs> TopDocs::WithLimit(size_t limit) {
  if (limit == 0) return Error::InvalidArgument("Limit must be strictly greater than 0.");
  return TopDocs(limit);
}

size_t TopDocs::top_n() const {
  // Saturates well below the point where the buffer capacity (2 * top_n)
  // would overflow.
  constexpr size_t kMax = std::numeric_limits<size_t>::max() / 4;
  if (limit_ > kMax || offset_ > kMax - limit_) return kMax;
  return limit_ + offset_;
}

namespace {

template <typename F>
class TopSegmentCollector final : public SegmentCollector {
 public:
  TopSegmentCollector(uint32_t segment_ord, size_t top_n) : segment_ord_(segment_ord), top_(top_n) {}
  void collect(DocId doc, float score) override { top_.push(static_cast<F>(score), doc); }
  // Scores at most this can no longer enter the top n.
  F threshold() const { return top_.threshold() ? *top_.threshold() : -std::numeric_limits<F>::infinity(); }
  Fruit harvest() override {
    std::vector<std::pair<F, DocAddress>> out;
    for (const auto& e : std::move(top_).into_sorted_vec()) {
      out.emplace_back(e.feature, DocAddress{segment_ord_, e.doc});
    }
    return Fruit::Of(std::move(out));
  }

 private:
  uint32_t segment_ord_;
  TopNComputer<F, DocId> top_;
};

class FieldSegmentCollector final : public SegmentCollector {
 public:
  FieldSegmentCollector(uint32_t segment_ord, size_t top_n, std::unique_ptr<SortColumn> column,
                        Order order)
      : segment_ord_(segment_ord), top_(top_n), column_(std::move(column)), order_(order) {}

  void collect(DocId doc, float) override { top_.push(key(doc), doc); }
  void collect_block(std::span<const DocId> docs) override {
    for (DocId d : docs) top_.push(key(d), d);
  }
  Fruit harvest() override {
    std::vector<KeyedAddress> out;
    for (const auto& e : std::move(top_).into_sorted_vec()) {
      out.emplace_back(e.feature, DocAddress{segment_ord_, e.doc});
    }
    return Fruit::Of(std::move(out));
  }

 private:
  uint64_t key(DocId doc) const {
    const std::optional<uint64_t> v = column_->first_value(doc);
    if (order_ == Order::kDesc) return v ? *v : 0;
    return ~(v ? *v : std::numeric_limits<uint64_t>::max());
  }

  uint32_t segment_ord_;
  TopNComputer<uint64_t, DocId> top_;
  std::unique_ptr<SortColumn> column_;
  Order order_;
};

template <typename F>
Result<Fruit> MergeTop(const TopDocs& settings, std::vector<Fruit> segment_fruits) {
  TopNComputer<F, DocAddress> top(settings.top_n());
  for (Fruit& f : segment_fruits) {
    using Hits = std::vector<std::pair<F, DocAddress>>;
    ASSIGN_OR_RETURN(Hits hits, f.take<Hits>());
    for (const auto& [feature, address] : hits) top.push(feature, address);
  }
  std::vector<std::pair<F, DocAddress>> out;
  const auto sorted = std::move(top).into_sorted_vec();
  for (size_t i = settings.offset(); i < sorted.size() && out.size() < settings.limit(); ++i) {
    out.emplace_back(sorted[i].feature, sorted[i].doc);
  }
  return Fruit::Of(std::move(out));
}

}  // namespace

Result<std::unique_ptr<SegmentCollector>> TopScoreCollector::for_segment(
    uint32_t segment_ord, const SegmentView&) const {
  return std::unique_ptr<SegmentCollector>(
      std::make_unique<TopSegmentCollector<float>>(segment_ord, settings_.top_n()));
}

Result<Fruit> TopScoreCollector::collect_segment(const Weight& weight, uint32_t segment_ord,
                                                const SegmentView& segment) const {
  // Top-k with pruning: the weight may skip documents (whole blocks) that
  // cannot beat the current threshold, which gives the same hits as
  // scoring every document (counting is a collector of its own).
  TopSegmentCollector<float> c(segment_ord, settings_.top_n());
  const AliveBitSet* alive = segment.alive_bitset();
  RETURN_IF_ERROR(weight.for_each_pruning(c.threshold(), segment, [&](DocId doc, float score) {
    if (alive == nullptr || alive->is_alive(doc)) c.collect(doc, score);
    return c.threshold();
  }));
  return c.harvest();
}

Result<Fruit> TopScoreCollector::merge_fruits(std::vector<Fruit> segment_fruits) const {
  return MergeTop<float>(settings_, std::move(segment_fruits));
}

Result<std::unique_ptr<SegmentCollector>> TopFieldCollector::for_segment(
    uint32_t segment_ord, const SegmentView& segment) const {
  ASSIGN_OR_RETURN(std::unique_ptr<SortColumn> column, segment.sort_column(field_name_));
  if (!column) return Error::Schema("Fast field not available: '" + field_name_ + "'");
  return std::unique_ptr<SegmentCollector>(std::make_unique<FieldSegmentCollector>(
      segment_ord, settings_.top_n(), std::move(column), order_));
}

Result<Fruit> TopFieldCollector::merge_fruits(std::vector<Fruit> segment_fruits) const {
  return MergeTop<uint64_t>(settings_, std::move(segment_fruits));
}

}  // namespace quarnel
