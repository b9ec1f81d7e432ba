// BlockCursorPostings and CursorPositionPostings: the BlockPostings and the
// PositionPostings of the segment files, over the postings format's block
// and document cursors. Segment readers return them from
// SegmentView::read_postings and FieldTerms::position_postings:
//
//   ASSIGN_OR_RETURN(auto postings, OpenBlockPostings(term_info, field_postings,
//                                                     field_option, requested));
//
// where `field_postings` is the field's .idx data after its 8-byte header.
#pragma once

#include <memory>
#include <string>

#include "postings/block_cursor.h"
#include "postings/postings_cursor.h"
#include "postings/term_info.h"
#include "query/segment_view.h"

namespace quarnel {

class BlockCursorPostings final : public BlockPostings {
 public:
  explicit BlockCursorPostings(BlockCursor cursor) : cursor_(std::move(cursor)) {}

  uint32_t doc_freq() const override { return cursor_.doc_freq(); }
  uint32_t block_len() const override { return cursor_.block_len(); }
  const uint32_t* docs() const override { return cursor_.docs(); }
  const uint32_t* freqs() const override { return cursor_.freqs(); }
  void advance_block() override { cursor_.advance(); }
  void seek_block(DocId target) override { cursor_.seek(target); }
  void shallow_seek(DocId target) override { cursor_.shallow_seek(target); }
  void load_block() override { cursor_.load_block(); }
  DocId last_doc_in_block() const override { return cursor_.last_doc_in_block(); }
  uint32_t block_max_term_freq() const override { return cursor_.block_max_term_freq(); }
  uint8_t block_max_fieldnorm_id() const override { return cursor_.block_max_fieldnorm_id(); }
  Status status() const override { return cursor_.status(); }

  BlockCursor& cursor() { return cursor_; }

 private:
  BlockCursor cursor_;
};

class CursorPositionPostings final : public PositionPostings {
 public:
  CursorPositionPostings() = default;

  uint32_t doc_freq() const override { return cursor_.doc_freq(); }
  DocId doc() const override { return cursor_.doc(); }
  DocId advance() override { return cursor_.advance(); }
  DocId seek(DocId target) override { return cursor_.seek(target); }
  uint32_t term_freq() const override { return cursor_.term_freq(); }
  Status positions(uint32_t offset, std::vector<uint32_t>& out) override {
    return cursor_.positions_with_offset(offset, out);
  }
  bool has_positions() const override { return cursor_.has_positions(); }
  Status status() const override { return cursor_.status(); }
  PostingsCursor* postings_cursor() override { return &cursor_; }

  PostingsCursor& cursor() { return cursor_; }

 private:
  PostingsCursor cursor_;
};

// Opens the postings and positions of the term described by `info`;
// `field_postings` is the field's .idx data after its header,
// `field_positions` its .pos section.
inline Result<std::unique_ptr<PositionPostings>> OpenPositionPostings(
    const TermInfo& info, const OwnedBytes& field_postings, const OwnedBytes& field_positions,
    RecordOption field_option, RecordOption requested) {
  auto p = std::make_unique<CursorPositionPostings>();
  RETURN_IF_ERROR(p->cursor().open(info, field_postings, field_positions, field_option, requested));
  return std::unique_ptr<PositionPostings>(std::move(p));
}

// Opens the postings of the term described by `info` within the field's
// postings data; a range outside the data is reported as corruption.
inline Result<std::unique_ptr<BlockPostings>> OpenBlockPostings(const TermInfo& info,
                                                                const OwnedBytes& field_postings,
                                                                RecordOption field_option,
                                                                RecordOption requested) {
  if (info.postings_start > info.postings_end || info.postings_end > field_postings.size()) {
    return Error::DataCorruption("term postings range outside the field data");
  }
  ASSIGN_OR_RETURN(BlockCursor cursor,
                   BlockCursor::Open(info.doc_freq,
                                     field_postings.slice(info.postings_start, info.postings_end),
                                     field_option, requested));
  return std::unique_ptr<BlockPostings>(std::make_unique<BlockCursorPostings>(std::move(cursor)));
}

}  // namespace quarnel
