// The metric node of one segment: avg, min, max, sum, stats, extended stats,
// value count, percentiles (a DDSketch) and cardinality (a HyperLogLog++).
#include "aggregation/segment_agg_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "aggregation/ddsketch.h"
#include "aggregation/hyperloglog.h"

namespace quarnel::aggregation::internal {

namespace {

// Keeps one accumulator per parent bucket, in the one vector that fits the request's kind: stats_,
// sketches_ or hlls_ (with ord_sets_ beside it for texts). collect and harvest both call grow
// before they index these vectors.
class MetricAgg final : public SegmentAgg {
 public:
  MetricAgg(const MetricRequest& req, const SegmentContext& ctx) : req_(req), ctx_(ctx) {}

  Status init() {
    ASSIGN_OR_RETURN(auto handles, ctx_.columns(req_.field));
    // Only cardinality reads texts; for the other kinds str_ stays null and the numeric column
    // alone counts.
    if (req_.kind == MetricKind::kCardinality) {
      for (const auto& h : handles) {
        if (columnar::IsDictionaryEncoded(h.type)) {
          ASSIGN_OR_RETURN(str_, h.open_str());
          // collect uses the ordinals as bit positions without a bounds check, so they have to be
          // checked against the dictionary here.
          RETURN_IF_ERROR(CheckOrdinals(*str_));
          break;
        }
      }
    }
    // Cardinality counts texts and numbers of a JSON path alike.
    const bool numbers_too = std::any_of(handles.begin(), handles.end(), [](const auto& h) {
      return columnar::IsU64Mapped(h.type) || h.type == ColumnType::kIpAddr;
    });
    // With a text column and no numeric one the call is skipped, since OpenNumColumn could refuse
    // the field for its type. With no text column it is made even if there are no handles, and
    // num_ may then stay empty.
    if (!str_ || numbers_too) {
      ASSIGN_OR_RETURN(num_, OpenNumColumn(ctx_, req_.field, false));
    }
    if (req_.kind == MetricKind::kCardinality) {
      // Values hash as their terms keys do, so a `missing` value equal to a
      // value (of this segment or another) counts once.
      if (req_.missing) {
        std::optional<ColumnType> type;
        if (str_) type = str_->type();
        // Where a path has both texts and numbers, the numeric column's type decides how `missing`
        // is read.
        if (num_.present()) type = num_.type;
        ASSIGN_OR_RETURN(TermKey key, MissingKey(*req_.missing, req_.field, type, ctx_.kind(req_.field)));
        missing_hash_ = key.hash();
      }
    } else if (!str_) {
      ASSIGN_OR_RETURN(missing_, NumericMissing(req_.missing, req_.field, num_));
    }
    return OkStatus();
  }

  Status collect(std::span<const DocId> docs, std::span<const uint32_t> parents) override {
    // The highest parent id sets the size needed: parents 0, 4, 2 grow the vectors to 5. Growing
    // once, ahead of the loops, also keeps the references taken inside them valid.
    const uint32_t max_parent = parents.empty() ? 0 : *std::max_element(parents.begin(), parents.end());
    RETURN_IF_ERROR(grow(max_parent + 1));
    switch (req_.kind) {
      case MetricKind::kPercentiles:
        for (size_t i = 0; i < docs.size(); ++i) {
          DDSketch& s = sketches_[ParentOf(parents, i)];
          const size_t before = s.memory_bytes();
          const uint32_t n = num_.for_each_f64(docs[i], [&](double v) { s.add(v); });
          // `missing` stands in only for a document without any value, not for each gap in a
          // multi-valued field.
          if (n == 0 && missing_) s.add(*missing_);
          // Sketches count against the memory limit as they grow.
          if (s.memory_bytes() > before) RETURN_IF_ERROR(ctx_.limits.add_memory(s.memory_bytes() - before));
        }
        return OkStatus();
      case MetricKind::kCardinality:
        if (!str_ && num_.col) {
          // Numbers alone (an I64 value is its own canonical key).
          const ColumnType type = num_.type;
          // The type test inside the lambda lets I64 values skip the switch in ValueHash.
          for (size_t i = 0; i < docs.size(); ++i) {
            HyperLogLog& h = hlls_[ParentOf(parents, i)];
            const size_t before = h.memory_bytes();
            const uint32_t n = num_.for_each_raw(docs[i], [&](uint64_t raw) {
              h.add_hash(type == ColumnType::kI64 ? TermKey::HashParts(TermKey::Kind::kI64, raw) : ValueHash(type, raw));
            });
            if (n == 0 && missing_hash_) h.add_hash(*missing_hash_);
            if (h.memory_bytes() > before) RETURN_IF_ERROR(ctx_.limits.add_memory(h.memory_bytes() - before));
          }
          return OkStatus();
        }
        for (size_t i = 0; i < docs.size(); ++i) {
          const uint32_t parent = ParentOf(parents, i);
          uint32_t n = 0;
          if (str_) {
            // Text ordinals as a set first; their terms are hashed once, at harvest.
            const U64Column& ords = str_->ordinals();
            std::vector<uint64_t>& bits = ord_sets_[parent];
            // The set is allocated when the parent sees its first document, so parents without
            // documents cost no bits. A dictionary of 130 terms needs (130 + 63) / 64 = 3 words,
            // or 24 bytes.
            if (bits.empty()) {
              const uint64_t words = (str_->dictionary().num_terms() + 63) / 64;
              RETURN_IF_ERROR(ctx_.limits.add_memory(words * 8));
              bits.assign(words, 0);
            }
            if (ords.cardinality() == Cardinality::kFull) {
              const uint64_t o = ords.values().get_val(docs[i]);
              // Ordinal 70 sets bit 6 of word 1. Repeated ordinals set the same bit again, so
              // duplicates cost nothing.
              bits[o >> 6] |= uint64_t{1} << (o & 63);
              n = 1;
            } else {
              auto [b, e] = ords.index().value_range(docs[i]);
              for (uint32_t p = b; p < e; ++p) {
                const uint64_t o = ords.value_at(p);
                bits[o >> 6] |= uint64_t{1} << (o & 63);
              }
              n = e - b;
            }
          }
          HyperLogLog& h = hlls_[parent];
          const size_t before = h.memory_bytes();
          if (num_.ip) {
            auto [b, e] = num_.ip->index().value_range(docs[i]);
            for (uint32_t p = b; p < e; ++p) h.add_hash(TermKey::Ip(num_.ip->value_at(p)).hash());
            // n adds up texts and numbers, so that `missing` applies only to a document that has
            // neither.
            n += e - b;
          } else if (num_.col) {
            // ValueHash gives a U64 value that fits in an int64 the hash of the equal I64 value,
            // so 5 counts once even if segments store it under different types.
            n += num_.for_each_raw(docs[i], [&](uint64_t raw) { h.add_hash(ValueHash(num_.type, raw)); });
          }
          if (n == 0 && missing_hash_) h.add_hash(*missing_hash_);
          if (h.memory_bytes() > before) RETURN_IF_ERROR(ctx_.limits.add_memory(h.memory_bytes() - before));
        }
        return OkStatus();
      default:
        break;
    }
    if (req_.kind == MetricKind::kExtendedStats) return collect_stats<true>(docs, parents);
    return collect_stats<false>(docs, parents);
  }

  // Chooses at compile time whether a value also updates the squares, which only extended stats
  // ask for.
  template <bool kSquares>
  static void Add(Stats& s, double v) {
    if constexpr (kSquares) {
      s.add(v);
    } else {
      s.add_basic(v);
    }
  }

  template <bool kSquares>
  Status collect_stats(std::span<const DocId> docs, std::span<const uint32_t> parents) {
    // A full column has a value for every document, so `missing` needs no check on this path.
    // Dates go to the general loop below.
    if (num_.col && num_.col->cardinality() == Cardinality::kFull && num_.type != ColumnType::kDateTime) {
      // The common case: one value per document.
      const auto& values = num_.col->values();
      auto loop = [&](auto conv) {
        if (parents.empty()) {
          Stats& s = stats_[0];
          if constexpr (kSquares) {
            // Squares block by block: no division per value.
            double block[64];
            // 130 documents are added as blocks of 64, 64 and 2. The last block is shorter, so its
            // length is passed along with the buffer.
            for (size_t at = 0; at < docs.size(); at += 64) {
              const size_t n = std::min<size_t>(64, docs.size() - at);
              for (size_t i = 0; i < n; ++i) block[i] = conv(values.get_val(docs[at + i]));
              s.add_block(block, n);
            }
          } else {
            for (DocId d : docs) Add<kSquares>(s, conv(values.get_val(d)));
          }
        } else {
          for (size_t i = 0; i < docs.size(); ++i) Add<kSquares>(stats_[parents[i]], conv(values.get_val(docs[i])));
        }
      };
      // Integers without squares are summed exactly in 128 bits.
      auto int_loop = [&](auto conv) {
        if (parents.empty()) {
          Stats& s = stats_[0];
          for (DocId d : docs) s.add_int(conv(values.get_val(d)));
        } else {
          for (size_t i = 0; i < docs.size(); ++i) stats_[parents[i]].add_int(conv(values.get_val(docs[i])));
        }
      };
      switch (num_.type) {
        case ColumnType::kU64:
          if constexpr (kSquares) {
            loop([](uint64_t raw) { return static_cast<double>(raw); });
          } else {
            int_loop([](uint64_t raw) { return raw; });
          }
          break;
        case ColumnType::kI64:
          if constexpr (kSquares) {
            loop([](uint64_t raw) { return static_cast<double>(SortableToI64(raw)); });
          } else {
            int_loop([](uint64_t raw) { return SortableToI64(raw); });
          }
          break;
        case ColumnType::kF64: loop([](uint64_t raw) { return SortableToF64(raw); }); break;
        default: loop([this](uint64_t raw) { return num_.to_f64(raw); }); break;
      }
      return OkStatus();
    }
    // Handles optional and multi-valued columns, IP addresses and dates. Without a column
    // for_each_f64 returns 0, so every document adds `missing` if there is one.
    for (size_t i = 0; i < docs.size(); ++i) {
      Stats& s = stats_[ParentOf(parents, i)];
      const uint32_t n = num_.for_each_f64(docs[i], [&](double v) { Add<kSquares>(s, v); });
      if (n == 0 && missing_) Add<kSquares>(s, *missing_);
    }
    return OkStatus();
  }

  // grow gives parents that received no documents an empty accumulator, so each of them still gets
  // a result. Sketches are moved out, so a node can be harvested once.
  Result<std::vector<IntermediateAgg>> harvest(uint32_t num_parents) override {
    RETURN_IF_ERROR(grow(num_parents));
    std::vector<IntermediateAgg> out(num_parents);
    uint64_t memory = 0;
    for (uint32_t p = 0; p < num_parents; ++p) {
      if (req_.kind == MetricKind::kPercentiles) {
        out[p].value = std::move(sketches_[p]);  // counted while growing
      } else if (req_.kind == MetricKind::kCardinality) {
        HyperLogLog& h = hlls_[p];
        const size_t before = h.memory_bytes();  // counted while collecting
        if (str_ && !ord_sets_[p].empty()) {
          std::vector<uint64_t> ords;
          for (size_t w = 0; w < ord_sets_[p].size(); ++w) {
            // bits & (bits - 1) clears the lowest set bit, so the loop runs once per ordinal
            // present. Word 1 with bits 2 and 6 set yields 66 and 70. Words and bits are walked
            // upwards, which gives sorted_ords_to_terms its ordinals in ascending order.
            for (uint64_t bits = ord_sets_[p][w]; bits != 0; bits &= bits - 1) {
              ords.push_back(w * 64 + static_cast<uint64_t>(std::countr_zero(bits)));
            }
          }
          RETURN_IF_ERROR(str_->dictionary().sorted_ords_to_terms(
              ords, [&](uint64_t, std::string_view term) { h.add_hash(HashBytes(term)); }));
        }
        // Only the growth caused by the terms is added up here, and it is charged in one call
        // after the loop.
        if (h.memory_bytes() > before) memory += h.memory_bytes() - before;
        out[p].value = std::move(h);
      } else {
        out[p].value = stats_[p];
      }
    }
    RETURN_IF_ERROR(ctx_.limits.add_memory(memory));
    return out;
  }

 private:
  // Makes room for n parents and never shrinks. Only the vector of the request's kind is ever
  // filled, so the largest of the three sizes is the current count. Memory is charged before the
  // resize, so a refused request allocates nothing.
  Status grow(uint32_t n) {
    const size_t have = std::max({stats_.size(), sketches_.size(), hlls_.size()});
    if (n <= have) return OkStatus();
    switch (req_.kind) {
      case MetricKind::kPercentiles:
        RETURN_IF_ERROR(ctx_.limits.add_memory((n - have) * sizeof(DDSketch)));
        sketches_.resize(n);
        break;
      case MetricKind::kCardinality:
        // Covers the empty set objects only; collect charges their words when it allocates them.
        RETURN_IF_ERROR(ctx_.limits.add_memory((n - have) * (sizeof(HyperLogLog) + sizeof(ord_sets_[0]))));
        hlls_.resize(n);
        ord_sets_.resize(n);
        break;
      default:
        RETURN_IF_ERROR(ctx_.limits.add_memory((n - have) * sizeof(Stats)));
        stats_.resize(n);
    }
    return OkStatus();
  }

  // Held by reference, so the request must outlive the node.
  const MetricRequest& req_;
  SegmentContext ctx_;
  NumColumn num_;
  std::shared_ptr<const columnar::StrColumn> str_;
  // The value to use for avg, stats, percentiles and the like; cardinality needs only the hash in
  // missing_hash_.
  std::optional<double> missing_;
  std::optional<uint64_t> missing_hash_;
  std::vector<Stats> stats_;
  std::vector<DDSketch> sketches_;
  std::vector<HyperLogLog> hlls_;
  // By parent bucket, one bit per term ordinal seen; empty until the parent's first document.
  std::vector<std::vector<uint64_t>> ord_sets_;
};

}  // namespace

// Hands out the node only after init succeeded, so that collect can rely on its columns being open
// and checked.
Result<std::unique_ptr<SegmentAgg>> NewMetricAgg(const MetricRequest& req, const SegmentContext& ctx) {
  auto node = std::make_unique<MetricAgg>(req, ctx);
  RETURN_IF_ERROR(node->init());
  return std::unique_ptr<SegmentAgg>(std::move(node));
}

}  // namespace quarnel::aggregation::internal
