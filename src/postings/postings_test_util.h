// Test helpers: serialize terms of one field into memory and open them.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/io.h"
#include "postings/postings_cursor.h"
#include "postings/serializer.h"
#include "postings/term_info_sink.h"

namespace quarnel::testing {

struct DocEntry {
  uint32_t doc = 0;
  uint32_t tf = 1;
  std::vector<uint32_t> positions;  // absolute, increasing
};

struct TermEntry {
  std::string term;
  std::vector<DocEntry> docs;
  // False writes the term without frequencies and positions, even in a field that records them.
  bool with_freqs = true;
};

struct BuiltField {
  RecordOption option = RecordOption::kBasic;
  std::vector<uint8_t> idx;  // the whole .idx section, header included
  std::vector<uint8_t> pos;
  InMemoryTermInfoSink terms;

  // Skips the 8-byte header, because TermInfo offsets count from the byte after it. Call it only
  // on a serialized field; an empty idx has no header to skip.
  OwnedBytes postings_data() const {
    return OwnedBytes::FromVector(std::vector<uint8_t>(idx.begin() + 8, idx.end()));
  }
  OwnedBytes positions_data() const { return OwnedBytes::FromVector(pos); }
  // Bytes of a term's postings (after the header).
  std::vector<uint8_t> term_postings(size_t i) const {
    const TermInfo& t = terms.entries()[i].info;
    return {idx.begin() + 8 + t.postings_start, idx.begin() + 8 + t.postings_end};
  }
  std::vector<uint8_t> term_positions(size_t i) const {
    const TermInfo& t = terms.entries()[i].info;
    return {pos.begin() + t.positions_start, pos.begin() + t.positions_end};
  }
  // Passes both the option the field was written with and the one the caller wants, since the
  // first decides how the bytes are laid out.
  Result<PostingsCursor> open(size_t i, RecordOption requested) const {
    return PostingsCursor::Open(terms.entries()[i].info, postings_data(), positions_data(), option,
                                requested);
  }
};

// The first delta is the position itself: {3, 7, 7} becomes {3, 4, 0}. A decreasing position would
// wrap around.
inline std::vector<uint32_t> Deltas(const std::vector<uint32_t>& positions) {
  std::vector<uint32_t> d;
  uint32_t prev = 0;
  for (uint32_t p : positions) {
    d.push_back(p - prev);
    prev = p;
  }
  return d;
}

// Expects a fresh BuiltField, since the term sink is not reset here. The byte vectors are filled
// only after every step has succeeded.
inline Status SerializeField(BuiltField& out, RecordOption option,
                             const std::vector<TermEntry>& terms,
                             std::optional<FieldNormReader> fieldnorms = std::nullopt,
                             uint32_t num_docs = 0, uint64_t total_tokens = 0) {
  out.option = option;
  VecWriter idx, pos;
  ASSIGN_OR_RETURN(auto field, FieldSerializer::Open(option, total_tokens, std::move(fieldnorms),
                                                     num_docs, &idx, &pos, &out.terms));
  for (const auto& t : terms) {
    RETURN_IF_ERROR(field->new_term(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.term.data()), t.term.size()),
        static_cast<uint32_t>(t.docs.size()), t.with_freqs));
    for (const auto& d : t.docs) {
      std::vector<uint32_t> deltas;
      if (HasPositions(option) && t.with_freqs) deltas = Deltas(d.positions);
      // In a field with positions, write_doc demands as many deltas as the frequency. A frequency
      // of 0 matches the empty deltas of a term without frequencies.
      uint32_t tf = t.with_freqs ? d.tf : 0;
      RETURN_IF_ERROR(field->write_doc(d.doc, tf, deltas));
    }
    RETURN_IF_ERROR(field->close_term());
  }
  // Finishes the term sink as well, so it comes before the bytes are taken.
  RETURN_IF_ERROR(field->close());
  out.idx = idx.take();
  out.pos = pos.take();
  return OkStatus();
}

}  // namespace quarnel::testing
