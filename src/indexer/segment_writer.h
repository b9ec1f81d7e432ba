// SegmentWriter: turns a stream of documents into one new segment. An
// indexing thread creates one per segment, adds the documents of its
// operation batches, watches mem_usage() against its budget and finalizes it,
// which writes the segment's files:
//   .idx .pos .term  postings, positions and term dictionary, one section per
//                    field that has terms, fields in number order;
//   .fieldnorm       one section per field recording norms (max_doc bytes);
//   .fast            the columnar of the fast fields (max_doc rows);
//   .store           the stored fields of every document.
//
// While documents are added everything per term lives in one arena hash map
// keyed by the term bytes: 4-byte big-endian field number, type code, value
// bytes; JSON terms hold, after the header, the 4-byte big-endian id of the
// path (ids given in order of first appearance within the segment), then the
// leaf's type code and value. Per field the document's values are analysed
// and recorded with positions (text), or encoded as one term per value
// (numbers, dates truncated to whole seconds, bools, bytes, IP addresses),
// facets through the facet tokenizer, JSON objects leaf by leaf.
//
// Positions: within a document each text field (each JSON path) keeps an end
// position; a value's tokens go at end + token position and the next value
// starts one position after the last token's end, so phrases never match
// across values. Tokens whose term would exceed the 65,535-byte key limit
// (65,530 bytes of text for text fields and facets) are dropped, as are
// caller-given positions beyond 2^32 - 2.
//
// A document is checked against the schema before anything of it is
// recorded (CheckDocumentAgainstSchema): a refused document leaves the writer
// as it was. Only the exhaustion of the arena (a document alone needing more
// than 4 GiB) leaves the writer unusable; every later call then fails.
//
// One thread uses a writer. Dropping a writer without finalize writes no
// segment (the files opened at creation stay incomplete and are collected as
// garbage by the managed directory).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.h"
#include "fieldnorm/fieldnorm_writer.h"
#include "index/index_meta.h"
#include "index/segment.h"
#include "indexer/add_operation.h"
#include "indexer/document_check.h"
#include "indexer/fast_fields_writer.h"
#include "indexer/postings_writer.h"
#include "indexer/segment_serializer.h"
#include "schema/json_path.h"
#include "stacker/arena_hashmap.h"
#include "tokenizer/text_analyzer.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel {

class SegmentWriter {
 public:
  // Creates the writer of `segment` (of an index whose schema it uses):
  // sizes the postings table from `memory_budget` (fails with "per thread
  // memory budget (=B) is too small. ..." when even the smallest table does
  // not fit), takes the analyzer of every text and JSON field from
  // `tokenizers` ("default" for fields without indexing options; a missing
  // one fails with the schema error "Error getting tokenizer for field:
  // NAME"), the fast-field tokenizers from `fast_field_tokenizers`, and opens
  // the segment's files.
  static Result<std::unique_ptr<SegmentWriter>> Create(uint64_t memory_budget, Segment segment,
                                                       const TokenizerManager& tokenizers,
                                                       const TokenizerManager& fast_field_tokenizers);
  ~SegmentWriter();
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // Adds the document as number max_doc(). Fails with the error of
  // CheckDocumentAgainstSchema (nothing recorded), or with an internal error
  // when the arena is exhausted or a file write fails.
  Status add_document(const AddOperation& op);

  // Bytes held: the postings arena and table, the fast-field values, the
  // fieldnorm buffers, the document store's pending block, the opstamps and
  // the JSON path table.
  size_t mem_usage() const;

  // Documents added so far.
  uint32_t max_doc() const { return max_doc_; }

  // Writes the segment and returns the opstamp of each document, by document
  // number. Needs at least one document ("assertion failed: max_doc > 0").
  // The writer is spent afterwards (or after a failure): every later call
  // fails.
  Result<std::vector<Opstamp>> finalize();

  const Segment& segment() const { return segment_; }

 private:
  struct FieldIndexer;
  struct IndexingPosition {
    uint32_t end_position = 0;
    uint32_t num_tokens = 0;
  };
  struct JsonPathPosition {
    IndexingPosition position;
    uint64_t epoch = 0;  // the JSON value group the position belongs to
  };
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };

  SegmentWriter(Segment segment, std::shared_ptr<const Schema> schema, size_t table_capacity,
                FastFieldsWriter fast_fields);

  Status index_document(uint32_t doc, const Document& document);
  Status index_field_group(uint32_t doc, FieldIndexer& field, const std::vector<FieldValue>& values,
                           size_t begin, size_t end);
  Status index_json_value(uint32_t doc, FieldIndexer& field, const OwnedValue& value);
  Status index_json_leaf(uint32_t doc, FieldIndexer& field, const OwnedValue& leaf);
  // Records each token `source` emits (text, position, position length)
  // under the term prefix in term_buffer_, from the end of `position` on.
  template <typename Source>
  Status index_tokens(uint32_t doc, RecorderKind recorder, Source&& source,
                      IndexingPosition& position);
  void set_term_header(Field field, uint8_t type_code);
  uint32_t json_path_id(std::string_view path);
  // finalize, in its two steps: the terms of the postings table in
  // dictionary order (field, then JSON path bytes, then value bytes), and
  // their postings, positions and term dictionaries written field by field.
  struct TermRef;
  Result<std::vector<TermRef>> collect_terms() const;
  Status serialize_postings(const std::vector<TermRef>& terms,
                            const std::vector<std::optional<FieldNormReader>>& fieldnorm_readers);
  Status fail(Error error);

  Segment segment_;
  std::shared_ptr<const Schema> schema_;
  std::unique_ptr<SegmentSerializer> serializer_;
  ArenaHashMap postings_;
  std::vector<std::unique_ptr<FieldIndexer>> fields_;
  std::unordered_map<std::string, uint32_t, StringHash, std::equal_to<>> json_path_ids_;
  std::vector<const std::string*> json_paths_;  // by id
  size_t json_path_bytes_ = 0;
  std::vector<JsonPathPosition> json_positions_;  // by path id
  uint64_t json_epoch_ = 0;
  JsonPathWriter json_path_;
  FieldNormsWriter fieldnorms_;
  FastFieldsWriter fast_fields_;
  std::vector<uint8_t> term_buffer_;
  // The tokens of a value waiting to be recorded by index_tokens: their
  // terms back to back in pending_keys_, each ending at key_end.
  struct PendingToken {
    uint32_t key_end;
    uint32_t hash;
    uint32_t position;
  };
  std::vector<PendingToken> pending_tokens_;
  std::vector<uint8_t> pending_keys_;
  std::vector<Opstamp> opstamps_;
  std::vector<std::pair<Field, uint32_t>> order_;  // (field, value index), sorted per document
  uint32_t max_doc_ = 0;
  std::optional<Error> failed_;
  bool finalized_ = false;
};

}  // namespace quarnel
