/*
 * Packs term infos into blocks of 256 and reads one back by ordinal without unpacking its
 * neighbours. The writer gathers a block in pending_, and pack_block turns it into a metadata
 * record in meta_ and byte-aligned bits in bits_; serialize flushes the last block and writes the
 * header, then both buffers. The reader checks the block metadata once in Open, and get relies on
 * those checks when it computes bit positions. Writer and reader must agree on the field order of
 * both the metadata and the packed records.
 */
#include "termdict/term_info_store.h"

#include <algorithm>
#include <string>

namespace quarnel {

namespace {

constexpr uint8_t kMaxBitWidth = 56;

// Number of bits needed to hold v, such as 9 for 256 and 12 for 2560. Zero is handled apart
// because __builtin_clzll is undefined for it.
uint8_t BitLength(uint64_t v) { return v == 0 ? 0 : static_cast<uint8_t>(64 - __builtin_clzll(v)); }

void PutLe(std::vector<uint8_t>& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Little-endian bit stream, least significant bit first. Values are at most
// 56 bits wide, so the 64-bit accumulator never overflows.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>* out) : out_(out) {}
  // The value must fit in width bits, since it is not masked and higher bits would spill into the
  // next value. At most 7 bits are left over between calls, so 7 + 56 = 63 bits fit in the
  // accumulator.
  void write(uint64_t v, uint8_t width) {
    if (width == 0) return;
    acc_ |= v << filled_;
    filled_ += width;
    while (filled_ >= 8) {
      out_->push_back(static_cast<uint8_t>(acc_));
      acc_ >>= 8;
      filled_ -= 8;
    }
  }
  // Pads the last byte with zero bits, so that the next block starts on a byte boundary.
  void close() {
    if (filled_ > 0) out_->push_back(static_cast<uint8_t>(acc_));
    acc_ = 0;
    filled_ = 0;
  }

 private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;
  uint32_t filled_ = 0;
};

// Reads `width` (<= 56) bits at bit offset `bit` of `base`, which has `avail`
// readable bytes; bytes past `avail` read as zero.
uint64_t ReadBits(const uint8_t* base, uint64_t avail, uint64_t bit, uint8_t width) {
  if (width == 0) return 0;
  const uint64_t byte = bit >> 3;
  const unsigned shift = bit & 7;
  uint64_t v = 0;
  // Shift and width add up to at most 7 + 56 = 63 bits, so one 8-byte load covers any value. Near
  // the end of the data the bytes are gathered one at a time instead, to stay within avail.
  if (byte + 8 <= avail) {
    v = LoadU64Le(base + byte);
  } else {
    for (uint64_t i = 0; i < 8 && byte + i < avail; ++i) v |= uint64_t{base[byte + i]} << (8 * i);
  }
  return (v >> shift) & ((uint64_t{1} << width) - 1);
}

struct BlockMeta {
  uint64_t offset;
  TermInfo first;
  uint8_t d, p, q;
};

// Decodes one 39-byte record, in the order pack_block writes it. The ends are stored as 32-bit
// lengths and turned back into offsets here.
BlockMeta LoadBlockMeta(const uint8_t* m) {
  BlockMeta b;
  b.offset = LoadU64Le(m);
  b.first.doc_freq = LoadU32Le(m + 8);
  b.first.postings_start = LoadU64Le(m + 12);
  b.first.postings_end = b.first.postings_start + LoadU32Le(m + 20);
  b.first.positions_start = LoadU64Le(m + 24);
  b.first.positions_end = b.first.positions_start + LoadU32Le(m + 32);
  b.d = m[36];
  b.p = m[37];
  b.q = m[38];
  return b;
}

Error Corrupt(const std::string& what) {
  return Error::DataCorruption("Term info store is corrupted: " + what);
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer

TermInfoStoreWriter::TermInfoStoreWriter() { pending_.reserve(kTermInfoBlockLen); }

Status TermInfoStoreWriter::push(const TermInfo& info) {
  // An empty pending_ means that this term opens a block, because a full block is packed at once.
  // Its ranges are stored as 32-bit lengths, so only their size is limited and not where they
  // start.
  if (pending_.empty()) {
    if (info.postings_end < info.postings_start || info.positions_end < info.positions_start) {
      return Error::Internal("term info with a negative byte range");
    }
    if (info.postings_len() > UINT32_MAX || info.positions_len() > UINT32_MAX) {
      return Error::Internal("the byte length does not fit in 32 bits");
    }
  } else {
    const TermInfo& first = pending_.front();
    const TermInfo& prev = pending_.back();
    if (info.postings_start < first.postings_start || info.positions_start < first.positions_start ||
        info.postings_end < info.postings_start || info.positions_end < info.positions_start) {
      return Error::Internal("term infos must come in increasing byte order");
    }
    // The first term keeps its own lengths in the metadata, so a gap after it loses nothing. From
    // the second term on, an end is stored only as the next term's start.
    if (pending_.size() >= 2 &&
        (prev.postings_end != info.postings_start || prev.positions_end != info.positions_start)) {
      return Error::Internal("term infos of a block must be contiguous");
    }
    // The order check above guarantees that these subtractions do not wrap around. A refused term
    // leaves the pending block and the term count unchanged.
    if (info.postings_end - first.postings_start >= (uint64_t{1} << kMaxBitWidth) ||
        info.positions_end - first.positions_start >= (uint64_t{1} << kMaxBitWidth)) {
      return Error::Internal("term info offsets do not fit in 56 bits");
    }
  }
  pending_.push_back(info);
  ++num_terms_;
  if (pending_.size() == kTermInfoBlockLen) return pack_block();
  return OkStatus();
}

Status TermInfoStoreWriter::pack_block() {
  if (pending_.empty()) return OkStatus();
  const TermInfo& first = pending_.front();
  const TermInfo& last = pending_.back();
  const uint64_t final_postings = last.postings_end - first.postings_start;
  const uint64_t final_positions = last.positions_end - first.positions_start;
  uint32_t max_doc_freq = 0;
  // Starts at 1 because the first term's doc freq is stored in full in the metadata and must not
  // widen the packed records.
  for (size_t j = 1; j < pending_.size(); ++j) max_doc_freq = std::max(max_doc_freq, pending_[j].doc_freq);
  const uint8_t d = BitLength(max_doc_freq);
  const uint8_t p = BitLength(final_postings);
  const uint8_t q = BitLength(final_positions);

  PutLe(meta_, bits_.size(), 8);
  PutLe(meta_, first.doc_freq, 4);
  PutLe(meta_, first.postings_start, 8);
  PutLe(meta_, first.postings_len(), 4);
  PutLe(meta_, first.positions_start, 8);
  PutLe(meta_, first.positions_len(), 4);
  meta_.push_back(d);
  meta_.push_back(p);
  meta_.push_back(q);

  BitWriter bw(&bits_);
  for (size_t j = 1; j < pending_.size(); ++j) {
    const TermInfo& t = pending_[j];
    bw.write(t.postings_start - first.postings_start, p);
    bw.write(t.positions_start - first.positions_start, q);
    bw.write(t.doc_freq, d);
  }
  // The final record has ends but no doc freq. For postings [100, 110) and [110, 130), the second
  // term's record holds 10 and the final one 30, both in 5 bits.
  bw.write(final_postings, p);
  bw.write(final_positions, q);
  bw.close();
  pending_.clear();
  return OkStatus();
}

Result<uint64_t> TermInfoStoreWriter::serialize(ByteWriter* out) {
  RETURN_IF_ERROR(pack_block());
  RETURN_IF_ERROR(out->write_u64_le(meta_.size()));
  RETURN_IF_ERROR(out->write_u64_le(num_terms_));
  RETURN_IF_ERROR(out->write(meta_.data(), meta_.size()));
  RETURN_IF_ERROR(out->write(bits_.data(), bits_.size()));
  return 16 + meta_.size() + bits_.size();
}

// ---------------------------------------------------------------------------
// Reader

Result<TermInfoStore> TermInfoStore::Open(OwnedBytes bytes) {
  if (bytes.size() < 16) return Corrupt("shorter than its 16-byte header");
  TermInfoStore s;
  const uint64_t meta_len = LoadU64Le(bytes.data());
  s.num_terms_ = LoadU64Le(bytes.data() + 8);
  if (meta_len > bytes.size() - 16) return Corrupt("block metadata beyond the end");
  if (meta_len % kTermInfoBlockMetaLen != 0) return Corrupt("block metadata of a partial record");
  const uint64_t blocks = meta_len / kTermInfoBlockMetaLen;
  // Rounds up by division and remainder, because adding 255 to a damaged term count near 2^64
  // would wrap around.
  const uint64_t want_blocks =
      s.num_terms_ / kTermInfoBlockLen + (s.num_terms_ % kTermInfoBlockLen != 0 ? 1 : 0);
  if (blocks != want_blocks) return Corrupt("block count does not match the number of terms");
  s.meta_ = bytes.data() + 16;
  s.bits_ = s.meta_ + meta_len;
  s.bits_len_ = bytes.size() - 16 - meta_len;
  for (uint64_t b = 0; b < blocks; ++b) {
    BlockMeta m = LoadBlockMeta(s.meta_ + b * kTermInfoBlockMetaLen);
    if (m.d > kMaxBitWidth || m.p > kMaxBitWidth || m.q > kMaxBitWidth) {
      return Error::DataCorruption("assertion failed: num_bits <= 56");
    }
    // get narrows the doc freq to 32 bits, so a wider field would silently lose its high bits.
    if (m.d > 32) return Corrupt("doc freq wider than 32 bits");
    const uint64_t k = std::min(kTermInfoBlockLen, s.num_terms_ - b * kTermInfoBlockLen);
    // The last block may be partial, so k is its real term count. The term records after the first
    // have all three fields and the final record only p and q.
    const uint64_t bits = (k - 1) * (uint64_t{m.d} + m.p + m.q) + m.p + m.q;
    const uint64_t need = (bits + 7) / 8;
    // Compares by subtraction, since offset + need could overflow with a damaged offset.
    if (m.offset > s.bits_len_ || need > s.bits_len_ - m.offset) {
      return Corrupt("block " + std::to_string(b) + " beyond the bit data");
    }
  }
  // meta_ and bits_ already point into this data, so moving the OwnedBytes must leave it at the
  // same address.
  s.bytes_ = std::move(bytes);
  return s;
}

Result<TermInfo> TermInfoStore::get(uint64_t ord) const {
  if (ord >= num_terms_) {
    return Corrupt("term ordinal " + std::to_string(ord) + " is not below " +
                   std::to_string(num_terms_));
  }
  const uint64_t block = ord / kTermInfoBlockLen;
  const uint64_t pos = ord % kTermInfoBlockLen;
  BlockMeta m = LoadBlockMeta(meta_ + block * kTermInfoBlockMetaLen);
  if (pos == 0) return m.first;
  const uint8_t* base = bits_ + m.offset;
  const uint64_t avail = bits_len_ - m.offset;
  const uint64_t rec = uint64_t{m.d} + m.p + m.q;
  // The block's first term has no packed record, so position 1 starts at bit 0. Ordinal 258 is
  // position 2 of block 1 and starts one record further on.
  uint64_t bit = (pos - 1) * rec;
  TermInfo t;
  t.postings_start = m.first.postings_start + ReadBits(base, avail, bit, m.p);
  t.positions_start = m.first.positions_start + ReadBits(base, avail, bit + m.p, m.q);
  t.doc_freq = static_cast<uint32_t>(ReadBits(base, avail, bit + m.p + m.q, m.d));
  // The ends are the starts in the following record. The final record begins with the same two
  // fields, so the last term of a block needs no special case.
  bit += rec;
  t.postings_end = m.first.postings_start + ReadBits(base, avail, bit, m.p);
  t.positions_end = m.first.positions_start + ReadBits(base, avail, bit + m.p, m.q);
  return t;
}

}  // namespace quarnel
