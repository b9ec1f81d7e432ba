// The per-segment aggregation entry points (segment_agg.h) and the column
// and key helpers every node kind shares (segment_agg_internal.h). Each
// node kind lives in its own file: segment_agg_metric.cc (the metrics),
// segment_agg_terms.cc, segment_agg_histogram.cc (histogram and date
// histogram), segment_agg_range.cc and segment_agg_top_hits.cc.
#include "aggregation/segment_agg.h"

#include <algorithm>
#include <limits>

#include "aggregation/segment_agg_internal.h"
#include "schema/ip_addr.h"

namespace quarnel::aggregation {

// Maps the requested field to its column name when the table has an entry and otherwise uses the
// name as given. One name can yield several handles, one per column type, as a JSON path with
// texts and numbers does; callers choose among them.
Result<std::vector<columnar::ColumnHandle>> SegmentContext::columns(const std::string& field) const {
  if (column_names) {
    auto it = column_names->find(field);
    if (it != column_names->end()) return columnar->columns_by_name(it->second.column);
  }
  return columnar->columns_by_name(field);
}

// A field without an entry in the table counts as JSON, which makes callers lenient: OpenNumColumn
// then returns an empty column instead of an error when no type fits.
FieldKind SegmentContext::kind(const std::string& field) const {
  if (column_names) {
    auto it = column_names->find(field);
    if (it != column_names->end()) return it->second.kind;
  }
  return FieldKind::kJsonObject;
}

namespace internal {

std::string TypeName(ColumnType t) { return columnar::ColumnTypeName(t); }

// Picks the column a numeric aggregation reads: the first date column if want_date, else the first
// number-like one, else an IP column. A JSON path with a text and an F64 column gives the F64 one.
// With only a text column it gives an empty NumColumn, so its documents count as having no number.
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
  // Runs after the first loop so that an address column is taken only when there is no number-like
  // column, whatever the order of the handles. Dates do not fall back to it.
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
  // Not finding a column is normal in a segment whose documents lack the field, and a JSON path
  // may hold other types there. Past this line, a typed field has a column of the wrong type,
  // which is an error.
  if (handles.empty() || ctx.kind(field) == FieldKind::kJsonObject) return c;
  if (want_date) {
    return InvalidRequest("date_histogram on field " + field + " of column type " + TypeName(handles[0].type) +
                          " is not supported, a date field is required");
  }
  return InvalidRequest("aggregation on field " + field + " is not supported for column type " +
                        TypeName(handles[0].type));
}

// Turns `missing` into the number that stands in for absent values; booleans become 1 or 0.
// Without `missing` the result is an empty optional, not an error.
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

// Checking the largest ordinal covers all of them: with 5 terms the valid ordinals are 0 to 4, so
// a maximum of 5 is reported as corruption. An empty column is skipped because its maximum says
// nothing.
Status CheckOrdinals(const columnar::StrColumn& col) {
  const auto& values = col.ordinals().values();
  if (values.num_vals() > 0 && values.max_value() >= col.dictionary().num_terms()) {
    return Error::DataCorruption("term ordinal " + std::to_string(values.max_value()) +
                                 " beyond the dictionary of " + std::to_string(col.dictionary().num_terms()) + " terms");
  }
  return OkStatus();
}

// Builds the terms key for documents without a value. The type is that of the segment's column if
// there is one, else it follows from the field's kind, so segments with and without the column
// give keys that can merge.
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
      // For JSON paths the value itself decides: "none" gives a text key, true a boolean one and 4
      // an F64 one.
      default: type = text ? ColumnType::kStr : missing.is_bool() ? ColumnType::kBool : ColumnType::kF64; break;
    }
  }
  // Reads *type, so it may only be called once the type has been settled above.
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
  // Null, arrays and objects are turned away here along with texts, so what follows has a number
  // or a boolean.
  if (text || !(missing.is_number() || missing.is_bool())) return refuse();
  const double v = missing.is_bool() ? (missing.as_bool() ? 1.0 : 0.0) : missing.as_number();
  if (*type == ColumnType::kBool) {
    key.kind = TermKey::Kind::kBool;
    // Any number other than 0 becomes true, so `missing` 1 joins the bucket of stored true values.
    key.raw = v != 0;
    return key;
  }
  // A date key is held in nanoseconds, so 1000000 ms becomes 1e12 ns, shown as
  // 1970-01-01T00:16:40Z. The clamp keeps the double inside the int64 range, beyond which the cast
  // would be undefined.
  if (*type == ColumnType::kDateTime) {
    // Milliseconds, as date keys show.
    const double ns = std::clamp(v * 1e6, -9.2e18, 9.2e18);
    key.kind = TermKey::Kind::kDate;
    key.raw = I64ToSortable(static_cast<int64_t>(ns));
    return key;
  }
  return TermKey::F64(v);
}

}  // namespace internal

// Creates one node per request entry, in request order. HarvestLevel and CountKeptTermsBuckets
// match results to requests by index, so no entry may be skipped or moved. The first node that
// fails to build ends the whole call.
Result<SegmentAggs> BuildSegmentAggs(const Aggregations& req, const SegmentContext& ctx) {
  SegmentAggs out;
  for (const Aggregation& a : req) {
    if (const auto* m = std::get_if<MetricRequest>(&a.params)) {
      ASSIGN_OR_RETURN(auto node, internal::NewMetricAgg(*m, ctx));
      out.push_back(std::move(node));
    } else if (std::holds_alternative<TermsRequest>(a.params)) {
      ASSIGN_OR_RETURN(auto node, internal::NewTermsAgg(a, ctx));
      out.push_back(std::move(node));
    } else if (std::holds_alternative<HistogramRequest>(a.params)) {
      ASSIGN_OR_RETURN(auto node, internal::NewHistogramAgg(a, ctx));
      out.push_back(std::move(node));
    } else if (std::holds_alternative<RangeRequest>(a.params)) {
      ASSIGN_OR_RETURN(auto node, internal::NewRangeAgg(a, ctx));
      out.push_back(std::move(node));
    } else {
      // Whatever is left must be a top hits request: std::get throws on any other alternative, so
      // a new request type needs its own branch before this one.
      ASSIGN_OR_RETURN(auto node, internal::NewTopHitsAgg(std::get<TopHitsRequest>(a.params), ctx));
      out.push_back(std::move(node));
    }
  }
  return out;
}

// Walks the results alongside the requests and charges only terms buckets to the limit; histogram
// and range buckets are just walked for terms below them. Three terms buckets with two terms
// sub-buckets each charge 3 + 3 * 2 = 9.
Status CountKeptTermsBuckets(const IntermediateAggs& results, const Aggregations& req, const AggregationLimits& limits) {
  if (results.size() != req.size()) return AggInternalError("harvest returned the wrong number of results");
  for (size_t i = 0; i < req.size(); ++i) {
    const Aggregations& sub = req[i].sub;
    // A bucket without sub-results is passed over, since the size check at the top would otherwise
    // reject it whenever the request has sub-aggregations.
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

// Turns results grouped by node into results grouped by parent bucket: out[p][i] is what node i
// gathered for parent p. Two nodes and three parents give three lists of two, each in request
// order.
Result<std::vector<IntermediateAggs>> HarvestLevel(SegmentAggs& nodes, const Aggregations& req, uint32_t num_parents) {
  std::vector<IntermediateAggs> out(num_parents);
  for (auto& r : out) r.reserve(req.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    ASSIGN_OR_RETURN(std::vector<IntermediateAgg> per_parent, nodes[i]->harvest(num_parents));
    // Checked before the loop below indexes per_parent by parent number; a shorter list would be
    // read past its end.
    if (per_parent.size() != num_parents) return AggInternalError("harvest returned the wrong number of buckets");
    for (uint32_t p = 0; p < num_parents; ++p) out[p].push_back(std::move(per_parent[p]));
  }
  return out;
}

}  // namespace quarnel::aggregation
