/*
 * Opens a term's postings and positions from their ranges in the field data, and reads positions
 * when the inline path in the header finds them outside the decoded block. Both paths share the
 * running index (pos_block_, pos_slot_, pos_index_), which turns the frequencies before the
 * current document into a place in the position stream.
 */
#include "postings/postings_cursor.h"

#include <string>

namespace quarnel {

namespace {
Result<OwnedBytes> Range(const OwnedBytes& data, uint64_t start, uint64_t end, const char* what) {
  // Testing start > end first leaves a single bound to check against the size.
  if (start > end || end > data.size()) {
    return Error::DataCorruption(std::string("term ") + what + " range outside the field data");
  }
  return data.slice(start, end);
}
}  // namespace

Result<PostingsCursor> PostingsCursor::Open(const TermInfo& info, const OwnedBytes& field_postings,
                                            const OwnedBytes& field_positions,
                                            RecordOption field_option, RecordOption requested) {
  PostingsCursor c;
  RETURN_IF_ERROR(c.open(info, field_postings, field_positions, field_option, requested));
  return c;
}

Status PostingsCursor::open(const TermInfo& info, const OwnedBytes& field_postings,
                            const OwnedBytes& field_positions, RecordOption field_option,
                            RecordOption requested) {
  cur_ = 0;
  positions_.reset();
  pos_block_ = UINT64_MAX;
  pos_slot_ = 0;
  pos_index_ = 0;
  ASSIGN_OR_RETURN(OwnedBytes postings,
                   Range(field_postings, info.postings_start, info.postings_end, "postings"));
  RETURN_IF_ERROR(block_.open(info.doc_freq, std::move(postings), field_option, requested));
  // Asked after block_.open, because a term stored without frequencies is lowered to Basic there
  // and then needs no position range.
  if (HasPositions(block_.option())) {
    ASSIGN_OR_RETURN(OwnedBytes bytes, Range(field_positions, info.positions_start,
                                             info.positions_end, "positions"));
    ASSIGN_OR_RETURN(PositionsReader reader, PositionsReader::Open(std::move(bytes)));
    positions_ = std::move(reader);
  }
  return OkStatus();
}

Status PostingsCursor::read_positions(uint32_t offset, std::vector<uint32_t>& out) {
  if (!positions_ || positions_->empty() || doc() == TERMINATED) {
    out.clear();
    return OkStatus();
  }
  const uint32_t* freqs = block_.freqs();
  const uint64_t block_start = block_.positions_offset();
  // A new block, or a slot behind the running one, restarts the sum at the block's first position.
  if (block_start != pos_block_ || cur_ < pos_slot_) {
    pos_block_ = block_start;
    pos_slot_ = 0;
    pos_index_ = block_start;
  }
  // Frequencies 2, 1, 4 put slot 2 at block_start + 3.
  for (; pos_slot_ < cur_; ++pos_slot_) pos_index_ += freqs[pos_slot_];
  const uint64_t index = pos_index_;
  const uint32_t tf = freqs[cur_];
  // Checked before the resize, so a corrupt frequency cannot ask for a huge buffer.
  if (index + tf > positions_->max_values()) {
    out.clear();
    return Error::DataCorruption("position index past the end of the positions");
  }
  // The buffer is reused from document to document: growing it is rare, and
  // shrinking it does not touch the values.
  if (out.size() != tf) out.resize(tf);
  Status st = positions_->read(index, tf, out.data());
  if (!st.ok()) {
    out.clear();
    return st;
  }
  // Turns deltas into positions in place: offset 10 with 3, 4, 2 gives 13, 17, 19.
  uint32_t pos = offset;
  for (uint32_t& v : out) {
    pos += v;
    v = pos;
  }
  return OkStatus();
}

}  // namespace quarnel
