// The top hits node of one segment: the best documents of each bucket by
// its sort fields, with their docvalue fields.
#include "aggregation/segment_agg_internal.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "schema/json_path.h"

namespace quarnel::aggregation::internal {

namespace {

// Keeps the best documents of each parent bucket and renders them with their sort values and
// docvalue fields. init opens the columns and must come before collect, which turns each
// document's sort values into keys where larger is better and adds it to the parent's list. Lists
// are cut now and then while collecting, so they may hold more than the wanted number until
// harvest makes the final cut. Only the survivors have their column values read for display.
class TopHitsAgg final : public SegmentAgg {
 public:
  TopHitsAgg(const TopHitsRequest& req, const SegmentContext& ctx) : req_(req), ctx_(ctx) {}

  // `docvalue_columns`: (name shown, column name) of each docvalue field.
  Status init(const std::vector<std::pair<std::string, std::string>>& docvalue_columns) {
    // Each sort field uses its first column with a 64-bit mapped type. A field without any column
    // in this segment is accepted with a null column, so its documents all count as having no
    // value; a field with only other types is an error.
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
      // The first column of a readable type wins. If none fits, the field still appears in each
      // hit, with an empty array.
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
    // A request for zero hits still keeps a short list here, of at most two candidates. harvest
    // cuts by the plain top_n and so returns none of them.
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
      // Cutting only at twice the wanted size spreads the cost over many documents: for 10 hits
      // the list grows to 20, is cut to the best 10, and grows again. The cap of 1 << 40 stops the
      // doubling from wrapping around; a top_n of 1 << 63 would otherwise give 0.
      if (list.size() >= 2 * std::min<uint64_t>(top_n, uint64_t{1} << 40)) {
        std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(top_n), list.end(), Better);
        list.resize(top_n);
      }
      // Cutting the list leaves its capacity alone, so refilling it reallocates nothing and is not
      // charged a second time.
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
        // The kept hits are the best top_n but in no particular order. Each one carries its keys
        // and address, so it can still be ranked later.
        if (list.size() > top_n) {
          std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(top_n), list.end(), Better);
          list.resize(top_n);
        }
        for (Candidate& c : list) {
          TopHit h;
          h.keys = std::move(c.keys);
          h.address = DocAddress{ctx_.segment_ord, c.doc};
          h.sort = Json::Array();
          // The values shown are read from the columns again because the keys cannot serve:
          // ascending keys have their bits inverted, and a missing value has become a plain 0
          // where the result must show null.
          for (size_t k = 0; k < sort_.size(); ++k) {
            std::optional<uint64_t> v;
            if (sort_[k].num.col) v = sort_[k].num.col->first(c.doc);
            h.sort.push_back(v ? ValueJson(sort_[k].num, *v) : Json(nullptr));
          }
          h.docvalues = Json::Object();
          // Each docvalue is an array, whether the document has no value, one or several.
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
  // One key per sort field, in request order, already adjusted for direction so that larger is
  // better.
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

  // Compares keys field by field, the larger first, with the lower document id breaking ties.
  // Document ids differ within a list, so the choice of kept hits does not depend on the order
  // they came in. Without sort fields the lowest ids win.
  static bool Better(const Candidate& a, const Candidate& b) {
    if (a.keys != b.keys) return a.keys > b.keys;
    return a.doc < b.doc;
  }

  // Undoes the order-preserving 64-bit mapping for the column's type; a type not named here is
  // read as a double. IP columns must not come here, and harvest handles them in a branch of their
  // own.
  static Json ValueJson(const NumColumn& c, uint64_t raw) {
    switch (c.type) {
      case ColumnType::kI64: return Json(SortableToI64(raw));
      case ColumnType::kU64: return Json(raw);
      case ColumnType::kBool: return Json(raw != 0);
      case ColumnType::kDateTime: return Json(DateTime::FromTimestampNanos(SortableToI64(raw)).ToRfc3339());
      default: return Json(SortableToF64(raw));
    }
  }

  // Held by reference, so the request must outlive the node; the context is a copy.
  const TopHitsRequest& req_;
  SegmentContext ctx_;
  std::vector<SortCol> sort_;
  std::vector<DocValueCol> docvalues_;
  // Candidates by parent bucket. Parents past the end, or with an empty list, give a result
  // without hits.
  std::vector<std::vector<Candidate>> lists_;
};

// The docvalue fields a top-hits request reads, as (name shown, column
// name): a name as written, or the columns of the segment a glob matches
// (shown with dots between the keys of a JSON path, as paths are written).
std::vector<std::pair<std::string, std::string>> DocValueColumns(const TopHitsRequest& req, const SegmentContext& ctx) {
  std::vector<std::pair<std::string, std::string>> out;
  // The first entry for a shown name wins, so a field that is both written out and matched by a
  // glob appears once.
  auto seen = [&](const std::string& name) {
    return std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
  };
  auto columns = ctx.columnar->list_columns();
  for (const std::string& pattern : req.docvalue_fields) {
    if (pattern.find('*') == std::string::npos) {
      // column_names may be null, and a name it does not know is used as the column name itself.
      auto it = ctx.column_names ? ctx.column_names->find(pattern) : ColumnNames::const_iterator();
      const bool known = ctx.column_names && it != ctx.column_names->end();
      if (!seen(pattern)) out.emplace_back(pattern, known ? it->second.column : pattern);
      continue;
    }
    // A failed listing drops only the glob patterns; names written out do not need it.
    if (!columns.ok()) continue;
    for (const auto& h : *columns) {
      std::string shown = JsonPathDisplay(h.name);
      // The pattern is matched against the displayed path, while the stored name is kept for
      // opening the column.
      if (GlobMatch(pattern, shown) && !seen(shown)) out.emplace_back(std::move(shown), h.name);
    }
  }
  return out;
}

}  // namespace

// The docvalue names are resolved against this segment's own columns, then handed to init; a node
// whose init failed is not returned.
Result<std::unique_ptr<SegmentAgg>> NewTopHitsAgg(const TopHitsRequest& req, const SegmentContext& ctx) {
  auto node = std::make_unique<TopHitsAgg>(req, ctx);
  RETURN_IF_ERROR(node->init(DocValueColumns(req, ctx)));
  return std::unique_ptr<SegmentAgg>(std::move(node));
}

}  // namespace quarnel::aggregation::internal
