// Test helpers: write documents into a segment of an in-memory index and read
// the finished segment back through the format readers (term dictionaries,
// postings cursors, fieldnorm readers, the store and the columnar).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "columnar/columnar_reader.h"
#include "directory/composite_file.h"
#include "fieldnorm/fieldnorm_reader.h"
#include "index/index.h"
#include "index/segment.h"
#include "indexer/segment_writer.h"
#include "postings/postings_cursor.h"
#include "postings/serializer.h"
#include "schema/term.h"
#include "store/store_reader.h"
#include "termdict/term_dictionary.h"
#include "test_support/assertions.h"
#include "tokenizer/tokenizer_manager.h"

namespace quarnel::testing {

inline constexpr uint64_t kTestBudget = 15'000'000;

// One decoded posting. Equality covers all three members, so an expected value must also match the
// term frequency and positions that the cursor reports for the requested option.
struct DocPosting {
  uint32_t doc = 0;
  uint32_t tf = 0;
  std::vector<uint32_t> positions;
  bool operator==(const DocPosting&) const = default;
};

// Lets GoogleTest print readable values when a comparison fails: doc 3 with two positions appears
// as {doc 3, tf 2, positions [1 5]}.
inline std::ostream& operator<<(std::ostream& os, const DocPosting& p) {
  os << "{doc " << p.doc << ", tf " << p.tf << ", positions [";
  for (size_t i = 0; i < p.positions.size(); ++i) os << (i ? " " : "") << p.positions[i];
  return os << "]}";
}

// A finished segment opened through the readers of its files.
class WrittenSegment {
 public:
  // The document count is passed in because the segment's own meta may not have it: SegmentFixture
  // creates the meta with 0, before any document is added. A component that cannot be opened fails
  // the whole call.
  static Result<WrittenSegment> Open(const Segment& segment, uint32_t max_doc) {
    WrittenSegment s;
    s.schema_ = segment.schema();
    s.max_doc_ = max_doc;
    ASSIGN_OR_RETURN(FileSlice idx, segment.open_read(SegmentComponent::kPostings));
    ASSIGN_OR_RETURN(s.idx_, CompositeFile::Open(idx));
    ASSIGN_OR_RETURN(FileSlice pos, segment.open_read(SegmentComponent::kPositions));
    ASSIGN_OR_RETURN(s.pos_, CompositeFile::Open(pos));
    ASSIGN_OR_RETURN(FileSlice term, segment.open_read(SegmentComponent::kTerms));
    ASSIGN_OR_RETURN(s.term_, CompositeFile::Open(term));
    ASSIGN_OR_RETURN(FileSlice norms, segment.open_read(SegmentComponent::kFieldNorms));
    ASSIGN_OR_RETURN(s.fieldnorm_, CompositeFile::Open(norms));
    ASSIGN_OR_RETURN(FileSlice store, segment.open_read(SegmentComponent::kStore));
    // The store and the columnar are read whole and their bytes handed to the readers, whereas the
    // composite files stay slices whose sections are read on each query.
    ASSIGN_OR_RETURN(OwnedBytes store_bytes, store.read_bytes());
    ASSIGN_OR_RETURN(s.store_, StoreReader::Open(std::move(store_bytes)));
    ASSIGN_OR_RETURN(FileSlice fast, segment.open_read(SegmentComponent::kFastFields));
    ASSIGN_OR_RETURN(OwnedBytes fast_bytes, fast.read_bytes());
    ASSIGN_OR_RETURN(s.fast_, columnar::ColumnarReader::Open(std::move(fast_bytes)));
    return s;
  }

  uint32_t max_doc() const { return max_doc_; }
  // Valid only on a segment returned by Open(): in a default-constructed one, store_ and fast_ are
  // null.
  const StoreReader& store() const { return *store_; }
  const columnar::ColumnarReader& fast() const { return *fast_; }

  // The term dictionary of a field (empty when the field has no terms).
  Result<TermDictionary> dictionary(Field field) const {
    std::optional<FileSlice> section = term_.open_read(field);
    if (!section) return TermDictionary::Empty();
    ASSIGN_OR_RETURN(OwnedBytes bytes, section->read_bytes());
    return TermDictionary::Open(std::move(bytes));
  }

  // Every key of a field's dictionary, in order.
  Result<std::vector<std::string>> keys(Field field) const {
    ASSIGN_OR_RETURN(TermDictionary dict, dictionary(field));
    std::vector<std::string> out;
    auto stream = dict.stream();
    while (stream.next()) out.emplace_back(stream.key_str());
    // A false next() does not tell the end of the stream from a failure, so the status is checked
    // before the list is returned as complete.
    RETURN_IF_ERROR(stream.status());
    return out;
  }

  // The token total of a field's .idx header.
  Result<uint64_t> total_num_tokens(Field field) const {
    std::optional<FileSlice> section = idx_.open_read(field);
    // Unlike dictionary(), which treats a missing section as empty, this reports an error rather
    // than a total of zero.
    if (!section) return Error::Internal("no postings section");
    ASSIGN_OR_RETURN(OwnedBytes bytes, section->read_bytes());
    ASSIGN_OR_RETURN(FieldPostingsData data, SplitFieldPostings(bytes));
    return data.total_num_tokens;
  }

  // The postings of the term whose dictionary key is `key` in `field`,
  // decoded with `requested`; empty when the term is absent.
  Result<std::vector<DocPosting>> postings(Field field, std::string_view key,
                                           RecordOption requested) const {
    ASSIGN_OR_RETURN(TermDictionary dict, dictionary(field));
    ASSIGN_OR_RETURN(std::optional<TermInfo> info, dict.get(key));
    std::vector<DocPosting> out;
    // An absent term ends here, before the postings are touched. Once the dictionary has the term,
    // a missing .idx section is an inconsistency and becomes an error.
    if (!info) return out;
    std::optional<FileSlice> idx = idx_.open_read(field);
    if (!idx) return Error::Internal("no postings section");
    ASSIGN_OR_RETURN(OwnedBytes idx_bytes, idx->read_bytes());
    ASSIGN_OR_RETURN(FieldPostingsData data, SplitFieldPostings(idx_bytes));
    // Stays empty when the field has no positions section, which is not an error here.
    OwnedBytes positions;
    if (std::optional<FileSlice> pos = pos_.open_read(field)) {
      ASSIGN_OR_RETURN(positions, pos->read_bytes());
    }
    // How the field was indexed, as opposed to `requested`, which is what the caller wants
    // decoded; the cursor takes both. A type without a record option counts as kBasic.
    const RecordOption field_option =
        schema_->entry(field).type.index_record_option().value_or(RecordOption::kBasic);
    ASSIGN_OR_RETURN(PostingsCursor cursor, PostingsCursor::Open(*info, data.postings, positions,
                                                                 field_option, requested));
    // The cursor already stands on its first document when opened, so doc() is read before the
    // first advance().
    for (uint32_t d = cursor.doc(); d != TERMINATED; d = cursor.advance()) {
      DocPosting p;
      p.doc = d;
      p.tf = cursor.term_freq();
      RETURN_IF_ERROR(cursor.positions(p.positions));
      out.push_back(std::move(p));
    }
    RETURN_IF_ERROR(cursor.status());
    // Cross-checks the dictionary against the postings: a doc_freq of 3 with only 2 decoded
    // documents is an error. It follows the status check so that a decoding failure is reported as
    // itself.
    if (info->doc_freq != out.size()) return Error::Internal("doc freq differs from the postings");
    return out;
  }
  // The dictionary key is the term's value bytes alone; the field only selects the section to look
  // in.
  Result<std::vector<DocPosting>> postings(const Term& term, RecordOption requested) const {
    return postings(term.field(), term.value_bytes_str(), requested);
  }

  // The fieldnorm ids of a field, or nothing when the file has no section.
  Result<std::optional<std::vector<uint8_t>>> fieldnorm_ids(Field field) const {
    std::optional<FileSlice> section = fieldnorm_.open_read(field);
    // A successful result holding no value, which callers can tell apart from both an error and an
    // empty list of ids.
    if (!section) return std::optional<std::vector<uint8_t>>();
    ASSIGN_OR_RETURN(OwnedBytes bytes, section->read_bytes());
    ASSIGN_OR_RETURN(FieldNormReader reader, FieldNormReader::Open(bytes, max_doc_));
    std::vector<uint8_t> ids;
    for (uint32_t d = 0; d < max_doc_; ++d) ids.push_back(reader.fieldnorm_id(d));
    return std::optional<std::vector<uint8_t>>(std::move(ids));
  }

 private:
  std::shared_ptr<const Schema> schema_;
  uint32_t max_doc_ = 0;
  CompositeFile idx_, pos_, term_, fieldnorm_;
  // Being a unique_ptr, this makes a WrittenSegment movable but not copyable.
  std::unique_ptr<StoreReader> store_;
  std::shared_ptr<const columnar::ColumnarReader> fast_;
};

// An in-memory index with one segment being written.
class SegmentFixture {
 public:
  // A constructor cannot return a Status, so the result of creating the index is unwrapped with
  // value(); later steps report through Result.
  explicit SegmentFixture(std::shared_ptr<const Schema> schema, IndexSettings settings = {})
      : index_(Index::CreateInRam(std::move(schema), settings).value()) {}

  // new_writer() passes both managers to the writer it creates, so a test that needs its own
  // tokenizers sets them up before calling new_writer() or write().
  TokenizerManager& tokenizers() { return tokenizers_; }
  TokenizerManager& fast_tokenizers() { return fast_tokenizers_; }
  const Index& index() const { return index_; }

  Result<std::unique_ptr<SegmentWriter>> new_writer(uint64_t budget = kTestBudget) {
    ASSIGN_OR_RETURN(SegmentId id, SegmentId::Generate());
    // Replaces the segment of any earlier call, so segment() refers to the latest one, while the
    // index and the tokenizers are shared by all writers of the fixture.
    segment_.emplace(index_, index_.new_segment_meta(id, 0));
    return SegmentWriter::Create(budget, *segment_, tokenizers_, fast_tokenizers_);
  }

  // Adds the documents (opstamps 0, 1, ...) to a new writer, finalizes it and
  // opens the result.
  Result<WrittenSegment> write(const std::vector<Document>& docs, uint64_t budget = kTestBudget) {
    ASSIGN_OR_RETURN(std::unique_ptr<SegmentWriter> writer, new_writer(budget));
    for (size_t i = 0; i < docs.size(); ++i) {
      RETURN_IF_ERROR(writer->add_document(AddOperation{i, docs[i]}));
    }
    // Serves twice: as the number of opstamps finalize() has to return, so 3 for a max_doc of 3,
    // and as the document count the readers are opened with.
    const uint32_t max_doc = writer->max_doc();
    ASSIGN_OR_RETURN(std::vector<Opstamp> opstamps, writer->finalize());
    if (opstamps.size() != max_doc) return Error::Internal("one opstamp per document expected");
    return WrittenSegment::Open(*segment_, max_doc);
  }

  // Requires an earlier new_writer() or write() that got as far as creating the segment; until
  // then the optional is empty and must not be dereferenced.
  const Segment& segment() const { return *segment_; }

 private:
  Index index_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_tokenizers_;
  std::optional<Segment> segment_;
};

}  // namespace quarnel::testing
