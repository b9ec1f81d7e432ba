/*
 * Collects the documents of one segment in memory and writes out its posting lists, field norms,
 * fast fields and stored values. Each added document takes the next id and goes to the fast
 * fields, then the postings table, then the document store. A term's key is built in term_buffer_
 * from the field number, a type code and the value; in JSON fields a numeric path id stands for
 * the path until the end. finalize() then sorts the collected terms, puts the path text back and
 * replays the recorded postings into the serializer. Create() comes first and finalize() last,
 * once; a failure while indexing a document makes the later calls fail too.
 */
#include "indexer/segment_writer.h"

#include <algorithm>
#include <cstring>

#include "common/doc_id.h"
#include "postings/serializer.h"
#include "schema/term.h"
#include "schema/term_value.h"
#include "schema/value_type.h"
#include "tokenizer/facet_tokenizer.h"

namespace quarnel {

namespace segment_writer_internal {

// The document's values as the document store reads them (field and value of
// each), without copying them.
struct StoredRef {
  // Borrowed from the document, so it is valid only while the document's value vector is
  // unchanged.
  const FieldValue* fv;
};
// Kept in StoredRef's namespace, as is ValueOf, so that a template given a StoredRef finds both by
// argument-dependent lookup.
inline Field FieldOf(const StoredRef& r) { return r.fv->field; }
inline const OwnedValue& ValueOf(const StoredRef& r) { return r.fv->value; }

// Holds a reference to the vector: the document must outlive this object and any iterator taken
// from it.
class StoredValues {
 public:
  explicit StoredValues(const std::vector<FieldValue>& values) : values_(values) {}
  struct Iter {
    const FieldValue* p;
    StoredRef operator*() const { return StoredRef{p}; }
    Iter& operator++() {
      ++p;
      return *this;
    }
    bool operator!=(const Iter& o) const { return p != o.p; }
  };
  Iter begin() const { return Iter{values_.data()}; }
  Iter end() const { return Iter{values_.data() + values_.size()}; }

 private:
  const std::vector<FieldValue>& values_;
};

}  // namespace segment_writer_internal

namespace {

// Highest byte first: 258 becomes 00 00 01 02. LoadU32Be must keep the same order, since
// collect_terms() reads field numbers and path ids back with it.
inline void PutU32Be(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Each byte is widened before its shift; otherwise it would be promoted to a signed int, and a
// first byte of 128 or more would be shifted into the sign bit.
inline uint32_t LoadU32Be(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Adds neither a length nor an end mark, so the caller has to know where the value ends.
inline void PutValueBytes(std::vector<uint8_t>& out, std::string_view s) {
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(s.data()),
             reinterpret_cast<const uint8_t*>(s.data()) + s.size());
}

// JSON header: field number, 'j', path id.
constexpr size_t kJsonTermPrefixLen = kTermHeaderLen + 4;

}  // namespace

// What indexing needs to know of a field, worked out once in Create() so that no document has to
// look it up in the schema. fields_[f] belongs to field number f; the token total grows over the
// whole segment.
struct SegmentWriter::FieldIndexer {
  Field field = 0;
  FieldKind kind = FieldKind::kStr;
  bool indexed = false;
  bool fieldnorms = false;
  RecordOption option = RecordOption::kBasic;
  // The recorder of text values (text fields, JSON text leaves); every other
  // term records documents only.
  RecorderKind recorder = RecorderKind::kDocs;
  // Used for the kinds that give one term per value; text, facet and JSON fields pass their own
  // code to set_term_header().
  uint8_t type_code = 's';
  bool expand_dots = false;
  // Set for every text and JSON field, indexed or not, because Create() fails without it. The
  // indexing code therefore dereferences it unchecked.
  std::optional<TextAnalyzer> analyzer;
  FacetTokenizer facet_tokenizer;
  // Tokens indexed in the segment (text and JSON fields).
  uint64_t total_num_tokens = 0;
};

// The initializer of fieldnorms_ reads schema_, so the class must declare schema_ before it:
// members are initialized in declaration order, not in the order of this list. fields_ and
// serializer_ are filled in by Create().
SegmentWriter::SegmentWriter(Segment segment, std::shared_ptr<const Schema> schema,
                             size_t table_capacity, FastFieldsWriter fast_fields)
    : segment_(std::move(segment)),
      schema_(std::move(schema)),
      postings_(table_capacity),
      fieldnorms_([&] {
        std::vector<bool> norms;
        for (const FieldEntry& e : schema_->fields()) norms.push_back(e.type.has_fieldnorms());
        return norms;
      }()),
      fast_fields_(std::move(fast_fields)) {}

// Defined here, where FieldIndexer is a complete type, because destroying the unique_ptrs in
// fields_ needs its definition.
SegmentWriter::~SegmentWriter() = default;

// Builds a field's settings in schema order, so that the position in `fields` equals the field
// number.
Result<std::unique_ptr<SegmentWriter>> SegmentWriter::Create(
    uint64_t memory_budget, Segment segment, const TokenizerManager& tokenizers,
    const TokenizerManager& fast_field_tokenizers) {
  ASSIGN_OR_RETURN(size_t capacity, ComputeTableCapacity(memory_budget));
  std::shared_ptr<const Schema> schema = segment.schema();
  if (schema == nullptr) return Error::Internal("segment without a schema");

  std::vector<std::unique_ptr<FieldIndexer>> fields;
  for (Field f = 0; f < schema->num_fields(); ++f) {
    const FieldEntry& entry = schema->entry(f);
    auto fi = std::make_unique<FieldIndexer>();
    fi->field = f;
    fi->kind = entry.type.kind();
    fi->indexed = entry.type.is_indexed();
    fi->fieldnorms = entry.type.has_fieldnorms();
    fi->option = entry.type.index_record_option().value_or(RecordOption::kBasic);
    fi->type_code = static_cast<uint8_t>(entry.type.value_type_code());
    if (fi->kind == FieldKind::kStr || fi->kind == FieldKind::kJsonObject) {
      // Other kinds keep kDocs, which matches the DocIdRecorder their terms are recorded with.
      fi->recorder = RecorderKindFor(fi->option);
      const TextFieldIndexing* indexing = entry.type.text_indexing();
      // A text or JSON field without indexing options still asks for "default", so that tokenizer
      // has to be registered even if the field is not indexed.
      const std::string& name = indexing != nullptr ? indexing->tokenizer : "default";
      fi->analyzer = tokenizers.get(name);
      if (!fi->analyzer) return Error::Schema("Error getting tokenizer for field: " + entry.name);
      if (fi->kind == FieldKind::kJsonObject) {
        fi->expand_dots = entry.type.json().expand_dots_enabled;
      }
    }
    fields.push_back(std::move(fi));
  }
  ASSIGN_OR_RETURN(FastFieldsWriter fast, FastFieldsWriter::Create(*schema, fast_field_tokenizers));

  std::unique_ptr<SegmentWriter> w(
      new SegmentWriter(std::move(segment), std::move(schema), capacity, std::move(fast)));
  w->fields_ = std::move(fields);
  // Opened last, after the budget, schema and tokenizers have been accepted, and on the writer's
  // own segment because the parameter has been moved from.
  ASSIGN_OR_RETURN(w->serializer_, SegmentSerializer::Open(w->segment_));
  w->term_buffer_.reserve(256);
  return w;
}

// Keeps the error for good. A document that fails midway may already have left values in the fast
// fields or the postings table, and nothing here takes them out again, so the writer must not go
// on.
Status SegmentWriter::fail(Error error) {
  failed_ = error;
  return error;
}

// A document refused by the schema check or the size limit has changed nothing, so the writer
// stays usable. An error in a later step goes through fail() and ends it.
Status SegmentWriter::add_document(const AddOperation& op) {
  if (finalized_) return Error::Internal("segment writer used after finalize");
  if (failed_) return *failed_;
  const Document& document = op.document;
  RETURN_IF_ERROR(CheckDocumentAgainstSchema(*schema_, document));
  // The last id given out is TERMINATED - 2, so no document gets the id TERMINATED itself.
  if (max_doc_ >= TERMINATED - 1) {
    return Error::InvalidArgument("a segment cannot hold more than 2147483646 documents");
  }
  const uint32_t doc = max_doc_;
  // The position in opstamps_ is the document id. If a later step fails, the surplus entry does no
  // harm, because finalize() then returns the error instead of the list.
  opstamps_.push_back(op.opstamp);

  Status st = fast_fields_.add_document(doc, document);
  if (!st.ok()) return fail(std::move(st).error());
  st = index_document(doc, document);
  if (!st.ok()) return fail(std::move(st).error());
  st = serializer_->store().store(segment_writer_internal::StoredValues(document.field_values()),
                                  *schema_);
  if (!st.ok()) return fail(std::move(st).error());
  // Raised only after all three parts took the document, so max_doc_ counts complete documents.
  ++max_doc_;
  return OkStatus();
}

// A field's values are handled as one group because they share one run of positions and one field
// norm.
Status SegmentWriter::index_document(uint32_t doc, const Document& document) {
  const std::vector<FieldValue>& values = document.field_values();
  // Group the values by field in increasing field order, each field's
  // values keeping their document order.
  order_.clear();
  for (size_t i = 0; i < values.size(); ++i) {
    // The index as second member keeps equal fields in document order even though std::sort is not
    // stable: values of fields 2, 0, 2 give (2,0), (0,1), (2,2), sorted to (0,1), (2,0), (2,2).
    order_.emplace_back(values[i].field, static_cast<uint32_t>(i));
  }
  if (!std::is_sorted(order_.begin(), order_.end())) std::sort(order_.begin(), order_.end());

  for (size_t begin = 0; begin < order_.size();) {
    const Field field = order_[begin].first;
    size_t end = begin + 1;
    while (end < order_.size() && order_[end].first == field) ++end;
    FieldIndexer& fi = *fields_[field];
    // A field that is not indexed is skipped here only; add_document() hands the whole document to
    // the fast fields and the store as well.
    if (fi.indexed) {
      RETURN_IF_ERROR(index_field_group(doc, fi, values, begin, end));
    }
    begin = end;
  }
  return OkStatus();
}

static_assert(kMaxArenaKeyLen == kMaxTermLen, "a term is the key of the postings map");

// Starts a new key, dropping the old one. Field 3 with code 's' gives 00 00 00 03 73; the caller
// appends the value.
void SegmentWriter::set_term_header(Field field, uint8_t type_code) {
  term_buffer_.clear();
  PutU32Be(term_buffer_, field);
  term_buffer_.push_back(type_code);
}

// Expects the key's prefix in term_buffer_ and leaves it there for the next value. `position`
// carries on from value to value: tokens at 0 and 1, each of length 1, set end_position to 3, so
// the next value starts at 3 and its first token does not directly follow the last one.
template <typename Source>
Status SegmentWriter::index_tokens(uint32_t doc, RecorderKind recorder, Source&& source,
                                   IndexingPosition& position) {
  const size_t prefix = term_buffer_.size();
  // The prefix is 5 bytes for text and facets and 10 for a JSON string; one longer than
  // kMaxArenaKeyLen would make this subtraction wrap.
  const size_t max_token_len = kMaxArenaKeyLen - prefix;
  const uint64_t start = position.end_position;
  uint64_t end = start;
  uint32_t count = 0;
  Status status;
  // Tokens are recorded in runs of kTokenRun, in their order: while one is
  // recorded, the table slot of a later one and the entry of a nearer one
  // are already being loaded. Most terms of a large segment miss the cache,
  // so the loads of a run overlap instead of following one another.
  constexpr size_t kTokenRun = 64;
  constexpr size_t kSlotAhead = 8;
  constexpr size_t kEntryAhead = 4;
  // The keys lie back to back in pending_keys_, each running from the previous token's key_end to
  // its own.
  auto record_run = [&]() -> Status {
    const size_t n = pending_tokens_.size();
    // Covers the first eight tokens, which the look-ahead in the main loop never reaches.
    for (size_t i = 0; i < n && i < kSlotAhead; ++i) postings_.prefetch_slot(pending_tokens_[i].hash);
    size_t key_begin = 0;
    for (size_t i = 0; i < n; ++i) {
      // At i = 10 this asks for the slot of token 18 and the entry of token 14, then token 10 is
      // recorded.
      if (i + kSlotAhead < n) postings_.prefetch_slot(pending_tokens_[i + kSlotAhead].hash);
      if (i + kEntryAhead < n) postings_.prefetch_entry(pending_tokens_[i + kEntryAhead].hash);
      const PendingToken& t = pending_tokens_[i];
      std::span<const uint8_t> key(pending_keys_.data() + key_begin, t.key_end - key_begin);
      RETURN_IF_ERROR(RecordTerm(recorder, postings_, key, t.hash, doc, t.position));
      key_begin = t.key_end;
    }
    pending_tokens_.clear();
    pending_keys_.clear();
    return OkStatus();
  };
  // Drops whatever a failed run left behind, since record_run() clears the buffers only on
  // success.
  pending_tokens_.clear();
  pending_keys_.clear();
  // Returning true goes on to the next token, also after a dropped one; false stops the source,
  // and `status` then holds the reason.
  source([&](std::string_view text, uint64_t token_position, uint64_t position_length) -> bool {
    // A longer token would not fit the map's key: dropped, not counted.
    if (text.size() > max_token_len) return true;
    // Checked before the addition as well as after it: a huge position from a pre-tokenized value
    // could otherwise wrap the 64-bit sum to a small, valid-looking one.
    if (token_position > kMaxTokenPosition) return true;
    const uint64_t p = start + token_position;
    if (p > kMaxTokenPosition) return true;
    const size_t key_begin = pending_keys_.size();
    pending_keys_.insert(pending_keys_.end(), term_buffer_.begin(), term_buffer_.begin() + prefix);
    PutValueBytes(pending_keys_, text);
    // Hashed at once, because the next insert may move pending_keys_. That is also why
    // PendingToken keeps an end offset and no pointer.
    const std::span<const uint8_t> key(pending_keys_.data() + key_begin, pending_keys_.size() - key_begin);
    pending_tokens_.push_back(PendingToken{static_cast<uint32_t>(pending_keys_.size()),
                                           ArenaHashMap::HashKey(key), static_cast<uint32_t>(p)});
    ++count;
    // The maximum is kept because a later token may end before an earlier one. Limiting the length
    // keeps the sum from overflowing.
    end = std::max(end, p + std::min<uint64_t>(position_length, 0xFFFFFFFFu));
    if (pending_tokens_.size() == kTokenRun) {
      status = record_run();
      if (!status.ok()) return false;
    }
    return true;
  });
  // Records the remaining tokens, fewer than 64 and possibly none.
  if (status.ok()) status = record_run();
  term_buffer_.resize(prefix);
  RETURN_IF_ERROR(status);
  // The extra 1 is the gap between values. It is added even when a value gave no token, so an
  // empty text still moves the next one on by one position.
  position.end_position = static_cast<uint32_t>(std::min<uint64_t>(end + 1, 0xFFFFFFFFu));
  position.num_tokens += count;
  return OkStatus();
}

namespace {

// Token sources for index_tokens: call emit(text, position, position_length)
// per token until it returns false.
struct StreamSource {
  // The stream belongs to someone else and is only advanced here. The emitted text is a view,
  // which index_tokens() copies into pending_keys_ before it returns.
  TokenStream& stream;
  template <typename Emit>
  void operator()(Emit&& emit) {
    while (stream.advance()) {
      const Token& t = stream.token();
      if (!emit(t.text.view(), static_cast<uint64_t>(t.position),
                static_cast<uint64_t>(t.position_length))) {
        return;
      }
    }
  }
};

// Passes on the positions exactly as the document gives them, so index_tokens() has to check their
// range.
struct PreTokenizedSource {
  const PreTokenizedString& value;
  template <typename Emit>
  void operator()(Emit&& emit) {
    for (const PreTokenizedToken& t : value.tokens) {
      if (!emit(std::string_view(t.text), t.position, t.position_length)) return;
    }
  }
};

}  // namespace

// Handles values [begin, end) of order_, all of one field. norm_length becomes the token count for
// text and the number of terms for the one-term kinds.
Status SegmentWriter::index_field_group(uint32_t doc, FieldIndexer& fi,
                                        const std::vector<FieldValue>& values, size_t begin,
                                        size_t end) {
  auto value_at = [&](size_t k) -> const OwnedValue& { return values[order_[k].second].value; };
  uint32_t norm_length = 0;
  switch (fi.kind) {
    case FieldKind::kStr: {
      set_term_header(fi.field, static_cast<uint8_t>(ValueType::kStr));
      // Shared by all values of the group, so positions and the token count continue from one
      // value to the next.
      IndexingPosition position;
      for (size_t k = begin; k < end; ++k) {
        const OwnedValue& v = value_at(k);
        if (const std::string* text = v.str_if()) {
          RETURN_IF_ERROR(index_tokens(doc, fi.recorder,
                                       StreamSource{fi.analyzer->token_stream(*text)}, position));
        } else if (const PreTokenizedString* pre = v.pre_tok_str_if()) {
          RETURN_IF_ERROR(index_tokens(doc, fi.recorder, PreTokenizedSource{*pre}, position));
        }
        // Values of any other kind are not indexed in a text field.
      }
      fi.total_num_tokens += position.num_tokens;
      norm_length = position.num_tokens;
      break;
    }
    case FieldKind::kFacet: {
      set_term_header(fi.field, static_cast<uint8_t>(ValueType::kFacet));
      IndexingPosition position;
      for (size_t k = begin; k < end; ++k) {
        const Facet* facet = value_at(k).facet_if();
        if (facet == nullptr) continue;
        // Recorded with kDocs, so the positions do not reach the postings. Facet tokens add
        // neither to total_num_tokens nor to a field norm.
        RETURN_IF_ERROR(index_tokens(doc, RecorderKind::kDocs,
                                     StreamSource{fi.facet_tokenizer.token_stream(facet->encoded())},
                                     position));
      }
      break;
    }
    case FieldKind::kJsonObject: {
      // Positions are kept per path within this group of values.
      ++json_epoch_;
      json_path_.clear();
      json_path_.set_expand_dots(fi.expand_dots);
      for (size_t k = begin; k < end; ++k) {
        RETURN_IF_ERROR(index_json_value(doc, fi, value_at(k)));
      }
      break;
    }
    default: {
      // One term per value, no position.
      for (size_t k = begin; k < end; ++k) {
        const OwnedValue& v = value_at(k);
        // Set again for each value, because appending the value changes the buffer.
        set_term_header(fi.field, fi.type_code);
        // A value that gives no term for this kind of field is skipped and does not count towards
        // the norm.
        if (!AppendFieldTermValue(term_buffer_, fi.kind, v)) continue;
        RETURN_IF_ERROR(RecordTerm<DocIdRecorder>(postings_, term_buffer_, doc, 0));
        ++norm_length;
      }
      break;
    }
  }
  if (fi.fieldnorms && fi.kind != FieldKind::kJsonObject && fi.kind != FieldKind::kFacet) {
    RETURN_IF_ERROR(fieldnorms_.record(doc, fi.field, norm_length));
  }
  return OkStatus();
}

// Walks the value recursively, with json_path_ holding the keys down to the current place. Arrays
// add nothing to the path: in {"a":[{"b":1},{"b":2}]} both numbers are indexed under a, then b.
Status SegmentWriter::index_json_value(uint32_t doc, FieldIndexer& fi, const OwnedValue& value) {
  switch (value.kind()) {
    case ValueKind::kObject:
      for (const auto& [key, child] : value.as_object()) {
        // kJsonEndOfPath separates path and value in the dictionary key, so a key containing it
        // would make the split ambiguous.
        if (key.find(kJsonEndOfPath) != std::string::npos) continue;  // skipped with its subtree
        json_path_.push(key);
        Status st = index_json_value(doc, fi, child);
        // Popped before the status is checked, so the path is balanced on failure too.
        json_path_.pop();
        RETURN_IF_ERROR(st);
      }
      return OkStatus();
    case ValueKind::kArray:
      for (const OwnedValue& child : value.as_array()) {
        RETURN_IF_ERROR(index_json_value(doc, fi, child));
      }
      return OkStatus();
    default:
      return index_json_leaf(doc, fi, value);
  }
}

// Ids count up from 0 in the order paths are first seen. They index both json_paths_ and
// json_positions_, which must therefore grow together.
uint32_t SegmentWriter::json_path_id(std::string_view path) {
  auto it = json_path_ids_.find(path);
  if (it != json_path_ids_.end()) return it->second;
  const uint32_t id = static_cast<uint32_t>(json_paths_.size());
  auto [inserted, ok] = json_path_ids_.emplace(std::string(path), id);
  (void)ok;
  // Points at the key inside the map, so json_path_ids_ must be a container that leaves its keys
  // in place when it grows.
  json_paths_.push_back(&inserted->first);
  json_positions_.emplace_back();
  // Key, node and bucket of the table, roughly.
  json_path_bytes_ += path.size() + 64;
  return id;
}

Status SegmentWriter::index_json_leaf(uint32_t doc, FieldIndexer& fi, const OwnedValue& leaf) {
  // Sorted out before the path gets an id, so a path that only ever holds null is not entered.
  switch (leaf.kind()) {
    case ValueKind::kStr:
    case ValueKind::kU64:
    case ValueKind::kI64:
    case ValueKind::kF64:
    case ValueKind::kBool:
    case ValueKind::kDate:
      break;
    default:
      // Null is nothing; the document check refuses the unsupported kinds.
      return OkStatus();
  }
  const uint32_t path_id = json_path_id(json_path_.as_str());
  set_term_header(fi.field, static_cast<uint8_t>(ValueType::kJson));
  // For field 1 and path id 2 the prefix is 00 00 00 01, the JSON code, 00 00 00 02. The leaf's
  // type code and value follow.
  PutU32Be(term_buffer_, path_id);
  switch (leaf.kind()) {
    case ValueKind::kStr: {
      term_buffer_.push_back(static_cast<uint8_t>(ValueType::kStr));
      // The reference holds through the tokenizing below because only json_path_id() adds entries
      // to this vector.
      JsonPathPosition& jp = json_positions_[path_id];
      // index_field_group() raises the epoch for each group, so an entry left by an earlier
      // document is reset on first use here, without a pass over all paths.
      if (jp.epoch != json_epoch_) jp = JsonPathPosition{IndexingPosition{}, json_epoch_};
      const uint32_t before = jp.position.num_tokens;
      RETURN_IF_ERROR(index_tokens(doc, fi.recorder,
                                   StreamSource{fi.analyzer->token_stream(leaf.as_str())},
                                   jp.position));
      // The position counts all leaves of this path in the group, so only the increase is added:
      // after leaves of 3 and 2 tokens the second adds 5 - 3 = 2.
      fi.total_num_tokens += jp.position.num_tokens - before;
      return OkStatus();
    }
    default:
      if (!AppendJsonTermLeaf(term_buffer_, leaf)) return OkStatus();
      break;
  }
  return RecordTerm<DocIdRecorder>(postings_, term_buffer_, doc, 0);
}

// An estimate. It takes vector capacities rather than sizes, as the reserved memory is what is
// held.
size_t SegmentWriter::mem_usage() const {
  return postings_.mem_usage() + fast_fields_.mem_usage() + fieldnorms_.mem_usage() +
         (serializer_ ? serializer_->store().mem_usage() : 0) +
         opstamps_.capacity() * sizeof(Opstamp) + json_path_bytes_ +
         json_positions_.capacity() * sizeof(JsonPathPosition);
}

// A term of the postings table: its field, the rank of its JSON path among
// the segment's paths by their bytes (0 outside JSON fields), and its value
// bytes (after the header, or after the path id in a JSON term), which live
// in the table.
struct SegmentWriter::TermRef {
  uint32_t field;
  uint32_t path_rank;
  // Finds the path text for the dictionary key; path_rank serves only the sorting.
  uint32_t path_id;
  uint32_t value_len;
  // Valid as long as the table takes no new terms. finalize() ensures this by setting finalized_
  // first, after which add_document() refuses documents.
  const uint8_t* value;
  ArenaAddress value_addr;
};

// Ranking the paths once lets the large sort of terms compare integers instead of path strings.
Result<std::vector<SegmentWriter::TermRef>> SegmentWriter::collect_terms() const {
  const uint32_t num_fields = static_cast<uint32_t>(schema_->num_fields());
  // JSON paths are ordered by their bytes, whatever the order they came in.
  std::vector<uint32_t> path_rank(json_paths_.size());
  {
    std::vector<uint32_t> ids(json_paths_.size());
    for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::sort(ids.begin(), ids.end(),
              [&](uint32_t a, uint32_t b) { return *json_paths_[a] < *json_paths_[b]; });
    // Turns the sorted list around: with "b" as id 0 and "a" as id 1, ids is [1, 0], so
    // path_rank[1] = 0 and path_rank[0] = 1.
    for (uint32_t r = 0; r < ids.size(); ++r) path_rank[ids[r]] = r;
  }

  std::vector<TermRef> terms;
  terms.reserve(postings_.len());
  Status bad_key;
  postings_.for_each([&](std::span<const uint8_t> key, ArenaAddress value_addr) {
    // The return only leaves this key out and the walk goes on; the error is reported after it.
    if (key.size() < kTermHeaderLen) {
      bad_key = Error::Internal("postings key shorter than a term header");
      return;
    }
    TermRef t{LoadU32Be(key.data()), 0, 0, 0, nullptr, value_addr};
    size_t skip = kTermHeaderLen;
    // An unknown field number passes here with its plain header and is refused by
    // serialize_postings().
    if (t.field < num_fields && fields_[t.field]->kind == FieldKind::kJsonObject) {
      // The one extra byte is the leaf's type code, which serialize_postings() reads as value[0].
      if (key.size() < kJsonTermPrefixLen + 1) {
        bad_key = Error::Internal("JSON postings key without a leaf");
        return;
      }
      t.path_id = LoadU32Be(key.data() + kTermHeaderLen);
      t.path_rank = path_rank[t.path_id];
      skip = kJsonTermPrefixLen;
    }
    t.value = key.data() + skip;
    t.value_len = static_cast<uint32_t>(key.size() - skip);
    terms.push_back(t);
  });
  RETURN_IF_ERROR(bad_key);
  // The type code in the header needs no comparison, as a field uses a single one. With equal
  // beginnings the shorter value comes first, "ab" before "abc". For JSON this equals the byte
  // order of the dictionary keys only if kJsonEndOfPath sorts below every byte of a path, so that
  // path "a" precedes "ab".
  std::sort(terms.begin(), terms.end(), [](const TermRef& a, const TermRef& b) {
    if (a.field != b.field) return a.field < b.field;
    if (a.path_rank != b.path_rank) return a.path_rank < b.path_rank;
    const int c = std::memcmp(a.value, b.value, std::min(a.value_len, b.value_len));
    if (c != 0) return c < 0;
    return a.value_len < b.value_len;
  });
  return terms;
}

// Relies on the order made by collect_terms(): the terms of a field are adjacent, and each field
// is opened and closed once. Fields without terms are not opened.
Status SegmentWriter::serialize_postings(
    const std::vector<TermRef>& terms,
    const std::vector<std::optional<FieldNormReader>>& fieldnorm_readers) {
  const uint32_t num_fields = static_cast<uint32_t>(schema_->num_fields());
  PostingsSerializer postings(serializer_->postings_outputs(), max_doc_);
  ReplayBuffers buffers;
  std::vector<uint8_t> key;
  for (size_t begin = 0; begin < terms.size();) {
    const uint32_t field = terms[begin].field;
    size_t end = begin + 1;
    while (end < terms.size() && terms[end].field == field) ++end;
    // Must come before fields_ and fieldnorm_readers are indexed with this number.
    if (field >= num_fields) return Error::Internal("postings of an unknown field");
    FieldIndexer& fi = *fields_[field];
    ASSIGN_OR_RETURN(FieldSerializer * out,
                     postings.new_field(field, fi.option, fi.total_num_tokens,
                                        fieldnorm_readers[field]));
    const bool json = fi.kind == FieldKind::kJsonObject;
    for (size_t i = begin; i < end; ++i) {
      const TermRef& t = terms[i];
      std::span<const uint8_t> value(t.value, t.value_len);
      RecorderKind kind = fi.recorder;
      if (json) {
        // Dictionary key: path, end of path, leaf type code and value.
        key.clear();
        PutValueBytes(key, *json_paths_[t.path_id]);
        key.push_back(static_cast<uint8_t>(kJsonEndOfPath));
        key.insert(key.end(), value.begin(), value.end());
        // Now a view of `key`, which must stay unchanged until the replay below is done.
        value = key;
        // index_json_leaf() recorded these leaves with DocIdRecorder whatever the field's option,
        // and the replay has to read them with the recorder that wrote them.
        if (t.value[0] != static_cast<uint8_t>(ValueType::kStr)) kind = RecorderKind::kDocs;
      }
      RETURN_IF_ERROR(ReplayRecorder(kind, postings_.arena(), t.value_addr, value, *out, buffers));
    }
    RETURN_IF_ERROR(postings.close_field());
    begin = end;
  }
  return OkStatus();
}

// Returns the opstamps of the documents, indexed by document id.
Result<std::vector<Opstamp>> SegmentWriter::finalize() {
  if (finalized_) return Error::Internal("segment writer finalized twice");
  // Set before any work, so a finalize() that fails cannot be tried again on half-written output.
  finalized_ = true;
  if (failed_) return *failed_;
  // A segment without documents is an error, so the caller must not finalize an unused writer.
  if (max_doc_ == 0) return Error::Internal("assertion failed: max_doc > 0");
  const uint32_t num_fields = static_cast<uint32_t>(schema_->num_fields());

  // Field norms first: the postings serializer reads them back for the
  // block maxima.
  fieldnorms_.fill_up_to_max_doc(max_doc_);
  RETURN_IF_ERROR(serializer_->write_fieldnorms(fieldnorms_));
  ASSIGN_OR_RETURN(auto fieldnorm_readers, serializer_->read_fieldnorms(num_fields, max_doc_));

  ASSIGN_OR_RETURN(std::vector<TermRef> terms, collect_terms());
  RETURN_IF_ERROR(serialize_postings(terms, fieldnorm_readers));

  RETURN_IF_ERROR(serializer_->write_fast_fields(fast_fields_.columnar(), max_doc_));
  // Closed only after every part has been written.
  RETURN_IF_ERROR(serializer_->close());
  // The explicit move is needed because a returned member would otherwise be copied; the writer is
  // finished by now.
  return std::move(opstamps_);
}

}  // namespace quarnel
