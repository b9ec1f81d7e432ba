// PostingsCursor: the document cursor over one term's postings: doc,
// advance, seek, size hint, the current document's term frequency and its
// positions. A new cursor is positioned on the term's first document (or on
// TERMINATED for a term without documents).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/doc_id.h"
#include "common/owned_bytes.h"
#include "common/result.h"
#include "postings/block_cursor.h"
#include "postings/positions_reader.h"
#include "postings/term_info.h"
#include "schema/field_type.h"

namespace quarnel {

class PostingsCursor {
 public:
  // A cursor over no documents.
  PostingsCursor() = default;

  // Opens the postings of the term described by `info`. `field_postings` is
  // the field's .idx data after its 8-byte header; `field_positions` the
  // field's .pos section (only read when positions are requested and the
  // field has them). Ranges outside the data are reported as corruption.
  static Result<PostingsCursor> Open(const TermInfo& info, const OwnedBytes& field_postings,
                                     const OwnedBytes& field_positions, RecordOption field_option,
                                     RecordOption requested);

  // The same in place (a cursor is over 1 KiB; this avoids copying it).
  Status open(const TermInfo& info, const OwnedBytes& field_postings,
              const OwnedBytes& field_positions, RecordOption field_option,
              RecordOption requested);

  // The same from an already opened block cursor (and positions reader).
  explicit PostingsCursor(BlockCursor block, std::optional<PositionsReader> positions = {})
      : block_(std::move(block)), positions_(std::move(positions)) {}

  uint32_t doc() const { return block_.doc(cur_); }

  // Moves to the next document and returns it (TERMINATED at the end).
  uint32_t advance() {
    if (__builtin_expect(cur_ == BlockCursor::kBlockLen - 1, 0)) {
      block_.advance();
      cur_ = 0;
    } else {
      ++cur_;
    }
    return block_.doc(cur_);
  }

  // Moves to the first document >= target and returns it; stays when the
  // current document already is.
  uint32_t seek(uint32_t target) {
    if (block_.doc(cur_) >= target) return block_.doc(cur_);
    const uint32_t* d = block_.docs();
    if (d[BlockCursor::kBlockLen - 1] >= target) {
      // Within the current block (the tail's TERMINATED padding counts):
      // gallop from the current slot, since intersections mostly land a
      // few slots ahead, then bisect the last step.
      uint32_t lo = cur_, hi = cur_ + 1, step = 1;
      while (d[hi] < target) {
        lo = hi;
        step <<= 1;
        hi = std::min(lo + step, BlockCursor::kBlockLen - 1);
      }
      while (hi - lo > 1) {
        const uint32_t mid = (lo + hi) / 2;
        if (d[mid] < target) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      cur_ = hi;
      return d[hi];
    } else {
      block_.seek(target);
      d = block_.docs();
    }
    // Branch-free search for the number of documents below target; the
    // TERMINATED padding of the tail keeps it inside the block.
    uint32_t c = 0;
    for (uint32_t step = 64; step > 0; step >>= 1) {
      c += d[c + step - 1] < target ? step : 0;
    }
    cur_ = c;
    return d[c];
  }

  // Moves to the block that may hold `target` without decoding it, when the
  // current block ends before it, so that its skip information (see
  // block_cursor()) can be read first. Until the next seek to a target at
  // least this one, which decodes, doc(), advance() and the current
  // document's frequency and positions are meaningless.
  void shallow_seek(uint32_t target) { block_.shallow_seek(target); }

  // Fills up to 64 ids from the current document on; returns how many. The
  // cursor ends after the last stored id.
  size_t fill_buffer(uint32_t* buffer /* [64] */) {
    size_t n = 0;
    for (uint32_t d = doc(); d != TERMINATED && n < 64; d = advance()) buffer[n++] = d;
    return n;
  }

  // The current document's slot in the block cursor's arrays.
  uint32_t slot() const { return cur_; }

  uint32_t size_hint() const { return block_.doc_freq(); }
  uint32_t doc_freq() const { return block_.doc_freq(); }

  // Term frequency of the current document (1 when not read).
  uint32_t term_freq() const { return block_.freq(cur_); }

  // Replaces `out` with the current document's positions, each increased by
  // `offset`; empty when the term has no positions. The cursor keeps a
  // running index into the position stream, so reading the positions of
  // successive documents of a block sums each frequency once.
  Status positions_with_offset(uint32_t offset, std::vector<uint32_t>& out) {
    // Inline for the common case: the values lie in the positions block
    // decoded last.
    uint32_t tf;
    if (const uint32_t* deltas = decoded_position_deltas(tf)) {
      if (out.size() != tf) out.resize(tf);
      uint32_t pos = offset;
      for (uint32_t i = 0; i < tf; ++i) {
        pos += deltas[i];
        out[i] = pos;
      }
      return Status();
    }
    return read_positions(offset, out);
  }
  Status positions(std::vector<uint32_t>& out) { return positions_with_offset(0, out); }
  // The current document's position deltas (each position minus the one
  // before, the first from 0) when they lie in the positions block decoded
  // last, with their number in `tf`; null otherwise (positions_with_offset
  // then decodes). Valid until the cursor moves or reads positions.
  const uint32_t* decoded_position_deltas(uint32_t& tf) {
    if (!positions_ || cur_ < pos_slot_ || block_.positions_offset() != pos_block_) return nullptr;
    const uint32_t* freqs = block_.freqs();
    uint64_t index = pos_index_;
    for (uint32_t i = pos_slot_; i < cur_; ++i) index += freqs[i];
    tf = freqs[cur_];
    const uint32_t* values = positions_->decoded(index, tf);
    if (values == nullptr || doc() == TERMINATED) return nullptr;
    pos_slot_ = cur_;
    pos_index_ = index;
    return values;
  }
  bool has_positions() const { return positions_.has_value(); }

  BlockCursor& block_cursor() { return block_; }
  const BlockCursor& block_cursor() const { return block_; }
  // Ok, or the first corruption met while reading.
  const Status& status() const { return block_.status(); }

 private:
  Status read_positions(uint32_t offset, std::vector<uint32_t>& out);

  BlockCursor block_;
  std::optional<PositionsReader> positions_;
  uint32_t cur_ = 0;
  // Running index: the position-stream index of slot pos_slot_ of the block
  // whose first position is pos_block_ (UINT64_MAX: none yet). Every
  // document has at least one position, so blocks have distinct starts.
  uint64_t pos_block_ = UINT64_MAX;
  uint32_t pos_slot_ = 0;
  uint64_t pos_index_ = 0;
};

}  // namespace quarnel
