/*
 * Encodes the documents of each term into blocks and writes them to the field's outputs when the
 * term closes. A term runs through new_term, write_doc for each document and close_term, with
 * close ending the field. Documents and positions collect in separate buffers of 128 that are
 * packed when full. Packed bytes and skip entries stay in memory until close_term, because the
 * skip data comes first in the output but is complete only at the end. PostingsSerializer runs one
 * such field at a time.
 */
#include "postings/serializer.h"

#include <cstring>

#include "bitpacker/bitpacker.h"
#include "common/doc_id.h"
#include "common/vint.h"
#include "postings/skip.h"

namespace quarnel {

namespace {

// Writes the lowest byte first: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutVInt(std::vector<uint8_t>& out, uint64_t v) {
  // Ten bytes suffice for 64 bits at 7 bits per byte.
  uint8_t buf[10];
  size_t n = EncodeVInt(v, buf);
  out.insert(out.end(), buf, buf + n);
}

}  // namespace

Result<FieldPostingsData> SplitFieldPostings(const OwnedBytes& idx_section) {
  if (idx_section.size() < 8) {
    return Error::DataCorruption("postings section shorter than its header");
  }
  return FieldPostingsData{LoadU64Le(idx_section.data()), idx_section.slice_from(8)};
}

Result<std::unique_ptr<FieldSerializer>> FieldSerializer::Open(
    RecordOption option, uint64_t total_num_tokens, std::optional<FieldNormReader> fieldnorms,
    uint32_t num_docs, ByteWriter* postings, ByteWriter* positions, TermInfoSink* terms) {
  if (postings == nullptr || terms == nullptr || (HasPositions(option) && positions == nullptr)) {
    return Error::Internal("postings serializer opened without its outputs");
  }
  std::unique_ptr<FieldSerializer> s(new FieldSerializer());
  s->option_ = option;
  s->postings_out_ = postings;
  // From here on, a non-null positions_out_ is the test for a field with positions.
  s->positions_out_ = HasPositions(option) ? positions : nullptr;
  s->terms_ = terms;
  s->fieldnorms_ = std::move(fieldnorms);
  s->num_docs_ = num_docs;
  // The average length divides by the document count, so a count of zero must not get here.
  if (s->fieldnorms_ && num_docs > 0) {
    const float average =
        static_cast<float>(total_num_tokens) / static_cast<float>(num_docs);
    s->norms_ = Bm25NormTable(average);
  }
  if (HasPositions(option)) s->pos_buf_.reserve(128000);
  // The header is not added to postings_offset_, so the first term starts at offset 0.
  RETURN_IF_ERROR(postings->write_u64_le(total_num_tokens));
  return s;
}

Status FieldSerializer::new_term(std::span<const uint8_t> term, uint32_t term_doc_freq,
                                 bool record_term_freq) {
  if (closed_) return Error::Internal("Called new_term on a closed field serializer.");
  if (term_open_) return Error::Internal("Called new_term, while the previous term was not closed.");
  // The key goes in before any state changes; if the sink refuses it, no term is open.
  RETURN_IF_ERROR(terms_->insert_key(term));
  term_open_ = true;
  term_has_freqs_ = HasFreqs(option_) && record_term_freq;
  block_max_enabled_ = term_has_freqs_ && fieldnorms_.has_value() && num_docs_ > 0;
  // This factor is the same for all documents of the term, so it is computed once. It uses the
  // caller's count, as the real one is not known until the term closes.
  if (block_max_enabled_) bm25_weight_ = Bm25Idf(term_doc_freq, num_docs_) * (1.0f + 1.2f);
  doc_freq_ = 0;
  last_doc_ = 0;
  prev_block_last_ = 0;
  has_full_block_ = false;
  buffered_ = 0;
  postings_buf_.clear();
  skip_buf_.clear();
  pos_buffered_ = 0;
  pos_widths_.clear();
  pos_buf_.clear();
  return OkStatus();
}

Status FieldSerializer::write_doc(uint32_t doc, uint32_t term_freq,
                                  std::span<const uint32_t> position_deltas) {
  if (!term_open_) return Error::Internal("write_doc called without an open term");
  // The count check lets document 0 come first, although last_doc_ also starts at 0.
  if (doc_freq_ > 0 && doc <= last_doc_) {
    return Error::Internal("documents of a term must be strictly increasing");
  }
  if (doc >= TERMINATED) return Error::Internal("document id out of range");
  if (term_has_freqs_ && term_freq == 0) {
    return Error::Internal("a term frequency must be at least 1");
  }
  // This holds for terms without frequencies too: in a field with positions they pass a frequency
  // equal to their number of deltas, for instance 0 with none.
  if (positions_out_ != nullptr && position_deltas.size() != term_freq) {
    return Error::Internal("the number of positions differs from the term frequency");
  }
  docs_[buffered_] = doc;
  tfs_[buffered_] = term_freq;
  ++buffered_;
  ++doc_freq_;
  last_doc_ = doc;
  if (positions_out_ != nullptr && term_has_freqs_) {
    for (uint32_t delta : position_deltas) {
      pos_block_[pos_buffered_++] = delta;
      // Position blocks ignore document borders: 300 positions starting in an empty buffer fill
      // two blocks and leave 44 values.
      if (pos_buffered_ == 128) flush_positions_block();
    }
  }
  // Flushing at once keeps buffered_ below 128, so the next document always has a slot.
  if (buffered_ == 128) flush_block();
  return OkStatus();
}

void FieldSerializer::flush_block() {
  // Document deltas minus one; the first block of a term starts from -1.
  uint32_t prev = has_full_block_ ? prev_block_last_ : 0xFFFFFFFFu;
  for (int i = 0; i < 128; ++i) {
    // Unsigned wraparound makes the start value work: document 0 gives 0 - 0xFFFFFFFF - 1 = 0.
    // After that, 10 followed by 13 stores 2. Strictly increasing documents keep the result from
    // wrapping.
    scratch_[i] = docs_[i] - prev - 1;
    prev = docs_[i];
  }
  uint8_t doc_bits = bitpacker::BlockNumBits(scratch_.data());
  size_t n = bitpacker::PackBlock(scratch_.data(), doc_bits, packed_.data());
  postings_buf_.insert(postings_buf_.end(), packed_.begin(), packed_.begin() + n);
  // A skip entry takes 5 bytes without frequencies, 8 with them and 12 with positions as well. The
  // order of these pushes is the file format.
  PutU32(skip_buf_, docs_[127]);
  skip_buf_.push_back(static_cast<uint8_t>(doc_bits | kSkipMinusOneFlag));

  if (term_has_freqs_) {
    uint32_t sum = 0;
    for (int i = 0; i < 128; ++i) {
      // write_doc has refused a frequency of 0, so this cannot wrap.
      scratch_[i] = tfs_[i] - 1;
      sum += tfs_[i];
    }
    uint8_t tf_bits = bitpacker::BlockNumBits(scratch_.data());
    n = bitpacker::PackBlock(scratch_.data(), tf_bits, packed_.data());
    postings_buf_.insert(postings_buf_.end(), packed_.begin(), packed_.begin() + n);
    skip_buf_.push_back(tf_bits);
    // The number of positions in this block, so that a reader can pass over the block and still
    // know where the next one's positions begin.
    if (positions_out_ != nullptr) PutU32(skip_buf_, sum);
    uint8_t best_id = 0;
    uint8_t best_tf = 0;
    if (block_max_enabled_) {
      float best = -1.0f;
      for (int i = 0; i < 128; ++i) {
        const uint8_t id = fieldnorms_->fieldnorm_id(docs_[i]);
        const float score = Bm25Score(bm25_weight_, norms_, id, tfs_[i]);
        if (score >= best) {  // ties: the later document wins
          best = score;
          best_id = id;
          // The frequency must fit in one byte, so 300 is stored as 255.
          best_tf = static_cast<uint8_t>(tfs_[i] < 255 ? tfs_[i] : 255);
        }
      }
    }
    // Both bytes are written even without block maxima, as zeros, so the entry size does not
    // depend on them.
    skip_buf_.push_back(best_id);
    skip_buf_.push_back(best_tf);
  }
  prev_block_last_ = docs_[127];
  has_full_block_ = true;
  buffered_ = 0;
}

void FieldSerializer::flush_positions_block() {
  uint8_t bits = bitpacker::BlockNumBits(pos_block_.data());
  size_t n = bitpacker::PackBlock(pos_block_.data(), bits, packed_.data());
  // Widths are kept apart from the packed bytes because all of them precede the blocks in the
  // output.
  pos_widths_.push_back(bits);
  pos_buf_.insert(pos_buf_.end(), packed_.begin(), packed_.begin() + n);
  pos_buffered_ = 0;
}

Status FieldSerializer::close_term() {
  if (!term_open_) return OkStatus();
  // Tail: plain VInt deltas from the last full block (or 0), then VInt tfs.
  if (buffered_ > 0) {
    // Unlike a block, the tail starts from 0 and does not subtract one: a short term with
    // documents 10 and 13 stores 10 and 3.
    uint32_t prev = has_full_block_ ? prev_block_last_ : 0;
    for (uint32_t i = 0; i < buffered_; ++i) {
      PutVInt(postings_buf_, docs_[i] - prev);
      prev = docs_[i];
    }
    if (term_has_freqs_) {
      for (uint32_t i = 0; i < buffered_; ++i) PutVInt(postings_buf_, tfs_[i]);
    }
    buffered_ = 0;
  }
  const uint64_t postings_start = postings_offset_;
  // With 127 documents there is no skip data, not even a length; with 128 there is one entry and
  // an empty tail. The document count tells a reader which case applies.
  if (doc_freq_ >= 128) {
    uint8_t buf[10];
    size_t n = EncodeVInt(skip_buf_.size(), buf);
    RETURN_IF_ERROR(postings_out_->write(buf, n));
    RETURN_IF_ERROR(postings_out_->write(skip_buf_.data(), skip_buf_.size()));
    postings_offset_ += n + skip_buf_.size();
  }
  RETURN_IF_ERROR(postings_out_->write(postings_buf_.data(), postings_buf_.size()));
  postings_offset_ += postings_buf_.size();

  const uint64_t positions_start = positions_offset_;
  if (positions_out_ != nullptr) RETURN_IF_ERROR(write_positions_of_term());

  term_open_ = false;
  TermInfo info;
  // The number of documents written, not the count passed to new_term.
  info.doc_freq = doc_freq_;
  info.postings_start = postings_start;
  info.postings_end = postings_offset_;
  info.positions_start = positions_start;
  info.positions_end = positions_offset_;
  return terms_->add_term_info(info);
}

Status FieldSerializer::write_positions_of_term() {
  // The leftover positions, fewer than 128, follow the packed blocks as VInts.
  for (uint32_t i = 0; i < pos_buffered_; ++i) PutVInt(pos_buf_, pos_block_[i]);
  pos_buffered_ = 0;
  uint8_t buf[10];
  // A term without frequencies in a field with positions still writes a block count of zero here.
  size_t n = EncodeVInt(pos_widths_.size(), buf);
  RETURN_IF_ERROR(positions_out_->write(buf, n));
  RETURN_IF_ERROR(positions_out_->write(pos_widths_.data(), pos_widths_.size()));
  RETURN_IF_ERROR(positions_out_->write(pos_buf_.data(), pos_buf_.size()));
  positions_offset_ += n + pos_widths_.size() + pos_buf_.size();
  return OkStatus();
}

Status FieldSerializer::close() {
  if (closed_) return OkStatus();
  RETURN_IF_ERROR(close_term());
  // Set before the sink is finished, so a repeated close does not finish it again.
  closed_ = true;
  return terms_->finish();
}

Result<FieldSerializer*> PostingsSerializer::new_field(uint32_t field, RecordOption option,
                                                       uint64_t total_num_tokens,
                                                       std::optional<FieldNormReader> fieldnorms) {
  // The previous field must be complete before the outputs open the next one.
  RETURN_IF_ERROR(close_field());
  ASSIGN_OR_RETURN(PostingsOutputs::Field out, outputs_->open_field(field, option));
  ASSIGN_OR_RETURN(current_, FieldSerializer::Open(option, total_num_tokens, std::move(fieldnorms),
                                                   num_docs_, out.postings, out.positions,
                                                   out.terms));
  return current_.get();
}

Status PostingsSerializer::close_field() {
  if (!current_) return OkStatus();
  // The status is kept so that the serializer is released even when closing fails.
  Status st = current_->close();
  current_.reset();
  return st;
}

Status PostingsSerializer::close() {
  // The outputs are completed only after the last field has closed without an error.
  RETURN_IF_ERROR(close_field());
  return outputs_->close();
}

}  // namespace quarnel
