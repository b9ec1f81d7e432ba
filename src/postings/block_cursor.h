// BlockCursor: block-level reading of one term's postings. It moves over the
// term's blocks of 128 documents (and the final tail of fewer) through the
// skip entries, decodes the current block's documents and term frequencies
// into 128 slots, and exposes the current block's skip information (last
// document, block-max fieldnorm id and term frequency) so that callers can
// bound a block's best score without decoding it.
//
// Slots after the last document of the tail hold TERMINATED; once past the
// tail every slot does. Corrupt data never makes a read leave the term's
// bytes: the cursor then ends (as if exhausted) and status() reports the
// corruption.
#pragma once

#include <cstdint>

#include "common/doc_id.h"
#include "common/owned_bytes.h"
#include "common/result.h"
#include "schema/field_type.h"

namespace quarnel {

// The lesser of two record options (what both allow).
inline RecordOption MinRecordOption(RecordOption a, RecordOption b) { return a < b ? a : b; }

class BlockCursor {
 public:
  static constexpr uint32_t kBlockLen = 128;

  // A cursor over no documents.
  BlockCursor();

  // Opens the term's postings bytes (from its postings start to end, within
  // the field's .idx data after the header). `field_option` is the field's
  // record option, `requested` what the caller wants decoded. Fails on a
  // corrupt skip header. The first block is decoded.
  static Result<BlockCursor> Open(uint32_t doc_freq, OwnedBytes postings, RecordOption field_option,
                                  RecordOption requested);
  // The same in place (the cursor is 1 KiB; this avoids copying it).
  Status open(uint32_t doc_freq, OwnedBytes postings, RecordOption field_option,
              RecordOption requested);

  // --- Current block -------------------------------------------------------
  // The 128 document slots / term frequencies (1 when not decoded) of the
  // current block. Valid once the block is loaded (see load_block).
  const uint32_t* docs() const { return docs_; }
  const uint32_t* freqs() const { return freqs_; }
  uint32_t doc(size_t slot) const { return docs_[slot]; }
  uint32_t freq(size_t slot) const { return freqs_[slot]; }
  // Number of real documents in the current block (128, fewer for the tail,
  // 0 once exhausted).
  uint32_t block_len() const { return in_tail_ ? remaining_ : kBlockLen; }
  bool block_loaded() const { return loaded_; }
  bool is_tail() const { return in_tail_; }
  bool exhausted() const { return in_tail_ && remaining_ == 0; }

  // Skip information of the current block, available without decoding it.
  // Last document of the block; TERMINATED for the tail.
  uint32_t last_doc_in_block() const { return in_tail_ ? TERMINATED : last_doc_; }
  // An upper bound of the term frequencies of the block's best document and
  // that document's fieldnorm id: the stored pair when the block has one,
  // else (largest uint32, 0), which never underestimates a BM25 score. When
  // frequencies are not decoded every frequency is 1, so the pair is (1, 0).
  uint32_t block_max_term_freq() const {
    if (!read_freqs_) return 1;
    if (in_tail_ || bm_tf_ == 0 || bm_tf_ == 255) return 0xFFFFFFFFu;
    return bm_tf_;
  }
  uint8_t block_max_fieldnorm_id() const {
    return (!read_freqs_ || in_tail_ || bm_tf_ == 0) ? 0 : bm_id_;
  }
  // The raw skip entry of the current full block (all zero for the tail).
  struct SkipEntry {
    uint32_t last_doc = 0;
    uint8_t doc_num_bits = 0;
    bool minus_one = true;       // deltas and frequencies stored minus one
    uint8_t tf_num_bits = 0;
    uint32_t tf_sum = 0;         // only with positions
    uint8_t block_max_fieldnorm_id = 0;
    uint8_t block_max_tf = 0;    // capped at 255; 0 when not computed
  };
  SkipEntry skip_entry() const {
    if (in_tail_) return SkipEntry{};
    return SkipEntry{last_doc_, doc_bits_, minus_one_, tf_bits_, tf_sum_, bm_id_, bm_tf_};
  }
  // Index, in the term's position stream, of the block's first position.
  uint64_t positions_offset() const { return positions_offset_; }

  // --- Moving --------------------------------------------------------------
  // To the next block, decoded.
  void advance();
  // To the first block whose last document is >= target (never backwards),
  // decoded.
  void seek(uint32_t target);
  // As seek, without decoding the block.
  void shallow_seek(uint32_t target);
  // Decodes the current block if needed.
  void load_block() {
    if (!loaded_) decode_block();
  }

  uint32_t doc_freq() const { return doc_freq_; }
  // The option the term is decoded with: requested, field and term data
  // combined (a term without frequency skip entries reads as Basic).
  RecordOption option() const { return read_option_; }
  // Ok, or the first corruption met while reading.
  const Status& status() const { return status_; }

 private:
  void read_skip_entry();
  void advance_skip();
  void decode_block();
  void fail(Error e);
  void set_exhausted();

  // The unpacking kernels load and store unaligned; 16 bytes (what plain
  // operator new gives) keeps the cursor off the aligned-allocation path,
  // which cost a page fault or a heap consolidation on most queries.
  alignas(16) uint32_t docs_[kBlockLen];
  alignas(16) uint32_t freqs_[kBlockLen];

  OwnedBytes data_;  // block data (after the skip data)
  OwnedBytes skip_;  // skip entries
  size_t skip_pos_ = 0;
  uint32_t entry_len_ = 5;
  bool entry_has_freqs_ = false;
  bool read_freqs_ = false;
  RecordOption read_option_ = RecordOption::kBasic;
  uint32_t doc_freq_ = 0;

  uint32_t remaining_ = 0;  // documents in the current block and after it
  size_t byte_offset_ = 0;  // of the current block within data_
  uint64_t positions_offset_ = 0;
  uint32_t prev_last_ = 0;  // last document of the previous block; 0 when none
  bool in_tail_ = true;
  bool loaded_ = false;

  // Current skip entry.
  uint32_t last_doc_ = 0;
  uint8_t doc_bits_ = 0;
  bool minus_one_ = true;
  uint8_t tf_bits_ = 0;
  uint32_t tf_sum_ = 0;
  uint8_t bm_id_ = 0;
  uint8_t bm_tf_ = 0;

  Status status_;
};

}  // namespace quarnel
