// A line over positions, used by the linear codecs to predict values so that
// only small non-negative residuals need to be stored.
//
// The slope is a 64-bit two's complement fixed-point number with 32
// fractional bits; everything is computed modulo 2^64.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace quarnel::column_values {

struct Line {
  uint64_t slope = 0;
  uint64_t intercept = 0;

  uint64_t eval(uint32_t x) const {
    int64_t prod = static_cast<int64_t>(static_cast<uint64_t>(x) * slope);
    return intercept + static_cast<uint64_t>(prod >> 32);
  }

  // Fits a line under `ys` (n >= 1): through the first and last value, moved
  // down so that every residual ys[x] - eval(x) is non-negative and small.
  static Line Train(std::span<const uint64_t> ys);

  // VInt(slope) then VInt(intercept).
  void serialize(std::vector<uint8_t>& out) const;
  static Result<Line> Deserialize(std::span<const uint8_t>& data);
};

}  // namespace quarnel::column_values
