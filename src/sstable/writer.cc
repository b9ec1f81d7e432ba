/*
 * Turns a stream of ordered keys into framed blocks plus an index that locates them. insert
 * buffers delta-encoded keys and range bounds, and flush_block frames them once the keys outgrow
 * the block length. A flushed block's index entry is held back until the next insert or finish
 * supplies its separator, so finish has to come last, and only once, to complete the table.
 */
#include "sstable/writer.h"

#include "sstable/varint.h"

namespace quarnel::sstable {

namespace {

// The cast keeps bytes above 127 from printing as negative numbers; "ab" gives [97, 98].
std::string DebugBytes(std::string_view s) {
  std::string out = "[";
  for (size_t i = 0; i < s.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(static_cast<uint8_t>(s[i]));
  }
  return out + "]";
}

}  // namespace

SSTableWriter::SSTableWriter(ByteWriter* out, ValueKind kind, size_t block_len)
    : out_(out), base_(out->written()), kind_(kind), block_len_(block_len) {}

Status SSTableWriter::insert(std::string_view key, ByteRange value) {
  if (finished_) return Error::Internal("sstable writer used after finish");
  // An empty key is valid as the first one, so has_prev_ rather than an empty prev_key_ marks the
  // start.
  if (has_prev_ && !(std::string_view(prev_key_) < key)) {
    return Error::Internal("Keys should be increasing. (" + DebugBytes(prev_key_) + " > " +
                           DebugBytes(key) + ")");
  }
  if (kind_ == ValueKind::kByteRanges) {
    if (value.end < value.start) return Error::Internal("byte range ends before it starts");
    // A block's first range may start anywhere because its start is stored; later ranges store
    // only their end.
    if (!block_empty_ && value.start != last_range_end_) {
      return Error::Internal("byte ranges of a sorted string table must be contiguous");
    }
  }
  if (block_empty_) {
    if (pending_) {
      index_.add_block(SeparatorKey(pending_last_key_, key), pending_addr_);
      pending_ = false;
    }
    block_first_ord_ = num_terms_;
    // Keeping 0 bytes of the previous key stores this one whole, so a block's keys never depend on
    // an earlier block.
    WriteKeyHeader(0, key.size(), keys_);
    keys_.insert(keys_.end(), key.begin(), key.end());
    if (kind_ == ValueKind::kByteRanges) bounds_.push_back(value.start);
  } else {
    size_t n = std::min(prev_key_.size(), key.size());
    size_t keep = 0;
    while (keep < n && prev_key_[keep] == key[keep]) ++keep;
    // After "car", the key "cat" keeps 2 bytes and appends only "t".
    WriteKeyHeader(keep, key.size() - keep, keys_);
    keys_.insert(keys_.end(), key.begin() + keep, key.end());
  }
  if (kind_ == ValueKind::kByteRanges) {
    bounds_.push_back(value.end);
    last_range_end_ = value.end;
  }
  block_empty_ = false;
  prev_key_.assign(key);
  has_prev_ = true;
  ++num_terms_;
  if (keys_.size() > block_len_) return flush_block();
  return OkStatus();
}

Status SSTableWriter::flush_block() {
  if (block_empty_) return OkStatus();
  scratch_.clear();
  if (kind_ == ValueKind::kByteRanges) {
    WriteVarint(bounds_.size(), scratch_);
    uint64_t prev = 0;
    for (uint64_t b : bounds_) {
      // Bounds never decrease, so the difference cannot wrap: ranges 10-15 and 15-22 are written
      // as count 3, then 10, 5, 7.
      WriteVarint(b - prev, scratch_);
      prev = b;
    }
  }
  scratch_.insert(scratch_.end(), keys_.begin(), keys_.end());
  std::vector<uint8_t> framed;
  RETURN_IF_ERROR(AppendFramedBlock(scratch_, framed));
  uint64_t start = offset();
  RETURN_IF_ERROR(out_->write(framed.data(), framed.size()));
  pending_addr_ = BlockAddr{start, offset(), block_first_ord_};
  pending_last_key_ = prev_key_;
  pending_ = true;
  keys_.clear();
  bounds_.clear();
  block_empty_ = true;
  return OkStatus();
}

Status SSTableWriter::finish() {
  if (finished_) return Error::Internal("sstable writer finished twice");
  RETURN_IF_ERROR(flush_block());
  if (pending_) {
    // No key follows the final block, so its own last key serves as the separator.
    index_.add_block(pending_last_key_, pending_addr_);
    pending_ = false;
  }
  finished_ = true;
  RETURN_IF_ERROR(out_->write_u32_le(0));
  uint64_t index_offset = offset();
  std::vector<uint8_t> index;
  RETURN_IF_ERROR(index_.serialize(index));
  RETURN_IF_ERROR(out_->write(index.data(), index.size()));
  RETURN_IF_ERROR(out_->write_u64_le(index_offset));
  RETURN_IF_ERROR(out_->write_u64_le(num_terms_));
  return out_->write_u32_le(kSSTableVersion);
}

}  // namespace quarnel::sstable
