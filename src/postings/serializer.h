// Writing of a segment's postings (.idx), positions (.pos) and the TermInfo
// of each term, field by field, terms in strictly increasing byte order.
//
// .idx section of a field: u64 LE total number of tokens, then per term:
//   [VInt(skip length) + skip entries, only when doc freq >= 128]
//   full blocks of 128 documents: the bit-packed document deltas minus one
//   (the first block's previous document being -1), followed, for terms with
//   term frequencies, by the bit-packed (term frequency - 1) values;
//   tail: VInt document deltas of the last doc freq % 128 documents (from the
//   last full block's last document, or 0), then, with term frequencies, one
//   VInt term frequency per tail document.
// .pos section of a field with positions, per term: VInt(number of full
//   blocks of 128 positions), one width byte per block, the bit-packed
//   blocks, then the remaining positions as VInts. A document's positions are
//   deltas within the document (the first one unchanged).
//
// TermInfo offsets count from the first byte after the .idx header and from
// the start of the .pos section; a term's data starts where the previous
// term's ended.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/io.h"
#include "common/owned_bytes.h"
#include "common/result.h"
#include "fieldnorm/fieldnorm_reader.h"
#include "postings/block_max.h"
#include "postings/term_info.h"
#include "postings/term_info_sink.h"
#include "schema/field_type.h"

namespace quarnel {

// A field's .idx section split into its token total and the postings data
// that TermInfo postings offsets address.
struct FieldPostingsData {
  uint64_t total_num_tokens = 0;
  OwnedBytes postings;
};
// Fails when the section is shorter than its 8-byte header.
Result<FieldPostingsData> SplitFieldPostings(const OwnedBytes& idx_section);

// Writes one field's .idx and .pos sections and feeds its term dictionary.
class FieldSerializer {
 public:
  // `postings` receives the field's .idx section; `positions` its .pos
  // section and is required when `option` has positions (ignored otherwise);
  // `terms` receives each term. `fieldnorms` (with `num_docs`, the segment's
  // document count) enables the block maxima of the skip entries.
  // The sinks must outlive the serializer.
  static Result<std::unique_ptr<FieldSerializer>> Open(
      RecordOption option, uint64_t total_num_tokens,
      std::optional<FieldNormReader> fieldnorms, uint32_t num_docs, ByteWriter* postings,
      ByteWriter* positions, TermInfoSink* terms);

  // Starts a term. `term_doc_freq` is the caller's document count of the term
  // (used for the block maxima); `record_term_freq` asks for frequencies,
  // which the term carries only if the field records them.
  Status new_term(std::span<const uint8_t> term, uint32_t term_doc_freq, bool record_term_freq);

  // Adds a document of the open term. Documents strictly increase within a
  // term; with positions, `position_deltas` has exactly `term_freq` values.
  // Terms with frequencies need term_freq >= 1.
  Status write_doc(uint32_t doc, uint32_t term_freq, std::span<const uint32_t> position_deltas);

  // Writes the open term's data and hands its TermInfo to the sink.
  Status close_term();

  // Closes an open term and finishes the sink (the field's dictionary).
  Status close();

  RecordOption option() const { return option_; }
  bool term_open() const { return term_open_; }

 private:
  FieldSerializer() = default;
  void flush_block();
  void flush_positions_block();
  Status write_positions_of_term();

  RecordOption option_ = RecordOption::kBasic;
  ByteWriter* postings_out_ = nullptr;
  ByteWriter* positions_out_ = nullptr;
  TermInfoSink* terms_ = nullptr;
  std::optional<FieldNormReader> fieldnorms_;
  uint32_t num_docs_ = 0;
  Bm25NormTable norms_;
  bool closed_ = false;

  // Byte offsets of the next term's data.
  uint64_t postings_offset_ = 0;
  uint64_t positions_offset_ = 0;

  // The open term.
  bool term_open_ = false;
  bool term_has_freqs_ = false;
  bool block_max_enabled_ = false;
  float bm25_weight_ = 0;
  uint32_t doc_freq_ = 0;
  uint32_t last_doc_ = 0;
  uint32_t prev_block_last_ = 0;  // last doc of the previous full block
  bool has_full_block_ = false;
  uint32_t buffered_ = 0;
  std::array<uint32_t, 128> docs_{};
  std::array<uint32_t, 128> tfs_{};
  std::array<uint32_t, 128> scratch_{};
  std::array<uint8_t, 512> packed_{};
  std::vector<uint8_t> postings_buf_;
  std::vector<uint8_t> skip_buf_;
  // Positions of the open term.
  std::array<uint32_t, 128> pos_block_{};
  uint32_t pos_buffered_ = 0;
  std::vector<uint8_t> pos_widths_;
  std::vector<uint8_t> pos_buf_;
};

// The segment's postings outputs: per field, the .idx and .pos sections of
// the composite files and the field's term dictionary builder.
class PostingsOutputs {
 public:
  struct Field {
    ByteWriter* postings = nullptr;
    ByteWriter* positions = nullptr;  // may be null for fields without positions
    TermInfoSink* terms = nullptr;
  };
  virtual ~PostingsOutputs() = default;
  virtual Result<Field> open_field(uint32_t field, RecordOption option) = 0;
  // Completes the three files.
  virtual Status close() = 0;
};

// Drives FieldSerializer over a segment: one field at a time, in order.
class PostingsSerializer {
 public:
  PostingsSerializer(PostingsOutputs* outputs, uint32_t num_docs)
      : outputs_(outputs), num_docs_(num_docs) {}

  // Closes the previous field, opens `field` and returns its serializer
  // (valid until the next new_field or close).
  Result<FieldSerializer*> new_field(uint32_t field, RecordOption option,
                                     uint64_t total_num_tokens,
                                     std::optional<FieldNormReader> fieldnorms);
  Status close_field();
  Status close();

 private:
  PostingsOutputs* outputs_;
  uint32_t num_docs_;
  std::unique_ptr<FieldSerializer> current_;
};

}  // namespace quarnel
