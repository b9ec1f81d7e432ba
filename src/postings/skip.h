// Skip entries of the postings format: one per full block of 128 documents,
// stored before the blocks of a term whose doc freq is at least 128.
//
//   u32 LE  last document of the block
//   u8      bits 0-5: document bit width; bit 6: deltas and term frequencies
//           are stored minus one (always set by the writer)
//   -- only for terms with term frequencies --
//   u8      term frequency bit width
//   u32 LE  sum of the block's term frequencies (fields with positions only)
//   u8      block-max fieldnorm id
//   u8      block-max term frequency, capped at 255
#pragma once

#include <cstdint>

#include "schema/field_type.h"

namespace quarnel {

inline constexpr uint8_t kSkipMinusOneFlag = 0x40;
inline constexpr uint8_t kSkipNumBitsMask = 0x3F;

// Bytes of one skip entry for a term read with option `o`: 5, 8 or 12.
inline constexpr uint32_t SkipEntryLen(RecordOption o) {
  return o == RecordOption::kBasic ? 5 : (o == RecordOption::kWithFreqs ? 8 : 12);
}

}  // namespace quarnel
