#include "aggregation/segment_agg.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "schema/datetime.h"
#include "schema/ip_addr.h"
#include "schema/json_path.h"
#include "schema/sortable.h"

namespace quarnel::aggregation {

using columnar::Cardinality;
using columnar::ColumnType;
using columnar::U64Column;

Result<std::vector<columnar::ColumnHandle>> SegmentContext::columns(const std::string& field) const {
  if (column_names) {
    auto it = column_names->find(field);
    if (it != column_names->end()) return columnar->columns_by_name(it->second.column);
  }
  return columnar->columns_by_name(field);
}

FieldKind SegmentContext::kind(const std::string& field) const {
  if (column_names) {
    auto it = column_names->find(field);
    if (it != column_names->end()) return it->second.kind;
  }
  return FieldKind::kJsonObject;
}

namespace {

// Bucket positions beyond this magnitude no longer map to distinct keys.
constexpr double kMaxBucketPos = 9.0e15;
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

std::string TypeName(ColumnType t) { return columnar::ColumnTypeName(t); }

// The first u64-mapped column of `field` (numbers, booleans, dates; only
// dates for a date histogram), else its IP column. A path inside a JSON
// field may also hold values of other types (texts): those are no values
// here, while a schema field of another type is refused.
Result<NumColumn> OpenNumColumn(const SegmentContext& ctx, const std::string& field, bool want_date) {
  NumColumn c;
  ASSIGN_OR_RETURN(auto handles, ctx.columns(field));
  const columnar::ColumnHandle* pick = nullptr;
  for (const auto& h : handles) {
    if (want_date ? h.type == ColumnType::kDateTime : columnar::IsU64Mapped(h.type)) {
      pick = &h;
      break;
    }
  }
  for (const auto& h : handles) {
    if (!pick && !want_date && h.type == ColumnType::kIpAddr) pick = &h;
  }
  if (pick && pick->type == ColumnType::kIpAddr) {
    ASSIGN_OR_RETURN(c.ip, pick->open_ip());
    c.type = pick->type;
    return c;
  }
  if (pick) {
    ASSIGN_OR_RETURN(c.col, pick->open_u64());
    c.type = pick->type;
    return c;
  }
  if (handles.empty() || ctx.kind(field) == FieldKind::kJsonObject) return c;
  if (want_date) {
    return InvalidRequest("date_histogram on field " + field + " of column type " + TypeName(handles[0].type) +
                          " is not supported, a date field is required");
  }
  return InvalidRequest("aggregation on field " + field + " is not supported for column type " +
                        TypeName(handles[0].type));
}

// The numeric `missing` value of a metric or bucket over a numeric column:
// a number or a boolean, and an IP address text on a segment without the
// column or with an IP column (counted as its 128-bit number).
Result<std::optional<double>> NumericMissing(const std::optional<Json>& missing, const std::string& field,
                                             const NumColumn& c) {
  if (!missing) return std::optional<double>();
  if (missing->is_number()) return std::optional<double>(missing->as_number());
  if (missing->is_bool()) return std::optional<double>(missing->as_bool() ? 1.0 : 0.0);
  if (missing->is_string() && (!c.col || c.ip)) {
    if (const auto addr = ParseIpAddr(missing->as_string())) {
      return std::optional<double>(static_cast<double>(addr->to_u128()));
    }
  }
  return InvalidRequest("Missing value " + missing->dump() + " for field " + field +
                        " is not supported for column type " + (c.present() ? TypeName(c.type) : std::string("F64")));
}

// Ordinals index arrays sized by the dictionary: a column whose ordinals
// pass the dictionary is corrupt.
Status CheckOrdinals(const columnar::StrColumn& col) {
  const auto& values = col.ordinals().values();
  if (values.num_vals() > 0 && values.max_value() >= col.dictionary().num_terms()) {
    return Error::DataCorruption("term ordinal " + std::to_string(values.max_value()) +
                                 " beyond the dictionary of " + std::to_string(col.dictionary().num_terms()) + " terms");
  }
  return OkStatus();
}

// The terms key of a value of a u64-mapped column.
TermKey ValueKey(ColumnType type, uint64_t raw) {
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

// ValueKey(type, raw).hash() without building the key.
uint64_t ValueHash(ColumnType type, uint64_t raw) {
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
                           FieldKind kind) {
  const bool text = missing.is_string();
  // A JSON path holds values of any type: there the value keeps its own.
  if (kind == FieldKind::kJsonObject) type.reset();
  if (!type) {
    switch (kind) {
      case FieldKind::kStr: type = ColumnType::kStr; break;
      case FieldKind::kBytes: type = ColumnType::kBytes; break;
      case FieldKind::kIpAddr: type = ColumnType::kIpAddr; break;
      case FieldKind::kBool: type = ColumnType::kBool; break;
      case FieldKind::kDate: type = ColumnType::kDateTime; break;
      case FieldKind::kU64:
      case FieldKind::kI64:
      case FieldKind::kF64: type = ColumnType::kF64; break;
      default: type = text ? ColumnType::kStr : missing.is_bool() ? ColumnType::kBool : ColumnType::kF64; break;
    }
  }
  auto refuse = [&]() {
    return InvalidRequest("Missing value " + missing.dump() + " for field " + field +
                          " is not supported for column type " + TypeName(*type));
  };
  TermKey key;
  if (columnar::IsDictionaryEncoded(*type)) {
    if (!text) return refuse();
    key.str = missing.as_string();
    return key;
  }
  if (*type == ColumnType::kIpAddr) {
    const auto addr = text ? ParseIpAddr(missing.as_string()) : std::nullopt;
    if (!addr) return refuse();
    return TermKey::Ip(addr->to_u128());
  }
  if (text || !(missing.is_number() || missing.is_bool())) return refuse();
  const double v = missing.is_bool() ? (missing.as_bool() ? 1.0 : 0.0) : missing.as_number();
  if (*type == ColumnType::kBool) {
    key.kind = TermKey::Kind::kBool;
    key.raw = v != 0;
    return key;
  }
  if (*type == ColumnType::kDateTime) {
    // Milliseconds, as date keys show.
    const double ns = std::clamp(v * 1e6, -9.2e18, 9.2e18);
    key.kind = TermKey::Kind::kDate;
    key.raw = I64ToSortable(static_cast<int64_t>(ns));
    return key;
  }
  return TermKey::F64(v);
}

// ------------------------------------------------------------------ metrics

class MetricAgg final : public SegmentAgg {
 public:
  MetricAgg(const MetricRequest& req, const SegmentContext& ctx) : req_(req), ctx_(ctx) {}

  Status init() {
    ASSIGN_OR_RETURN(auto handles, ctx_.columns(req_.field));
    if (req_.kind == MetricKind::kCardinality) {
      for (const auto& h : handles) {
        if (columnar::IsDictionaryEncoded(h.type)) {
          ASSIGN_OR_RETURN(str_, h.open_str());
          RETURN_IF_ERROR(CheckOrdinals(*str_));
          break;
        }
      }
    }
    // Cardinality counts texts and numbers of a JSON path alike.
    const bool numbers_too = std::any_of(handles.begin(), handles.end(), [](const auto& h) {
      return columnar::IsU64Mapped(h.type) || h.type == ColumnType::kIpAddr;
    });
    if (!str_ || numbers_too) {
      ASSIGN_OR_RETURN(num_, OpenNumColumn(ctx_, req_.field, false));
    }
    if (req_.kind == MetricKind::kCardinality) {
      // Values hash as their terms keys do, so a `missing` value equal to a
      // value (of this segment or another) counts once.
      if (req_.missing) {
        std::optional<ColumnType> type;
        if (str_) type = str_->type();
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
    const uint32_t max_parent = parents.empty() ? 0 : *std::max_element(parents.begin(), parents.end());
    RETURN_IF_ERROR(grow(max_parent + 1));
    switch (req_.kind) {
      case MetricKind::kPercentiles:
        for (size_t i = 0; i < docs.size(); ++i) {
          DDSketch& s = sketches_[ParentOf(parents, i)];
          const size_t before = s.memory_bytes();
          const uint32_t n = num_.for_each_f64(docs[i], [&](double v) { s.add(v); });
          if (n == 0 && missing_) s.add(*missing_);
          // Sketches count against the memory limit as they grow.
          if (s.memory_bytes() > before) RETURN_IF_ERROR(ctx_.limits.add_memory(s.memory_bytes() - before));
        }
        return OkStatus();
      case MetricKind::kCardinality:
        if (!str_ && num_.col) {
          // Numbers alone (an I64 value is its own canonical key).
          const ColumnType type = num_.type;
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
            if (bits.empty()) {
              const uint64_t words = (str_->dictionary().num_terms() + 63) / 64;
              RETURN_IF_ERROR(ctx_.limits.add_memory(words * 8));
              bits.assign(words, 0);
            }
            if (ords.cardinality() == Cardinality::kFull) {
              const uint64_t o = ords.values().get_val(docs[i]);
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
            n += e - b;
          } else if (num_.col) {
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
    if (num_.col && num_.col->cardinality() == Cardinality::kFull && num_.type != ColumnType::kDateTime) {
      // The common case: one value per document.
      const auto& values = num_.col->values();
      auto loop = [&](auto conv) {
        if (parents.empty()) {
          Stats& s = stats_[0];
          if constexpr (kSquares) {
            // Squares block by block: no division per value.
            double block[64];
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
    for (size_t i = 0; i < docs.size(); ++i) {
      Stats& s = stats_[ParentOf(parents, i)];
      const uint32_t n = num_.for_each_f64(docs[i], [&](double v) { Add<kSquares>(s, v); });
      if (n == 0 && missing_) Add<kSquares>(s, *missing_);
    }
    return OkStatus();
  }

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
            for (uint64_t bits = ord_sets_[p][w]; bits != 0; bits &= bits - 1) {
              ords.push_back(w * 64 + static_cast<uint64_t>(std::countr_zero(bits)));
            }
          }
          RETURN_IF_ERROR(str_->dictionary().sorted_ords_to_terms(
              ords, [&](uint64_t, std::string_view term) { h.add_hash(HashBytes(term)); }));
        }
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
  Status grow(uint32_t n) {
    const size_t have = std::max({stats_.size(), sketches_.size(), hlls_.size()});
    if (n <= have) return OkStatus();
    switch (req_.kind) {
      case MetricKind::kPercentiles:
        RETURN_IF_ERROR(ctx_.limits.add_memory((n - have) * sizeof(DDSketch)));
        sketches_.resize(n);
        break;
      case MetricKind::kCardinality:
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

  const MetricRequest& req_;
  SegmentContext ctx_;
  NumColumn num_;
  std::shared_ptr<const columnar::StrColumn> str_;
  std::optional<double> missing_;
  std::optional<uint64_t> missing_hash_;
  std::vector<Stats> stats_;
  std::vector<DDSketch> sketches_;
  std::vector<HyperLogLog> hlls_;
  std::vector<std::vector<uint64_t>> ord_sets_;
};

// ------------------------------------------------------------------ bucket base

struct PairHash {
  size_t operator()(const std::pair<uint32_t, uint64_t>& k) const {
    return static_cast<size_t>(HashU64(k.second ^ (uint64_t{k.first} << 40) ^ k.first));
  }
};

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

// ------------------------------------------------------------------ terms

// Terms reads every column of its field in the segment: a JSON path may
// hold texts in some documents and numbers or booleans in others. Each
// column is a source of keys; text keys are ordinals of the text column.
class TermsAgg final : public BucketAggBase {
 public:
  TermsAgg(const Aggregation& agg, const SegmentContext& ctx)
      : BucketAggBase(agg, ctx), req_(std::get<TermsRequest>(agg.params)) {}

  Status init() {
    RETURN_IF_ERROR(init_sub());
    ASSIGN_OR_RETURN(auto handles, ctx_.columns(req_.field));
    std::optional<ColumnType> unsupported;
    for (const auto& h : handles) {
      if (h.type == ColumnType::kStr) {
        ASSIGN_OR_RETURN(str_, h.open_str());
      } else if (columnar::IsU64Mapped(h.type)) {
        NumColumn c;
        ASSIGN_OR_RETURN(c.col, h.open_u64());
        c.type = h.type;
        nums_.push_back(std::move(c));
      } else if (h.type == ColumnType::kIpAddr) {
        NumColumn c;
        ASSIGN_OR_RETURN(c.ip, h.open_ip());
        c.type = h.type;
        nums_.push_back(std::move(c));
      } else if (!unsupported) {
        unsupported = h.type;
      }
    }
    if (!str_ && nums_.empty() && unsupported) {
      return InvalidRequest("terms aggregation is not supported for column type " + TypeName(*unsupported));
    }
    if (nums_.size() + 1 >= kMissingSource) return AggInternalError("too many columns for one terms aggregation");
    if (req_.missing) {
      std::optional<ColumnType> type;
      if (str_) {
        type = str_->type();
      } else if (!nums_.empty()) {
        type = nums_[0].type;
      }
      ASSIGN_OR_RETURN(TermKey key, MissingKey(*req_.missing, req_.field, type, ctx_.kind(req_.field)));
      missing_key_ = std::move(key);
    }
    if (str_) {
      ords_ = &str_->ordinals();
      RETURN_IF_ERROR(CheckOrdinals(*str_));
      // One slot per term for documents in parent bucket 0.
      const uint64_t terms = str_->dictionary().num_terms();
      RETURN_IF_ERROR(ctx_.limits.add_memory(terms * sizeof(uint32_t)));
      dense_.assign(terms, kNone);
    }
    return OkStatus();
  }

  Status collect(std::span<const DocId> docs, std::span<const uint32_t> parents) override {
    if (parents.empty() && str_ && nums_.empty() && ords_->cardinality() == Cardinality::kFull && !has_sub()) {
      const auto& values = ords_->values();
      for (DocId d : docs) {
        const uint64_t o = values.get_val(d);
        uint32_t b = dense_[o];
        if (b == kNone) {
          ASSIGN_OR_RETURN(b, bucket_for(0, kStrSource, o));
        }
        ++counts_[b];
      }
      return OkStatus();
    }
    for (size_t i = 0; i < docs.size(); ++i) {
      const uint32_t parent = ParentOf(parents, i);
      keys_.clear();
      if (str_) {
        auto [b, e] = ords_->cardinality() == Cardinality::kFull ? std::pair<uint32_t, uint32_t>{docs[i], docs[i] + 1}
                                                                  : ords_->index().value_range(docs[i]);
        for (uint32_t p = b; p < e; ++p) keys_.emplace_back(kStrSource, ords_->value_at(p));
      }
      for (size_t c = 0; c < nums_.size(); ++c) {
        const uint8_t source = static_cast<uint8_t>(c + 1);
        const NumColumn& col = nums_[c];
        if (col.ip) {
          auto [b, e] = col.ip->index().value_range(docs[i]);
          for (uint32_t p = b; p < e; ++p) {
            ASSIGN_OR_RETURN(uint64_t id, ip_id(col.ip->value_at(p)));
            keys_.emplace_back(source, id);
          }
        } else {
          col.for_each_raw(docs[i], [&](uint64_t raw) { keys_.emplace_back(source, raw); });
        }
      }
      if (keys_.empty()) {
        if (!missing_key_) continue;
        keys_.emplace_back(kMissingSource, 0);
      } else if (keys_.size() > 1) {
        std::sort(keys_.begin(), keys_.end());
        keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
      }
      for (const auto& [source, k] : keys_) {
        ASSIGN_OR_RETURN(uint32_t b, bucket_for(parent, source, k));
        hit(docs[i], b);
      }
    }
    return flush_sub();
  }

  Result<std::vector<IntermediateAgg>> harvest(uint32_t num_parents) override {
    const TermsOrder order = req_.order.value_or(TermsOrder{});
    const bool by_count_desc = order.target == TermsOrder::Target::kCount && order.descending;
    const bool by_key = order.target == TermsOrder::Target::kKey;
    const size_t keep = req_.effective_segment_size();
    if (req_.min_doc_count == 0) RETURN_IF_ERROR(add_empty_buckets(num_parents, keep, by_key && order.descending));
    ASSIGN_OR_RETURN(std::vector<IntermediateAggs> subs, harvest_sub());
    std::vector<std::vector<uint32_t>> by_parent(num_parents);
    for (uint32_t b = 0; b < counts_.size(); ++b) {
      if (bucket_parent_[b] < num_parents) by_parent[bucket_parent_[b]].push_back(b);
    }
    std::vector<IntermediateAgg> out(num_parents);
    for (uint32_t p = 0; p < num_parents; ++p) {
      TermsResult r;
      std::vector<uint32_t>& ids = by_parent[p];
      // Only orders that a per-segment cut keeps exact or bounded cut here.
      if ((by_count_desc || by_key) && ids.size() > keep) {
        if (by_key) {
          RETURN_IF_ERROR(sort_by_key(ids, order.descending));
        } else {
          std::nth_element(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(keep), ids.end(),
                           [&](uint32_t a, uint32_t b) { return counts_[a] > counts_[b]; });
        }
        uint64_t cut_max = 0;
        for (size_t i = keep; i < ids.size(); ++i) {
          r.sum_other += counts_[ids[i]];
          cut_max = std::max(cut_max, counts_[ids[i]]);
        }
        if (by_count_desc) {
          r.error = cut_max;
        }
        ids.resize(keep);
      }
      // Two buckets may show the same key (the `missing` key and a value
      // equal to it, or equal numbers of two numeric columns): their counts
      // and sub-results add up.
      Status merged = OkStatus();
      auto add = [&](TermKey key, uint32_t b) {
        auto it = r.buckets.find(key);
        if (it == r.buckets.end()) {
          r.buckets.emplace(std::move(key), Bucket{counts_[b], std::move(subs[b])});
          return;
        }
        if (!merged.ok()) return;
        it->second.doc_count += counts_[b];
        if (has_sub()) merged = Merge(it->second.sub, std::move(subs[b]), agg_.sub);
      };
      std::vector<uint32_t> text_ids;
      for (uint32_t b : ids) {
        if (bucket_source_[b] == kStrSource) {
          text_ids.push_back(b);
        } else {
          add(key_of(b), b);
        }
      }
      RETURN_IF_ERROR(with_terms(text_ids, [&](uint32_t b, std::string_view term) {
        TermKey k;
        k.str = std::string(term);
        add(std::move(k), b);
      }));
      RETURN_IF_ERROR(merged);
      out[p].value = std::move(r);
    }
    return out;
  }

 private:
  static constexpr uint8_t kStrSource = 0;  // sources 1.. are nums_[source - 1]
  static constexpr uint8_t kMissingSource = 255;

  struct BucketRef {
    uint32_t parent;
    uint8_t source;
    uint64_t key;
    bool operator==(const BucketRef&) const = default;
  };
  struct BucketRefHash {
    size_t operator()(const BucketRef& r) const {
      return static_cast<size_t>(HashU64(r.key ^ (uint64_t{r.parent} << 40) ^ r.parent ^ (uint64_t{r.source} << 32)));
    }
  };
  struct U128Hash {
    size_t operator()(columnar::u128 v) const {
      return static_cast<size_t>(HashU64(static_cast<uint64_t>(v) ^ HashU64(static_cast<uint64_t>(v >> 64))));
    }
  };

  // The segment-local id of an IP value (ids follow first sight).
  Result<uint64_t> ip_id(columnar::u128 v) {
    auto [it, inserted] = ip_ids_.try_emplace(v, ip_values_.size());
    if (inserted) {
      RETURN_IF_ERROR(ctx_.limits.add_memory(3 * sizeof(columnar::u128)));
      ip_values_.push_back(v);
    }
    return it->second;
  }

  // Calls f(bucket, term) for the text buckets among `ids`, their terms
  // looked up once, in ordinal order.
  template <typename F>
  Status with_terms(const std::vector<uint32_t>& ids, F&& f) const {
    if (ids.empty()) return OkStatus();
    std::vector<std::pair<uint64_t, uint32_t>> ord_ids;
    for (uint32_t b : ids) ord_ids.emplace_back(bucket_key_[b], b);
    std::sort(ord_ids.begin(), ord_ids.end());
    std::vector<uint64_t> ords;
    for (auto& [o, b] : ord_ids) ords.push_back(o);
    size_t next = 0;
    bool missing_term = false;
    RETURN_IF_ERROR(str_->dictionary().sorted_ords_to_terms(ords, [&](uint64_t o, std::string_view term) {
      if (next >= ord_ids.size() || ord_ids[next].first != o) {
        missing_term = true;
        return;
      }
      f(ord_ids[next++].second, term);
    }));
    if (missing_term || next != ord_ids.size()) return Error::Internal("term corresponding to term_ord does not exist");
    return OkStatus();
  }

  // Sorts buckets by key (text keys by their terms).
  Status sort_by_key(std::vector<uint32_t>& ids, bool descending) const {
    std::vector<std::pair<TermKey, uint32_t>> keyed;
    std::vector<uint32_t> text_ids;
    for (uint32_t b : ids) {
      if (bucket_source_[b] == kStrSource) {
        text_ids.push_back(b);
      } else {
        keyed.emplace_back(key_of(b), b);
      }
    }
    RETURN_IF_ERROR(with_terms(text_ids, [&](uint32_t b, std::string_view term) {
      TermKey k;
      k.str = std::string(term);
      keyed.emplace_back(std::move(k), b);
    }));
    std::sort(keyed.begin(), keyed.end());
    if (descending) std::reverse(keyed.begin(), keyed.end());
    ids.clear();
    for (auto& [k, b] : keyed) ids.push_back(b);
    return OkStatus();
  }

  // min_doc_count 0: the column values that no document of a parent bucket
  // holds become empty buckets of it, up to `keep` per parent and column,
  // the smallest keys first (the largest for a descending key order).
  Status add_empty_buckets(uint32_t num_parents, size_t keep, bool largest_first) {
    auto fill = [&](uint8_t source, uint64_t num_keys, auto key_at) -> Status {
      for (uint32_t parent = 0; parent < num_parents; ++parent) {
        size_t added = 0;
        for (uint64_t i = 0; i < num_keys && added < keep; ++i) {
          const uint64_t key = key_at(largest_first ? num_keys - 1 - i : i);
          const bool present = parent == 0 && source == kStrSource ? dense_[key] != kNone
                                                                   : map_.count(BucketRef{parent, source, key}) > 0;
          if (present) continue;
          RETURN_IF_ERROR(bucket_for(parent, source, key));
          ++added;
        }
      }
      return OkStatus();
    };
    if (str_) RETURN_IF_ERROR(fill(kStrSource, str_->dictionary().num_terms(), [](uint64_t i) { return i; }));
    for (size_t c = 0; c < nums_.size(); ++c) {
      // The column's distinct values (IP values as their local ids), in order.
      const NumColumn& col = nums_[c];
      std::vector<uint64_t> values;
      if (col.ip) {
        std::vector<columnar::u128> ips;
        for (uint32_t doc = 0; doc < col.ip->num_rows(); ++doc) col.ip->row_values(doc, ips);
        RETURN_IF_ERROR(ctx_.limits.add_memory(ips.size() * sizeof(columnar::u128)));
        std::sort(ips.begin(), ips.end());
        ips.erase(std::unique(ips.begin(), ips.end()), ips.end());
        for (columnar::u128 ip : ips) {
          ASSIGN_OR_RETURN(uint64_t id, ip_id(ip));
          values.push_back(id);
        }
      } else {
        const auto& column_values = col.col->values();
        RETURN_IF_ERROR(ctx_.limits.add_memory(uint64_t{column_values.num_vals()} * sizeof(uint64_t)));
        values.reserve(column_values.num_vals());
        for (uint32_t p = 0; p < column_values.num_vals(); ++p) values.push_back(col.col->value_at(p));
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
      }
      RETURN_IF_ERROR(fill(static_cast<uint8_t>(c + 1), values.size(), [&](uint64_t i) { return values[i]; }));
    }
    return OkStatus();
  }

  Result<uint32_t> bucket_for(uint32_t parent, uint8_t source, uint64_t key) {
    if (parent == 0 && source == kStrSource) {
      uint32_t& slot = dense_[key];
      if (slot == kNone) {
        ASSIGN_OR_RETURN(slot, new_bucket(0, false));
        bucket_source_.push_back(source);
        bucket_key_.push_back(key);
      }
      return slot;
    }
    auto [it, inserted] = map_.try_emplace(BucketRef{parent, source, key}, kNone);
    if (inserted) {
      ASSIGN_OR_RETURN(it->second, new_bucket(parent, false));
      bucket_source_.push_back(source);
      bucket_key_.push_back(key);
    }
    return it->second;
  }

  // The key of a bucket that is not a text bucket.
  TermKey key_of(uint32_t bucket) const {
    const uint8_t source = bucket_source_[bucket];
    const uint64_t key = bucket_key_[bucket];
    if (source == kMissingSource) return *missing_key_;
    const NumColumn& col = nums_[source - 1];
    if (col.ip) return TermKey::Ip(ip_values_[key]);
    return ValueKey(col.type, key);
  }

  const TermsRequest& req_;
  std::shared_ptr<const columnar::StrColumn> str_;
  const U64Column* ords_ = nullptr;
  std::vector<NumColumn> nums_;  // the other columns, in type order
  std::optional<TermKey> missing_key_;
  std::vector<uint32_t> dense_;  // text buckets of parent 0, by ordinal
  std::unordered_map<BucketRef, uint32_t, BucketRefHash> map_;
  std::unordered_map<columnar::u128, uint64_t, U128Hash> ip_ids_;
  std::vector<columnar::u128> ip_values_;  // by segment-local id
  std::vector<uint8_t> bucket_source_;     // by bucket id
  std::vector<uint64_t> bucket_key_;       // by bucket id
  std::vector<std::pair<uint8_t, uint64_t>> keys_;
};

// ------------------------------------------------------------------ histogram

class HistogramAgg final : public BucketAggBase {
 public:
  HistogramAgg(const Aggregation& agg, const SegmentContext& ctx)
      : BucketAggBase(agg, ctx), req_(std::get<HistogramRequest>(agg.params)) {}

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
      if (lo <= hi && std::isfinite(lo) && std::isfinite(hi)) {
        const double plo = std::floor((lo - req_.offset) / req_.interval);
        const double phi = std::floor((hi - req_.offset) / req_.interval);
        if (!(std::abs(plo) <= kMaxBucketPos && std::abs(phi) <= kMaxBucketPos)) return OutOfRange();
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
    if (parents.empty() && !dense_.empty() && num_.col->cardinality() == Cardinality::kFull &&
        num_.type != ColumnType::kF64) {
      // One value per document, all in parent bucket 0, positions within the
      // segment's dense range.
      const auto& values = num_.col->values();
      const bool sub = has_sub();
      size_t n = 0;
      if (sub) {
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
          const int64_t pos = static_cast<int64_t>(std::floor((v - offset) / interval));
          const uint64_t idx = static_cast<uint64_t>(pos - dense_base_);
          if (idx >= dense_len) {
            // Only a value outside the column's recorded range lands here.
            return Error::DataCorruption("fast field value outside the column's range");
          }
          uint32_t slot = dense[idx];
          if (slot == kNone) {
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
      switch (num_.type) {
        case ColumnType::kU64: st = loop([](uint64_t raw) { return static_cast<double>(raw); }); break;
        case ColumnType::kI64: st = loop([](uint64_t raw) { return static_cast<double>(SortableToI64(raw)); }); break;
        default: st = loop([this](uint64_t raw) { return num_.to_f64(raw); }); break;
      }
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

  Result<std::vector<IntermediateAgg>> harvest(uint32_t num_parents) override {
    ASSIGN_OR_RETURN(std::vector<IntermediateAggs> subs, harvest_sub());
    std::vector<HistogramResult> results(num_parents);
    for (uint32_t b = 0; b < counts_.size(); ++b) {
      if (bucket_parent_[b] >= num_parents) continue;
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
    if (parent == 0 && !dense_.empty() && pos >= dense_base_ &&
        pos - dense_base_ < static_cast<int64_t>(dense_.size())) {
      uint32_t& slot = dense_[static_cast<size_t>(pos - dense_base_)];
      if (slot == kNone) {
        ASSIGN_OR_RETURN(slot, new_bucket(0));
        bucket_pos_.push_back(pos);
      }
      return slot;
    }
    auto [it, inserted] = map_.try_emplace({parent, static_cast<uint64_t>(pos)}, kNone);
    if (inserted) {
      ASSIGN_OR_RETURN(it->second, new_bucket(parent));
      bucket_pos_.push_back(pos);
    }
    return it->second;
  }

  const HistogramRequest& req_;
  NumColumn num_;
  std::vector<uint32_t> dense_;
  int64_t dense_base_ = 0;
  std::unordered_map<std::pair<uint32_t, uint64_t>, uint32_t, PairHash> map_;
  std::vector<int64_t> bucket_pos_;
  std::vector<int64_t> positions_;
};

// ------------------------------------------------------------------ range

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
        if (r > 0 && v < to_[r - 1]) ranges_.push_back(static_cast<uint32_t>(r - 1));
      });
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

// ------------------------------------------------------------------ top hits

class TopHitsAgg final : public SegmentAgg {
 public:
  TopHitsAgg(const TopHitsRequest& req, const SegmentContext& ctx) : req_(req), ctx_(ctx) {}

  // `docvalue_columns`: (name shown, column name) of each docvalue field.
  Status init(const std::vector<std::pair<std::string, std::string>>& docvalue_columns) {
    for (const TopHitsSort& s : req_.sort) {
      ASSIGN_OR_RETURN(auto handles, ctx_.columns(s.field));
      SortCol c;
      c.desc = s.descending;
      for (const auto& h : handles) {
        if (columnar::IsU64Mapped(h.type)) {
          ASSIGN_OR_RETURN(c.num.col, h.open_u64());
          c.num.type = h.type;
          break;
        }
      }
      if (!c.num.col && !handles.empty()) {
        return InvalidRequest("top_hits cannot sort by field " + s.field + " of column type " +
                              TypeName(handles[0].type));
      }
      sort_.push_back(std::move(c));
    }
    for (const auto& [name, column] : docvalue_columns) {
      ASSIGN_OR_RETURN(auto handles, ctx_.columnar->columns_by_name(column));
      DocValueCol c;
      c.name = name;
      for (const auto& h : handles) {
        if (h.type == ColumnType::kIpAddr) {
          ASSIGN_OR_RETURN(c.num.ip, h.open_ip());
          c.num.type = h.type;
          break;
        }
        if (columnar::IsU64Mapped(h.type)) {
          ASSIGN_OR_RETURN(c.num.col, h.open_u64());
          c.num.type = h.type;
          break;
        }
        if (columnar::IsDictionaryEncoded(h.type)) {
          ASSIGN_OR_RETURN(c.str, h.open_str());
          break;
        }
      }
      docvalues_.push_back(std::move(c));
    }
    return OkStatus();
  }

  Status collect(std::span<const DocId> docs, std::span<const uint32_t> parents) override {
    const uint64_t top_n = std::max<uint64_t>(req_.top_n(), 1);
    for (size_t i = 0; i < docs.size(); ++i) {
      const uint32_t parent = ParentOf(parents, i);
      if (lists_.size() <= parent) lists_.resize(parent + 1);
      std::vector<Candidate>& list = lists_[parent];
      Candidate c;
      c.doc = docs[i];
      for (const SortCol& s : sort_) {
        std::optional<uint64_t> v;
        if (s.num.col) v = s.num.col->first(docs[i]);
        // Documents without a value come last in either order.
        c.keys.push_back(v ? (s.desc ? *v : ~*v) : 0);
      }
      if (list.size() >= 2 * std::min<uint64_t>(top_n, uint64_t{1} << 40)) {
        std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(top_n), list.end(), Better);
        list.resize(top_n);
      }
      const size_t cap_before = list.capacity();
      list.push_back(std::move(c));
      if (list.capacity() != cap_before) {
        // Kept hits count against the memory limit as their lists grow.
        RETURN_IF_ERROR(ctx_.limits.add_memory((list.capacity() - cap_before) *
                                               (sizeof(Candidate) + 8 * sort_.size())));
      }
    }
    return OkStatus();
  }

  Result<std::vector<IntermediateAgg>> harvest(uint32_t num_parents) override {
    std::vector<IntermediateAgg> out(num_parents);
    const uint64_t top_n = req_.top_n();
    for (uint32_t p = 0; p < num_parents; ++p) {
      TopHitsResult r;
      if (p < lists_.size()) {
        std::vector<Candidate>& list = lists_[p];
        if (list.size() > top_n) {
          std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(top_n), list.end(), Better);
          list.resize(top_n);
        }
        for (Candidate& c : list) {
          TopHit h;
          h.keys = std::move(c.keys);
          h.address = DocAddress{ctx_.segment_ord, c.doc};
          h.sort = Json::Array();
          for (size_t k = 0; k < sort_.size(); ++k) {
            std::optional<uint64_t> v;
            if (sort_[k].num.col) v = sort_[k].num.col->first(c.doc);
            h.sort.push_back(v ? ValueJson(sort_[k].num, *v) : Json(nullptr));
          }
          h.docvalues = Json::Object();
          for (const DocValueCol& d : docvalues_) {
            Json values = Json::Array();
            if (d.num.ip) {
              auto [b, e] = d.num.ip->index().value_range(c.doc);
              for (uint32_t pos = b; pos < e; ++pos) {
                values.push_back(Json(Ipv6Addr::FromU128(d.num.ip->value_at(pos)).ToDisplayString()));
              }
            } else if (d.num.col) {
              d.num.for_each_raw(c.doc, [&](uint64_t raw) { values.push_back(ValueJson(d.num, raw)); });
            } else if (d.str) {
              auto [b, e] = d.str->ordinals().index().value_range(c.doc);
              for (uint32_t pos = b; pos < e; ++pos) {
                std::string term;
                ASSIGN_OR_RETURN(bool found, d.str->dictionary().ord_to_term(d.str->ordinals().value_at(pos), &term));
                if (!found) return Error::Internal("term corresponding to term_ord does not exist");
                values.push_back(Json(std::move(term)));
              }
            }
            h.docvalues.set(d.name, std::move(values));
          }
          r.hits.push_back(std::move(h));
        }
      }
      out[p].value = std::move(r);
    }
    return out;
  }

 private:
  struct Candidate {
    std::vector<uint64_t> keys;
    DocId doc = 0;
  };
  struct SortCol {
    NumColumn num;
    bool desc = true;
  };
  struct DocValueCol {
    std::string name;
    NumColumn num;
    std::shared_ptr<const columnar::StrColumn> str;
  };

  static bool Better(const Candidate& a, const Candidate& b) {
    if (a.keys != b.keys) return a.keys > b.keys;
    return a.doc < b.doc;
  }

  static Json ValueJson(const NumColumn& c, uint64_t raw) {
    switch (c.type) {
      case ColumnType::kI64: return Json(SortableToI64(raw));
      case ColumnType::kU64: return Json(raw);
      case ColumnType::kBool: return Json(raw != 0);
      case ColumnType::kDateTime: return Json(DateTime::FromTimestampNanos(SortableToI64(raw)).ToRfc3339());
      default: return Json(SortableToF64(raw));
    }
  }

  const TopHitsRequest& req_;
  SegmentContext ctx_;
  std::vector<SortCol> sort_;
  std::vector<DocValueCol> docvalues_;
  std::vector<std::vector<Candidate>> lists_;
};

}  // namespace

// The docvalue fields a top-hits request reads, as (name shown, column
// name): a name as written, or the columns of the segment a glob matches
// (shown with dots between the keys of a JSON path, as paths are written).
static std::vector<std::pair<std::string, std::string>> DocValueColumns(const TopHitsRequest& req,
                                                                       const SegmentContext& ctx) {
  std::vector<std::pair<std::string, std::string>> out;
  auto seen = [&](const std::string& name) {
    return std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
  };
  auto columns = ctx.columnar->list_columns();
  for (const std::string& pattern : req.docvalue_fields) {
    if (pattern.find('*') == std::string::npos) {
      auto it = ctx.column_names ? ctx.column_names->find(pattern) : ColumnNames::const_iterator();
      const bool known = ctx.column_names && it != ctx.column_names->end();
      if (!seen(pattern)) out.emplace_back(pattern, known ? it->second.column : pattern);
      continue;
    }
    if (!columns.ok()) continue;
    for (const auto& h : *columns) {
      std::string shown = JsonPathDisplay(h.name);
      if (GlobMatch(pattern, shown) && !seen(shown)) out.emplace_back(std::move(shown), h.name);
    }
  }
  return out;
}

Result<SegmentAggs> BuildSegmentAggs(const Aggregations& req, const SegmentContext& ctx) {
  SegmentAggs out;
  for (const Aggregation& a : req) {
    if (const auto* m = std::get_if<MetricRequest>(&a.params)) {
      auto node = std::make_unique<MetricAgg>(*m, ctx);
      RETURN_IF_ERROR(node->init());
      out.push_back(std::move(node));
    } else if (std::holds_alternative<TermsRequest>(a.params)) {
      auto node = std::make_unique<TermsAgg>(a, ctx);
      RETURN_IF_ERROR(node->init());
      out.push_back(std::move(node));
    } else if (std::holds_alternative<HistogramRequest>(a.params)) {
      auto node = std::make_unique<HistogramAgg>(a, ctx);
      RETURN_IF_ERROR(node->init());
      out.push_back(std::move(node));
    } else if (std::holds_alternative<RangeRequest>(a.params)) {
      auto node = std::make_unique<RangeAgg>(a, ctx);
      RETURN_IF_ERROR(node->init());
      out.push_back(std::move(node));
    } else {
      const auto& t = std::get<TopHitsRequest>(a.params);
      auto node = std::make_unique<TopHitsAgg>(t, ctx);
      RETURN_IF_ERROR(node->init(DocValueColumns(t, ctx)));
      out.push_back(std::move(node));
    }
  }
  return out;
}

Status CountKeptTermsBuckets(const IntermediateAggs& results, const Aggregations& req, const AggregationLimits& limits) {
  if (results.size() != req.size()) return AggInternalError("harvest returned the wrong number of results");
  for (size_t i = 0; i < req.size(); ++i) {
    const Aggregations& sub = req[i].sub;
    auto count_sub = [&](const Bucket& b) { return b.sub.empty() ? OkStatus() : CountKeptTermsBuckets(b.sub, sub, limits); };
    if (const auto* t = std::get_if<TermsResult>(&results[i].value)) {
      // One at a time, so that a failure names the first bucket past the limit.
      for (const auto& [key, b] : t->buckets) {
        RETURN_IF_ERROR(limits.add_buckets(1));
        RETURN_IF_ERROR(count_sub(b));
      }
    } else if (const auto* h = std::get_if<HistogramResult>(&results[i].value)) {
      for (const auto& [pos, b] : h->buckets) RETURN_IF_ERROR(count_sub(b));
    } else if (const auto* r = std::get_if<RangeResult>(&results[i].value)) {
      for (const Bucket& b : r->buckets) RETURN_IF_ERROR(count_sub(b));
    }
  }
  return OkStatus();
}

Result<std::vector<IntermediateAggs>> HarvestLevel(SegmentAggs& nodes, const Aggregations& req, uint32_t num_parents) {
  std::vector<IntermediateAggs> out(num_parents);
  for (auto& r : out) r.reserve(req.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    ASSIGN_OR_RETURN(std::vector<IntermediateAgg> per_parent, nodes[i]->harvest(num_parents));
    if (per_parent.size() != num_parents) return AggInternalError("harvest returned the wrong number of buckets");
    for (uint32_t p = 0; p < num_parents; ++p) out[p].push_back(std::move(per_parent[p]));
  }
  return out;
}

}  // namespace quarnel::aggregation
