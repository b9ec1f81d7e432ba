// Tables generated from the Unicode Character Database by
// scripts/gen/unicode_tables.py (see unicode_tables.cc). Read them through
// tokenizer/unicode.h, not directly.
#pragma once

#include <cstdint>

namespace quarnel::unicode_tables {

// Alphanumeric set: bit (cp & 255) of block kAlnumStage1[cp >> 8].
extern const uint8_t kAlnumStage1[0x110000 >> 8];
extern const uint64_t kAlnumStage2[][4];

// Lower-case mapping: kLowerStage2[kLowerStage1[cp >> 7]][cp & 127] is the
// delta to add to cp, or kLowerMultiBase + i for entry i of kLowerMulti (a
// mapping to several characters, zero-padded).
constexpr int32_t kLowerMultiBase = 0x40000000;
extern const uint8_t kLowerStage1[0x110000 >> 7];
extern const int32_t kLowerStage2[][128];
extern const char32_t kLowerMulti[][3];

}  // namespace quarnel::unicode_tables
