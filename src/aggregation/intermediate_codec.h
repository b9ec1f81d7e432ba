// Intermediate aggregation results as bytes, so that partial results of
// shards held by other processes can be merged (Merge) and finished
// (ToResultJson) by a coordinator exactly as one index merges its segments.
//
// Decode checks everything it reads (lengths, variant tags, sketch
// invariants, nesting depth): malformed bytes are a Deserialize error. The
// shape is checked against the request when the results are merged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "aggregation/intermediate.h"

namespace quarnel::aggregation {

std::vector<uint8_t> EncodeIntermediate(const IntermediateAggs& results);
Result<IntermediateAggs> DecodeIntermediate(std::span<const uint8_t> bytes);

}  // namespace quarnel::aggregation
