/*
 * Walks one term's postings block by block, keeping the current block's place, taken from its skip
 * entry, apart from its decoded slots. open splits the bytes into skip entries and block data,
 * then decodes the first block. Moves go through advance_skip, which sums byte and position
 * offsets from the entry being left; the slots are then stale until load_block runs decode_block.
 * A decoding failure goes through fail, which ends the cursor, so status() is what tells
 * corruption from a normal end.
 */
#include "postings/block_cursor.h"

#include <algorithm>
#include <span>
#include <string>

#include "bitpacker/bitpacker.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "common/io.h"
#include "common/vint.h"
#include "postings/skip.h"

namespace quarnel {

namespace {
// Fills a block of 128 slots (vector stores; this runs on every cursor open).
inline void FillBlock(uint32_t* slots, uint32_t value) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  // Each store writes four slots, 32 * 4 = 128, and needs the 16-byte alignment the slot arrays
  // are declared with.
  for (int i = 0; i < 32; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(slots) + i, v);
#else
  std::fill(slots, slots + BlockCursor::kBlockLen, value);
#endif
}
}  // namespace

BlockCursor::BlockCursor() {
  FillBlock(docs_, TERMINATED);
  FillBlock(freqs_, 1u);
  // With in_tail_ true and remaining_ 0 by default, the cursor is exhausted; marking it loaded
  // keeps load_block from decoding.
  loaded_ = true;
}

Result<BlockCursor> BlockCursor::Open(uint32_t doc_freq, OwnedBytes postings,
                                      RecordOption field_option, RecordOption requested) {
  BlockCursor c;
  RETURN_IF_ERROR(c.open(doc_freq, std::move(postings), field_option, requested));
  return c;
}

Status BlockCursor::open(uint32_t doc_freq, OwnedBytes postings, RecordOption field_option,
                         RecordOption requested) {
  // Reset every field but the slot arrays, which decode_block refills
  // (the frequencies stay 1 whenever they are not decoded).
  if (read_freqs_) FillBlock(freqs_, 1u);
  data_ = OwnedBytes();
  skip_ = OwnedBytes();
  skip_pos_ = 0;
  byte_offset_ = 0;
  positions_offset_ = 0;
  prev_last_ = 0;
  last_doc_ = 0;
  doc_bits_ = 0;
  minus_one_ = true;
  tf_bits_ = 0;
  tf_sum_ = 0;
  bm_id_ = 0;
  bm_tf_ = 0;
  status_ = OkStatus();
  doc_freq_ = doc_freq;
  RecordOption effective = field_option;
  // Terms with at least one full block start with a VInt skip length and the skip entries. 300
  // documents make two full blocks and a tail of 44; shorter terms are all tail.
  if (doc_freq >= kBlockLen) {
    std::span<const uint8_t> in = postings.span();
    ASSIGN_OR_RETURN(uint64_t skip_len, ReadVInt(in));
    const size_t header = postings.size() - in.size();
    if (skip_len > in.size()) {
      return Error::DataCorruption("postings skip data runs past the end of the term");
    }
    const uint64_t num_blocks = doc_freq / kBlockLen;
    // Terms stored without frequencies have 5-byte skip entries, too short
    // for entries with frequencies: they read as Basic.
    if (HasFreqs(effective) && skip_len < 8 * num_blocks) effective = RecordOption::kBasic;
    if (skip_len < SkipEntryLen(effective) * num_blocks) {
      return Error::DataCorruption("postings skip data is shorter than its entries");
    }
    skip_ = postings.slice(header, header + skip_len);
    data_ = postings.slice_from(header + skip_len);
  } else {
    data_ = std::move(postings);
  }
  entry_len_ = SkipEntryLen(effective);
  // The entry layout follows what is stored, not what was requested: tf_bits_ is needed to step
  // over frequency bytes even when they are not decoded.
  entry_has_freqs_ = HasFreqs(effective);
  read_option_ = MinRecordOption(effective, requested);
  read_freqs_ = HasFreqs(read_option_);
  remaining_ = doc_freq;
  if (doc_freq >= kBlockLen) {
    in_tail_ = false;
    read_skip_entry();
  } else {
    in_tail_ = true;
  }
  decode_block();
  if (!status_.ok()) return status_;
  return OkStatus();
}

void BlockCursor::fail(Error e) {
  // Keeps the first error; later ones do not replace it.
  if (status_.ok()) status_ = std::move(e);
  set_exhausted();
}

// Writes the end state straight into the slots, so no decoding is due afterwards.
void BlockCursor::set_exhausted() {
  in_tail_ = true;
  remaining_ = 0;
  FillBlock(docs_, TERMINATED);
  FillBlock(freqs_, 1u);
  loaded_ = true;
}

void BlockCursor::read_skip_entry() {
  // Open checked that the skip data holds an entry for every full block.
  const uint8_t* p = skip_.data() + skip_pos_;
  last_doc_ = LoadU32Le(p);
  // Byte 4 packs the document bit width together with the minus-one flag.
  doc_bits_ = p[4] & kSkipNumBitsMask;
  minus_one_ = (p[4] & kSkipMinusOneFlag) != 0;
  if (entry_has_freqs_) {
    tf_bits_ = p[5];
    if (entry_len_ == 12) {
      tf_sum_ = LoadU32Le(p + 6);
      bm_id_ = p[10];
      bm_tf_ = p[11];
    } else {
      tf_sum_ = 0;
      bm_id_ = p[6];
      bm_tf_ = p[7];
    }
  } else {
    tf_bits_ = 0;
    tf_sum_ = 0;
    bm_id_ = 0;
    bm_tf_ = 0;
  }
  skip_pos_ += entry_len_;
}

// Leaves the current block without decoding anything. For 300 documents remaining_ goes 300, 172,
// 44, and 44 is the tail; for 256 it ends at 0, an empty tail that already counts as exhausted.
void BlockCursor::advance_skip() {
  if (in_tail_) {
    set_exhausted();
    return;
  }
  remaining_ -= kBlockLen;
  // 128 values of b bits take 16 * b bytes, so widths 7 and 2 move 144 bytes. This must come
  // before read_skip_entry, which overwrites the widths, tf_sum_ and last_doc_.
  byte_offset_ += 16 * (static_cast<size_t>(doc_bits_) + tf_bits_);
  positions_offset_ += tf_sum_;
  prev_last_ = last_doc_;
  if (remaining_ >= kBlockLen) {
    read_skip_entry();
  } else {
    in_tail_ = true;
  }
  loaded_ = false;
}

void BlockCursor::advance() {
  advance_skip();
  load_block();
}

void BlockCursor::shallow_seek(uint32_t target) {
  while (!in_tail_ && last_doc_ < target) advance_skip();
}

// When no full block reaches the target this stops at the tail, even if the tail's documents are
// all below it.
void BlockCursor::seek(uint32_t target) {
  shallow_seek(target);
  load_block();
}

// Fills the slots from the current offsets, and checks the data here because skipping does not.
void BlockCursor::decode_block() {
  loaded_ = true;
  if (!in_tail_) {
    if (doc_bits_ > 32 || tf_bits_ > 32) {
      return fail(Error::DataCorruption("postings block bit width above 32"));
    }
    const size_t doc_len = bitpacker::PackedLen(doc_bits_);
    const size_t tf_len = bitpacker::PackedLen(tf_bits_);
    // Covers the frequency bytes too, whether or not they will be read.
    if (byte_offset_ + doc_len + tf_len > data_.size()) {
      return fail(Error::DataCorruption("postings block runs past the end of the term"));
    }
    const uint8_t* p = data_.data() + byte_offset_;
    bitpacker::UnpackBlock(p, doc_bits_, docs_);
    // With minus-one deltas the first base wraps on purpose: stored 4, 0 become 0xFFFFFFFF + 4 + 1
    // = 4, then 4 + 0 + 1 = 5, so document 0 can be stored as 0.
    const uint32_t first_base = minus_one_ ? 0xFFFFFFFFu : 0;
    const uint32_t base = prev_last_ == 0 ? first_base : prev_last_;
    if (minus_one_) {
      bitpacker::PrefixSumPlusOne(docs_, base, docs_);
    } else {
      bitpacker::PrefixSum(docs_, base, docs_);
    }
    // The documents must end on the skip entry's last document without
    // wrapping around. With widths up to 24 the 128 deltas add up to less
    // than 2^31, so no wrap is possible; wider blocks are checked for order
    // (a wrap breaks it).
    bool consistent = docs_[kBlockLen - 1] == last_doc_ && last_doc_ < TERMINATED;
    if (consistent && doc_bits_ > 24) {
      uint32_t prev = docs_[0];
      // The first document is compared with the previous block's last one, which the loop below
      // does not cover.
      if (prev_last_ != 0) consistent = minus_one_ ? prev > prev_last_ : prev >= prev_last_;
      for (uint32_t i = 1; i < kBlockLen && consistent; ++i) {
        consistent = minus_one_ ? docs_[i] > prev : docs_[i] >= prev;
        prev = docs_[i];
      }
    }
    if (!consistent) {
      return fail(Error::DataCorruption("postings block does not match its skip entry"));
    }
    if (read_freqs_) {
      bitpacker::UnpackBlock(p + doc_len, tf_bits_, freqs_);
      if (minus_one_) {
        for (uint32_t i = 0; i < kBlockLen; ++i) freqs_[i] += 1;
      }
    }
    return;
  }

  // Tail: VInt document deltas, then (when read) VInt term frequencies.
  FillBlock(docs_, TERMINATED);
  const uint32_t n = remaining_;
  if (n == 0) return;
  // byte_offset_ may have been summed from skip entries of blocks never decoded, so it is checked
  // before subspan, which requires an offset within the span.
  if (byte_offset_ > data_.size()) {
    return fail(Error::DataCorruption("postings tail runs past the end of the term"));
  }
  std::span<const uint8_t> in = data_.span().subspan(byte_offset_);
  // Summed in 64 bits: with each delta below TERMINATED, the range check sees the true sum rather
  // than a wrapped one. Tail deltas are stored as they are, without the minus-one form.
  uint64_t doc = prev_last_;
  for (uint32_t i = 0; i < n; ++i) {
    auto delta = ReadVInt(in);
    if (!delta.ok()) return fail(std::move(delta).error());
    if (*delta >= TERMINATED) return fail(Error::DataCorruption("postings tail document out of range"));
    doc += *delta;
    if (doc >= TERMINATED) return fail(Error::DataCorruption("postings tail document out of range"));
    docs_[i] = static_cast<uint32_t>(doc);
  }
  if (read_freqs_) {
    // No bytes after the documents means no stored frequencies, and each document counts as 1.
    if (in.empty()) {
      std::fill(freqs_, freqs_ + n, 1u);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        auto tf = ReadVInt(in);
        if (!tf.ok()) return fail(std::move(tf).error());
        freqs_[i] = static_cast<uint32_t>(std::min<uint64_t>(*tf, 0xFFFFFFFFu));
      }
    }
  }
}

}  // namespace quarnel
