// The value a hit of a field-ordered search is ordered by, decoded back from
// the column's order-preserving u64 to what was indexed: a hit's `order` is
// that u64 as a number (kept as it is); `sortValue` is this value as a
// JavaScript number, BigInt, boolean, Date, string or Uint8Array, or null
// when the document has no value in the field.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collector/top_docs.h"
#include "lib.h"
#include "reader/searcher.h"

namespace quarnel::js {

struct SortValue {
  enum class Kind : uint8_t { kMissing, kU64, kI64, kF64, kBool, kDateNanos, kStr, kBytes };
  Kind kind = Kind::kMissing;
  uint64_t bits = 0;  // kU64, kBool; kI64 and kDateNanos as the two's-complement bits
  double number = 0;  // kF64
  std::string bytes;  // kStr, kBytes
};

// Reads the first value of `field_name` of each hit's document (one column
// opened per segment that has hits). Touches no JavaScript value, so it runs
// on any thread.
JsResult<std::vector<SortValue>> ReadSortValues(const Searcher& searcher, std::string_view field_name,
                                                std::span<const KeyedAddress> hits);

// The values as a JavaScript array: integers as numbers while they are safe
// integers (|v| <= 2^53 - 1), as BigInt beyond; dates as Date objects
// (milliseconds, rounded down); text as strings, bytes as Uint8Array.
JsResult<napi_value> SortValuesToJs(napi_env env, const std::vector<SortValue>& values);

}  // namespace quarnel::js
