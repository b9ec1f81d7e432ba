// TermInfo: where a term's postings and positions live within its field's
// sections of the .idx and .pos files, plus its document frequency. Kept per
// term by the term dictionary; ranges are [start, end) byte offsets.
#pragma once

#include <cstdint>

namespace quarnel {

struct TermInfo {
  uint32_t doc_freq = 0;
  uint64_t postings_start = 0;
  uint64_t postings_end = 0;
  uint64_t positions_start = 0;
  uint64_t positions_end = 0;

  uint64_t postings_len() const { return postings_end - postings_start; }
  uint64_t positions_len() const { return positions_end - positions_start; }
  bool operator==(const TermInfo&) const = default;
};

}  // namespace quarnel
