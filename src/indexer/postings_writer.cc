#include "indexer/postings_writer.h"

namespace quarnel {

namespace {

// Reads the variable-length integers an Expull holds (7-bit groups, least
// significant first, bit 7 set on the last byte). The bytes were written by
// this process, but a truncated value still ends the stream instead of
// reading past the buffer.
class VIntReader {
 public:
  explicit VIntReader(const std::vector<uint8_t>& bytes)
      : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  bool done() const { return p_ >= end_; }

  // False at the end of the data.
  bool next(uint32_t* out) {
    uint32_t v = 0;
    unsigned shift = 0;
    while (p_ < end_) {
      const uint8_t b = *p_++;
      if (shift < 32) v |= static_cast<uint32_t>(b & 0x7F) << shift;
      shift += 7;
      if (b & 0x80) {
        *out = v;
        return true;
      }
    }
    return false;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

Status ReplayDocs(const DocIdRecorder& r, const MemoryArena& arena,
                  std::span<const uint8_t> term_key, FieldSerializer& out, ReplayBuffers& buf) {
  buf.bytes.clear();
  r.stack.read_all(arena, buf.bytes);
  RETURN_IF_ERROR(out.new_term(term_key, 0, false));
  VIntReader in(buf.bytes);
  uint32_t doc = 0, delta = 0;
  while (in.next(&delta)) {
    doc += delta;
    RETURN_IF_ERROR(out.write_doc(doc, 0, {}));
  }
  return out.close_term();
}

Status ReplayTermFreqs(const TermFreqRecorder& r, const MemoryArena& arena,
                       std::span<const uint8_t> term_key, FieldSerializer& out,
                       ReplayBuffers& buf) {
  buf.bytes.clear();
  r.stack.read_all(arena, buf.bytes);
  RETURN_IF_ERROR(out.new_term(term_key, r.doc_freq, true));
  VIntReader in(buf.bytes);
  uint32_t doc = 0, delta = 0;
  while (in.next(&delta)) {
    doc += delta;
    uint32_t tf = 0;
    if (!in.next(&tf)) tf = r.current_tf;  // the last document's frequency
    RETURN_IF_ERROR(out.write_doc(doc, tf, {}));
  }
  return out.close_term();
}

Status ReplayPositions(const PositionRecorder& r, const MemoryArena& arena,
                       std::span<const uint8_t> term_key, FieldSerializer& out,
                       ReplayBuffers& buf) {
  buf.bytes.clear();
  r.stack.read_all(arena, buf.bytes);
  RETURN_IF_ERROR(out.new_term(term_key, r.doc_freq, true));
  VIntReader in(buf.bytes);
  uint32_t doc = 0, delta = 0;
  while (in.next(&delta)) {
    doc += delta;
    buf.position_deltas.clear();
    uint32_t prev = 0;  // position + 1 of the previous position, 0 for none
    uint32_t v = 0;
    while (in.next(&v) && v != 0) {
      // The first position as (v - 1), later ones as differences.
      buf.position_deltas.push_back(prev == 0 ? v - 1 : v - prev);
      prev = v;
    }
    RETURN_IF_ERROR(out.write_doc(doc, static_cast<uint32_t>(buf.position_deltas.size()),
                                  buf.position_deltas));
  }
  return out.close_term();
}

}  // namespace

Status ReplayRecorder(RecorderKind kind, const MemoryArena& arena, ArenaAddress value_addr,
                      std::span<const uint8_t> term_key, FieldSerializer& out,
                      ReplayBuffers& buffers) {
  switch (kind) {
    case RecorderKind::kDocs:
      return ReplayDocs(arena.read<DocIdRecorder>(value_addr), arena, term_key, out, buffers);
    case RecorderKind::kTermFreqs:
      return ReplayTermFreqs(arena.read<TermFreqRecorder>(value_addr), arena, term_key, out,
                             buffers);
    case RecorderKind::kPositions:
      return ReplayPositions(arena.read<PositionRecorder>(value_addr), arena, term_key, out,
                             buffers);
  }
  return Error::Internal("unknown recorder kind");
}

}  // namespace quarnel
