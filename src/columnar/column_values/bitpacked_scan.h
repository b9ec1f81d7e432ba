// Range filter over bit-packed values: the positions whose value lies in a
// range, without decoding the values one call at a time. Uses AVX2 when the
// CPU has it (checked at run time) and a portable loop otherwise; both give
// the same result.
#pragma once

#include <cstdint>
#include <vector>

#include "columnar/column_values/bit_packing.h"

namespace quarnel::column_values {

// Appends, in increasing order, every position p in [start, end) whose
// packed value v (width unpacker.width() >= 1) satisfies lo <= v <= hi.
// Positions must be below the number of values held by [d, d + len).
void ScanPackedRange(const uint8_t* d, size_t len, const BitUnpacker& unpacker, uint64_t lo,
                     uint64_t hi, uint32_t start, uint32_t end, std::vector<uint32_t>& out);

// The portable loop alone (for tests comparing the two paths).
void ScanPackedRangePortable(const uint8_t* d, size_t len, const BitUnpacker& unpacker,
                             uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                             std::vector<uint32_t>& out);

}  // namespace quarnel::column_values
