#include "collector/top_docs.h"

#include <algorithm>
#include <limits>
#include <string>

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

// Within a segment, keys put missing values last. Numeric columns follow
// the column-value rule (a missing value reads as 0 descending and as the
// largest value ascending); term ordinals, whose values are small, keep 0
// for missing values alone, so that no term ties with a missing one.
uint64_t OrdinalRankKey(std::optional<uint64_t> v, Order order) {
  if (!v) return 0;
  return order == Order::kDesc ? *v + 1 : ~*v;
}

uint64_t NumericRankKey(std::optional<uint64_t> v, Order order) {
  if (order == Order::kDesc) return v ? *v : 0;
  return ~(v ? *v : std::numeric_limits<uint64_t>::max());
}

class FieldSegmentCollector final : public SegmentCollector {
 public:
  // `column` is null when the segment has no column for the field.
  FieldSegmentCollector(uint32_t segment_ord, size_t top_n, std::unique_ptr<SortColumn> column,
                        Order order)
      : segment_ord_(segment_ord),
        top_(top_n),
        column_(std::move(column)),
        ordinal_(column_ && column_->is_term_ordinal()),
        order_(order) {}

  void collect(DocId doc, float) override { top_.push(key(doc), doc); }
  void collect_block(std::span<const DocId> docs) override {
    for (DocId d : docs) top_.push(key(d), d);
  }
  Fruit harvest() override {
    FieldSegmentHits out;
    for (const auto& e : std::move(top_).into_sorted_vec()) {
      out.hits.push_back({value(e.doc), DocAddress{segment_ord_, e.doc}});
    }
    out.column = std::move(column_);
    return Fruit::Of(std::move(out));
  }

 private:
  std::optional<uint64_t> value(DocId doc) const {
    return column_ ? column_->first_value(doc) : std::nullopt;
  }
  uint64_t key(DocId doc) const {
    return ordinal_ ? OrdinalRankKey(value(doc), order_) : NumericRankKey(value(doc), order_);
  }

  uint32_t segment_ord_;
  TopNComputer<uint64_t, DocId> top_;
  std::unique_ptr<SortColumn> column_;
  bool ordinal_;
  Order order_;
};

bool IsOrdinal(const FieldSegmentHits& part) {
  return part.column != nullptr && part.column->is_term_ordinal();
}

template <typename F>
Result<Fruit> MergeTop(const TopDocs& settings, std::vector<Fruit> segment_fruits) {
  using Hits = std::vector<std::pair<F, DocAddress>>;
  if (segment_fruits.size() == 1) {
    // One segment's hits already are its best top_n in better-first order
    // (the same order as below, within one segment): only the page is cut.
    ASSIGN_OR_RETURN(Hits hits, segment_fruits[0].take<Hits>());
    const size_t skip = std::min(settings.offset(), hits.size());
    hits.erase(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(skip));
    if (hits.size() > settings.limit()) hits.resize(settings.limit());
    return Fruit::Of(std::move(hits));
  }
  TopNComputer<F, DocAddress> top(settings.top_n());
  for (Fruit& f : segment_fruits) {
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
  // A null column (the segment holds no value for the field) is collected
  // too: its documents are hits without a value.
  ASSIGN_OR_RETURN(std::unique_ptr<SortColumn> column, segment.sort_column(field_name_));
  return std::unique_ptr<SegmentCollector>(std::make_unique<FieldSegmentCollector>(
      segment_ord, settings_.top_n(), std::move(column), order_));
}

uint64_t TopFieldCollector::key_of(std::optional<uint64_t> value) const {
  return NumericRankKey(value, order_);
}

Result<Fruit> TopFieldCollector::merge_fruits(std::vector<Fruit> segment_fruits) const {
  std::vector<FieldSegmentHits> parts;
  parts.reserve(segment_fruits.size());
  size_t ordinal_parts = 0;
  for (Fruit& f : segment_fruits) {
    ASSIGN_OR_RETURN(FieldSegmentHits part, f.take<FieldSegmentHits>());
    if (IsOrdinal(part) && !part.hits.empty()) ++ordinal_parts;
    parts.push_back(std::move(part));
  }
  FruitType out;

  if (ordinal_parts <= 1) {
    // Numbers, or the ordinals of one dictionary: values compare as they are,
    // with the segments' own rank keys. The output key rides along.
    TopNComputer<uint64_t, std::pair<DocAddress, uint64_t>> top(settings_.top_n());
    for (const FieldSegmentHits& part : parts) {
      const bool ordinal = IsOrdinal(part);
      for (const auto& hit : part.hits) {
        const uint64_t rank = ordinal ? OrdinalRankKey(hit.value, order_) : NumericRankKey(hit.value, order_);
        top.push(rank, {hit.address, key_of(hit.value)});
      }
    }
    const auto sorted = std::move(top).into_sorted_vec();
    for (size_t i = settings_.offset(); i < sorted.size() && out.size() < settings_.limit(); ++i) {
      out.emplace_back(sorted[i].doc.second, sorted[i].doc.first);
    }
    return Fruit::Of(std::move(out));
  }

  // Ordinals of several dictionaries say nothing about each other: the
  // terms they stand for decide. Each segment contributes at most top_n
  // hits, so only those are resolved.
  struct Candidate {
    std::optional<uint64_t> value;
    bool is_term = false;
    std::string term;
    DocAddress address;
  };
  std::vector<Candidate> all;
  for (const FieldSegmentHits& part : parts) {
    const bool ordinal = IsOrdinal(part);
    for (const auto& hit : part.hits) {
      Candidate c{hit.value, ordinal && hit.value.has_value(), {}, hit.address};
      if (c.is_term) {
        ASSIGN_OR_RETURN(c.term, part.column->term(*hit.value));
      }
      all.push_back(std::move(c));
    }
  }
  const bool desc = order_ == Order::kDesc;
  // Ascending by (numbers before terms, value); descending reverses that;
  // missing values last; equal values by address.
  auto compare_values = [](const Candidate& a, const Candidate& b) -> int {
    if (a.is_term != b.is_term) return a.is_term ? 1 : -1;
    if (a.is_term) {
      const int c = a.term.compare(b.term);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return *a.value < *b.value ? -1 : (*a.value > *b.value ? 1 : 0);
  };
  std::sort(all.begin(), all.end(), [&](const Candidate& a, const Candidate& b) {
    if (a.value.has_value() != b.value.has_value()) return a.value.has_value();
    if (a.value) {
      const int c = compare_values(a, b);
      if (c != 0) return desc ? c > 0 : c < 0;
    }
    return a.address < b.address;
  });
  for (size_t i = settings_.offset(); i < all.size() && out.size() < settings_.limit(); ++i) {
    out.emplace_back(key_of(all[i].value), all[i].address);
  }
  return Fruit::Of(std::move(out));
}

}  // namespace quarnel
