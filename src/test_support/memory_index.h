// An index held in plain vectors, implementing SegmentView and SearcherView:
// the reference backend for tests that exercise queries and collectors
// without segment files (built only with the tests, into
// quarnel_test_support). Documents are given as
// tokens per field; each token becomes a text term of its field, at the
// position of its index among the document's tokens of that field. Fieldnorms
// are recorded (quantized to fieldnorm ids) for fields whose schema entry
// asks for them, term frequencies for fields indexed with frequencies and
// positions for fields indexed with positions.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "query/segment_view.h"

namespace quarnel {

// Postings from vectors, cut into blocks of a chosen length. The block maxima
// are (largest term frequency, smallest fieldnorm id) of the block, which
// bound its scores.
class VecBlockPostings final : public BlockPostings {
 public:
  // `fieldnorm_ids` holds one id per posting (may be empty: id 0 assumed);
  // `freqs` may be empty (every frequency 1).
  VecBlockPostings(std::vector<DocId> docs, std::vector<uint32_t> freqs,
                   std::vector<uint8_t> fieldnorm_ids, uint32_t block_len = 128);

  uint32_t doc_freq() const override { return static_cast<uint32_t>(docs_.size()); }
  uint32_t block_len() const override { return loaded_ ? cur_len_ : 0; }
  const uint32_t* docs() const override { return docs_.data() + start_; }
  const uint32_t* freqs() const override { return freqs_.data() + start_; }
  void advance_block() override;
  void seek_block(DocId target) override;
  void shallow_seek(DocId target) override;
  void load_block() override { loaded_ = true; }
  DocId last_doc_in_block() const override;
  uint32_t block_max_term_freq() const override;
  uint8_t block_max_fieldnorm_id() const override;
  Status status() const override { return OkStatus(); }

 private:
  void set_block(size_t start);

  std::vector<DocId> docs_;  // with a TERMINATED sentinel
  std::vector<uint32_t> freqs_;
  std::vector<uint8_t> ids_;
  uint32_t block_len_;
  size_t start_ = 0;
  uint32_t cur_len_ = 0;
  bool loaded_ = true;
};

struct MemoryDocument {
  // (field, tokens) pairs; a field may appear several times.
  std::vector<std::pair<Field, std::vector<std::string>>> fields;
};

class MemoryFieldTerms;

class MemorySegment final : public SegmentView {
 public:
  // `block_len` is the block length of the postings it hands out.
  MemorySegment(std::shared_ptr<const Schema> schema, const std::vector<MemoryDocument>& docs,
                uint32_t block_len = 128);

  // Setup (before the segment is shared).
  void delete_doc(DocId doc);
  // A numeric sort column: one optional value per document. A name without a
  // column reads as a segment without values when the schema has a fast
  // field of that name, and as "Fast field not available" otherwise.
  void set_sort_column(std::string field_name, std::vector<std::optional<uint64_t>> values);
  // A text sort column: one optional term per document, read as ordinals of
  // this segment's sorted terms.
  void set_term_sort_column(std::string field_name, const std::vector<std::optional<std::string>>& terms);
  // Makes every read_postings call fail with `error` (for error paths).
  void fail_postings_with(Error error) {
    postings_error_ = error;
    *terms_error_ = std::move(error);
  }

  uint32_t max_doc() const override { return max_doc_; }
  const AliveBitSet* alive_bitset() const override { return alive_ ? &*alive_ : nullptr; }
  Result<uint64_t> total_num_tokens(Field field) const override;
  Result<uint32_t> doc_freq(const Term& term) const override;
  Result<std::unique_ptr<BlockPostings>> read_postings(const Term& term,
                                                       RecordOption option) const override;
  Result<std::shared_ptr<const FieldTerms>> field_terms(Field field) const override;
  Result<std::optional<FieldNormReader>> fieldnorm_reader(Field field) const override;
  Result<std::unique_ptr<SortColumn>> sort_column(std::string_view field_name) const override;

  struct Postings {
    std::vector<DocId> docs;
    std::vector<uint32_t> freqs;
    // positions[pos_starts[i] .. pos_starts[i] + freqs[i]) belong to docs[i].
    std::vector<uint32_t> positions;
    std::vector<uint32_t> pos_starts;
  };

 private:
  std::shared_ptr<const Schema> schema_;
  uint32_t max_doc_ = 0;
  uint32_t block_len_;
  std::map<std::vector<uint8_t>, Postings> postings_;  // by whole term bytes
  std::map<Field, uint64_t> total_tokens_;
  std::map<Field, std::vector<uint8_t>> fieldnorm_ids_;
  std::map<std::string, std::vector<std::optional<uint64_t>>, std::less<>> sort_columns_;
  std::map<std::string, std::vector<std::string>, std::less<>> sort_terms_;
  std::vector<bool> alive_flags_;
  std::optional<AliveBitSet> alive_;
  std::optional<Error> postings_error_;
  std::map<Field, std::shared_ptr<const MemoryFieldTerms>> field_terms_;
  std::shared_ptr<std::optional<Error>> terms_error_ = std::make_shared<std::optional<Error>>();
};

class MemorySearcher final : public SearcherView {
 public:
  MemorySearcher(std::shared_ptr<const Schema> schema,
                 std::vector<std::shared_ptr<const MemorySegment>> segments)
      : schema_(std::move(schema)), segments_(std::move(segments)) {}

  const Schema& schema() const override { return *schema_; }
  uint32_t num_segments() const override { return static_cast<uint32_t>(segments_.size()); }
  const SegmentView& segment(uint32_t ord) const override { return *segments_[ord]; }

 private:
  std::shared_ptr<const Schema> schema_;
  std::vector<std::shared_ptr<const MemorySegment>> segments_;
};

}  // namespace quarnel
