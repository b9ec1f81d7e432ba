/*
 * Checks an aggregation request against the schema, runs it over each segment and merges the
 * partial results. Create resolves the field names into a column map, which for_segment passes
 * with the request to the nodes it builds. The segment collector feeds documents to those nodes in
 * blocks and packs the outcome, or the error that stopped it, into a fruit. merge_fruits unpacks
 * the fruits, fails on the first error and otherwise folds them into one intermediate result,
 * which RunAggregation turns into JSON.
 */
#include "aggregation/agg_collector.h"

#include <array>

#include "aggregation/segment_agg.h"
#include "collector/search.h"
#include "reader/segment_reader.h"
#include "schema/json_path.h"

namespace quarnel::aggregation {

namespace {

// What a segment collector hands back: its results, or the error that
// ended it while harvesting.
struct SegmentAggFruit {
  Status status;
  IntermediateAggs results;
};

// The first error stays in status_: from then on documents are dropped and harvest returns the
// error instead of results. The request is held by reference, so the AggregationCollector that
// owns it, or a copy sharing it, must outlive this object.
class AggSegmentCollector final : public SegmentCollector {
 public:
  static constexpr size_t kBlock = 64;

  AggSegmentCollector(const Aggregations& req, SegmentAggs nodes, AggregationLimits limits)
      : req_(req), nodes_(std::move(nodes)), limits_(std::move(limits)) {}

  void collect(DocId doc, float) override {
    if (!status_.ok()) return;
    buffer_[len_++] = doc;
    if (len_ == kBlock) flush();
  }
  void collect_block(std::span<const DocId> docs) override {
    if (!status_.ok()) return;
    // With nothing buffered, the documents go to the nodes straight from the caller's span, cut to
    // the block size: 150 documents become runs of 64, 64 and 22. Otherwise they go through the
    // buffer, so that documents collected earlier reach the nodes first.
    if (len_ == 0) {
      for (size_t i = 0; i < docs.size(); i += kBlock) {
        run(docs.subspan(i, std::min(kBlock, docs.size() - i)));
        if (!status_.ok()) return;
      }
      return;
    }
    for (DocId d : docs) collect(d, 0.0f);
  }
  Status status() const override { return status_; }
  Fruit harvest() override {
    SegmentAggFruit fruit;
    // The last partial block must reach the nodes before their results are read. That flush can
    // itself fail, so the status is tested again afterwards.
    if (status_.ok()) flush();
    if (!status_.ok()) {
      fruit.status = status_;
      return Fruit::Of(std::move(fruit));
    }
    auto results = HarvestLevel(nodes_, req_, 1);
    if (!results.ok()) {
      fruit.status = std::move(results).error();
      return Fruit::Of(std::move(fruit));
    }
    // The top level was harvested as a single bucket, so its results are at index 0.
    fruit.results = std::move((*results)[0]);
    // A failure here travels in the fruit's status next to the results, and merge_fruits tests the
    // status before it uses them.
    fruit.status = CountKeptTermsBuckets(fruit.results, req_, limits_);
    return Fruit::Of(std::move(fruit));
  }

 private:
  void flush() {
    if (len_ == 0) return;
    run(std::span<const DocId>(buffer_.data(), len_));
    len_ = 0;
  }
  // Stops at the first node that fails, so later nodes may have missed this block. Their partial
  // results are not used, because harvest tests status_ first.
  void run(std::span<const DocId> docs) {
    for (auto& n : nodes_) {
      Status st = n->collect(docs, {});
      if (!st.ok()) {
        status_ = std::move(st);
        return;
      }
    }
  }

  const Aggregations& req_;
  SegmentAggs nodes_;
  AggregationLimits limits_;
  std::array<DocId, kBlock> buffer_{};
  size_t len_ = 0;
  Status status_;
};

// The column a field name of the request reads: the field's own column, or
// for a JSON path ("attrs.score") the column of that path inside its JSON
// field (the field name itself is never split; dots of the path split it
// into keys, and inside keys too when the field expands dots).
Result<std::string> ColumnFor(const Schema& schema, const std::string& name) {
  const auto resolved = schema.resolve_field_path(name);
  if (!resolved) return InvalidRequest("field " + name + " not found");
  const FieldEntry& entry = schema.entry(resolved->first);
  const bool json = entry.type.kind() == FieldKind::kJsonObject;
  // Only a JSON field can have a path left over after its name. For a text field title, a request
  // for "title.x" is reported as not found.
  if (!resolved->second.empty() && !json) return InvalidRequest("field " + name + " not found");
  if (!entry.type.is_fast()) return InvalidRequest("Field " + name + " is not configured as fast field");
  if (resolved->second.empty()) return entry.name;
  JsonPathWriter path(entry.type.json().expand_dots_enabled);
  for (const std::string& key : SplitJsonPath(resolved->second)) path.push(key);
  return entry.name + kJsonPathSegmentSep + std::string(path.as_str());
}

// Entries are keyed by the name as the request spells it, not by the column name. A name used
// twice just stores the same entry again, and a failure leaves the map unchanged.
Status AddColumn(const Schema& schema, const std::string& name, ColumnNames& columns) {
  ASSIGN_OR_RETURN(std::string column, ColumnFor(schema, name));
  // ColumnFor succeeded, so the name resolves.
  const FieldKind kind = schema.entry(schema.resolve_field_path(name)->first).type.kind();
  columns[name] = FieldColumn{std::move(column), kind};
  return OkStatus();
}

// Whether a docvalue glob may match a column of the fast field `e`: its name,
// or for a JSON field one of its paths (known only per segment).
bool GlobMayMatch(const std::string& pattern, const FieldEntry& e) {
  if (!e.type.is_fast()) return false;
  if (GlobMatch(pattern, e.name)) return true;
  if (e.type.kind() != FieldKind::kJsonObject) return false;
  const std::string prefix = e.name + ".";
  // Compares the text before the first star with the field name plus dot, over the shorter of the
  // two. For a field attrs, "at*" and "attrs.co*" may match and "tag*" may not. A true result does
  // not promise that a segment has such a path.
  const std::string literal = pattern.substr(0, pattern.find('*'));
  return literal.compare(0, std::min(literal.size(), prefix.size()), prefix, 0,
                         std::min(literal.size(), prefix.size())) == 0;
}

// Walks the request tree depth first and stops at the first bad field. Top hits name their fields
// in the sort and docvalue lists, while other aggregations have a single field.
Status CheckFields(const Aggregations& aggs, const Schema& schema, ColumnNames& columns) {
  for (const Aggregation& a : aggs) {
    if (const auto* t = std::get_if<TopHitsRequest>(&a.params)) {
      for (const TopHitsSort& s : t->sort) RETURN_IF_ERROR(AddColumn(schema, s.field, columns));
      for (const std::string& pattern : t->docvalue_fields) {
        bool matched = false;
        if (pattern.find('*') == std::string::npos) {
          // A plain name is entered in the column map, and its specific error is replaced by the
          // message below. A pattern with a star is only checked here and adds no column.
          matched = AddColumn(schema, pattern, columns).ok();
        } else {
          for (const FieldEntry& e : schema.fields()) matched |= GlobMayMatch(pattern, e);
        }
        if (!matched) return InvalidRequest("No fields matched the glob '" + pattern + "' in docvalue_fields");
      }
    } else {
      RETURN_IF_ERROR(AddColumn(schema, a.field(), columns));
    }
    RETURN_IF_ERROR(CheckFields(a.sub, schema, columns));
  }
  return OkStatus();
}

}  // namespace

Result<AggregationCollector> AggregationCollector::Create(Aggregations request, const Schema& schema,
                                                          AggregationLimits limits) {
  RETURN_IF_ERROR(ValidateAggregations(request));
  auto columns = std::make_shared<ColumnNames>();
  RETURN_IF_ERROR(CheckFields(request, schema, *columns));
  return AggregationCollector(std::make_shared<const Aggregations>(std::move(request)), std::move(columns),
                              std::move(limits));
}

Result<std::unique_ptr<SegmentCollector>> AggregationCollector::for_segment(uint32_t segment_ord,
                                                                           const SegmentView& segment) const {
  const auto* reader = dynamic_cast<const SegmentReader*>(&segment);
  // Any other kind of SegmentView gives an error here, since the nodes read fast fields.
  if (reader == nullptr) return AggInternalError("aggregations need a segment reader with fast fields");
  SegmentContext ctx{&reader->fast_fields(), segment_ord, limits_, columns_};
  ASSIGN_OR_RETURN(SegmentAggs nodes, BuildSegmentAggs(*request_, ctx));
  return std::unique_ptr<SegmentCollector>(std::make_unique<AggSegmentCollector>(*request_, std::move(nodes), limits_));
}

Result<Fruit> AggregationCollector::merge_fruits(std::vector<Fruit> segment_fruits) const {
  // Starting from empty results shaped by the request gives a search without segments a
  // well-formed result too.
  IntermediateAggs merged = EmptyResults(*request_);
  for (Fruit& f : segment_fruits) {
    ASSIGN_OR_RETURN(SegmentAggFruit s, f.take<SegmentAggFruit>());
    RETURN_IF_ERROR(s.status);
    RETURN_IF_ERROR(Merge(merged, std::move(s.results), *request_));
  }
  return Fruit::Of(std::move(merged));
}

Result<Json> RunAggregation(const SearcherView& searcher, const Query& query, const Aggregations& request,
                            AggregationLimits limits) {
  // Create takes the request by value, so the collector works on its own copy and the caller's
  // stays unchanged.
  ASSIGN_OR_RETURN(AggregationCollector collector, AggregationCollector::Create(request, searcher.schema(), limits));
  ASSIGN_OR_RETURN(IntermediateAggs merged, SearchTyped(searcher, query, collector));
  return ToResultJson(merged, collector.request(), collector.limits());
}

}  // namespace quarnel::aggregation
