// The terms node of one segment: a bucket per distinct value of its field.
#include "aggregation/segment_agg_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "aggregation/hyperloglog.h"

namespace quarnel::aggregation::internal {

namespace {

// Terms reads every column of its field in the segment: a JSON path may
// hold texts in some documents and numbers or booleans in others. Each
// column is a source of keys; text keys are ordinals of the text column.
class TermsAgg final : public BucketAggBase {
 public:
  TermsAgg(const Aggregation& agg, const SegmentContext& ctx)
      : BucketAggBase(agg, ctx), req_(std::get<TermsRequest>(agg.params)) {}

  // Sorts the field's columns into str_ and nums_, then resolves the missing key and sets up the
  // ordinal table. collect and harvest rely on all three, so they may run only after init has
  // succeeded.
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
    // An unsupported column beside a usable one is passed over; it is an error only when nothing
    // else can supply keys. A field without any column gets through, and its documents then count
    // as having no value.
    if (!str_ && nums_.empty() && unsupported) {
      return InvalidRequest("terms aggregation is not supported for column type " + TypeName(*unsupported));
    }
    // A source number is one byte: nums_[c] is source c + 1, and 255 marks the missing key. With
    // 253 columns the highest source is 253 and the check passes; 254 columns fail it, so no
    // column can reach the missing marker.
    if (nums_.size() + 1 >= kMissingSource) return AggInternalError("too many columns for one terms aggregation");
    // The key's type follows the text column if there is one, else the first of nums_. With
    // neither, type stays empty and MissingKey is left to choose from the field's kind.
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
      // The table is charged before it is allocated, so a dictionary too large for the limit fails
      // without taking the space. dense_ is later indexed directly by ordinal, so every ordinal
      // has to be below num_terms().
      RETURN_IF_ERROR(ctx_.limits.add_memory(terms * sizeof(uint32_t)));
      dense_.assign(terms, kNone);
    }
    return OkStatus();
  }

  Status collect(std::span<const DocId> docs, std::span<const uint32_t> parents) override {
    // Shortcut for a top-level terms node over one text column in which every document has exactly
    // one value. The document id is then the value's position, no key list or deduplication is
    // needed, and the missing key cannot apply. Without sub-aggregations there is nothing to
    // flush, so it returns before flush_sub.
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
        // A full column stores one value per document at the document's own position, so document
        // 7 covers the range [7, 8). Other columns look the range up in their index.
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
            // A 128-bit address does not fit the 64-bit key, so its segment-local id takes its
            // place.
            ASSIGN_OR_RETURN(uint64_t id, ip_id(col.ip->value_at(p)));
            keys_.emplace_back(source, id);
          }
        } else {
          col.for_each_raw(docs[i], [&](uint64_t raw) { keys_.emplace_back(source, raw); });
        }
      }
      // The missing key applies only when none of the field's columns has a value for the
      // document, not when a single column lacks one.
      if (keys_.empty()) {
        if (!missing_key_) continue;
        keys_.emplace_back(kMissingSource, 0);
      } else if (keys_.size() > 1) {
        // A document counts once per key however often it repeats it: (0, 7), (1, 7), (0, 7)
        // becomes (0, 7), (1, 7). The same number under two sources stays two keys, because equal
        // raw numbers of different columns need not mean the same value.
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

  // Turns the collected buckets into one result per parent: add the empty buckets if asked for,
  // group the ids by parent, cut each group to the segment size, then replace ordinals and raw
  // numbers by real keys. Terms are read after the cut, so a count order looks up only the terms
  // it keeps.
  Result<std::vector<IntermediateAgg>> harvest(uint32_t num_parents) override {
    const TermsOrder order = req_.order.value_or(TermsOrder{});
    const bool by_count_desc = order.target == TermsOrder::Target::kCount && order.descending;
    const bool by_key = order.target == TermsOrder::Target::kKey;
    const size_t keep = req_.effective_segment_size();
    // This must come before harvest_sub, since it creates buckets and subs is indexed by every
    // bucket id below.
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
          // This only partitions: the `keep` largest counts move to the front in no particular
          // order, which is enough because the rest is dropped and the kept ones go into a keyed
          // container.
          std::nth_element(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(keep), ids.end(),
                           [&](uint32_t a, uint32_t b) { return counts_[a] > counts_[b]; });
        }
        // With counts 9, 7, 4, 3 and keep 2, sum_other grows by 7 and cut_max is 4. For descending
        // counts that becomes the error: a key dropped here had at most 4 documents in this
        // segment.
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
      // The first bucket with a key moves its sub-results in, and later ones are merged into it.
      // The callback cannot return an error, so a failed merge is held in `merged`, stops further
      // merging and is returned after the loop. Each bucket is passed once, as its entry in subs
      // is moved from.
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
      // Text buckets are set aside so that with_terms can fetch their terms in one pass over the
      // dictionary.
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

  // Names a bucket kept in map_. What key holds depends on source: an ordinal for text, the raw
  // 64-bit form for numbers, a local id for IP values, and 0 for the missing key.
  struct BucketRef {
    uint32_t parent;
    uint8_t source;
    uint64_t key;
    bool operator==(const BucketRef&) const = default;
  };
  struct BucketRefHash {
    size_t operator()(const BucketRef& r) const {
      // The parent goes in twice because the shift by 40 pushes its bits from 24 up out of the
      // word: parent 1 << 24 would shift to 0. Collisions cost only time, since equality compares
      // all three fields.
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
    // The id offered is the current length of ip_values_, which is the index the value gets when
    // it is pushed, so ip_values_[id] leads back from id to address.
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
    // This return also covers a segment without a text column: str_ is null there, but no text
    // buckets exist either.
    if (ids.empty()) return OkStatus();
    std::vector<std::pair<uint64_t, uint32_t>> ord_ids;
    for (uint32_t b : ids) ord_ids.emplace_back(bucket_key_[b], b);
    // sorted_ords_to_terms takes ordinals in ascending order, and ord_ids sorted the same way lets
    // `next` pair each term with its bucket. The ids should belong to one parent, where no ordinal
    // occurs twice. A term out of step or a bucket left over is an internal error.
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
    // Ordinals and raw values of different sources cannot be compared, so every bucket gets its
    // full TermKey before sorting. Equal keys fall back to the bucket id.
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
    // key_at(i) gives the i-th smallest key. With five keys of which 0 and 2 are present and keep
    // 2, this adds 1 and 3, or 4 and 3 when largest_first is set. Present keys do not use up the
    // allowance.
    auto fill = [&](uint8_t source, uint64_t num_keys, auto key_at) -> Status {
      for (uint32_t parent = 0; parent < num_parents; ++parent) {
        size_t added = 0;
        for (uint64_t i = 0; i < num_keys && added < keep; ++i) {
          const uint64_t key = key_at(largest_first ? num_keys - 1 - i : i);
          // Text buckets of parent 0 live in dense_ and not in map_, so the lookup has to follow
          // the same split as bucket_for.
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
          // Ids follow first sight, not address order, so they are gathered in the order of the
          // sorted addresses and must not be sorted themselves. If the lower address was seen
          // second, values is {1, 0}.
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

  // Finds the bucket of a key under a parent, or creates it. Text keys of parent 0 use the dense_
  // table and all others the hash map. Each new bucket also appends its source and key, which
  // keeps both vectors aligned with the bucket ids; a bucket made elsewhere would shift them.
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
    // Callers split off the text buckets first, since source 0 has no entry in nums_. A missing
    // bucket is made only when missing_key_ is set, so dereferencing it is valid.
    const uint8_t source = bucket_source_[bucket];
    const uint64_t key = bucket_key_[bucket];
    if (source == kMissingSource) return *missing_key_;
    const NumColumn& col = nums_[source - 1];
    if (col.ip) return TermKey::Ip(ip_values_[key]);
    return ValueKey(col.type, key);
  }

  // Refers into the aggregation passed to the constructor, which must outlive this node.
  const TermsRequest& req_;
  std::shared_ptr<const columnar::StrColumn> str_;
  // Points into the column that str_ keeps alive; null when the field has no text column.
  const U64Column* ords_ = nullptr;
  std::vector<NumColumn> nums_;  // the other columns, in type order
  std::optional<TermKey> missing_key_;
  std::vector<uint32_t> dense_;  // text buckets of parent 0, by ordinal
  // Every bucket that dense_ does not cover.
  std::unordered_map<BucketRef, uint32_t, BucketRefHash> map_;
  std::unordered_map<columnar::u128, uint64_t, U128Hash> ip_ids_;
  std::vector<columnar::u128> ip_values_;  // by segment-local id
  std::vector<uint8_t> bucket_source_;     // by bucket id
  std::vector<uint64_t> bucket_key_;       // by bucket id
  // Keys of the document at hand, a member so that its storage is reused from one document to the
  // next.
  std::vector<std::pair<uint8_t, uint64_t>> keys_;
};

}  // namespace

Result<std::unique_ptr<SegmentAgg>> NewTermsAgg(const Aggregation& agg, const SegmentContext& ctx) {
  auto node = std::make_unique<TermsAgg>(agg, ctx);
  RETURN_IF_ERROR(node->init());
  return std::unique_ptr<SegmentAgg>(std::move(node));
}

}  // namespace quarnel::aggregation::internal
