// Shared pieces of the stored-bytes fuzz targets: the schema their seed
// index uses, the framing that packs several byte strings into one input,
// and bounds that keep one input from running for long on a huge but valid
// count (a slow input is not a fault; an out-of-bounds read is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/owned_bytes.h"

namespace quarnel::fuzz {

// One field of each type, with the options that make every component file
// carry data: positions, fieldnorms, fast columns of each kind, stored values.
inline constexpr std::string_view kSchemaJson = R"([
  {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
  {"name":"tag","type":"text","options":{"indexing":{"record":"freq","fieldnorms":false,"tokenizer":"raw"},"stored":true,"fast":true}},
  {"name":"count","type":"u64","options":{"indexed":true,"fieldnorms":true,"fast":true,"stored":true}},
  {"name":"delta","type":"i64","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true}},
  {"name":"ratio","type":"f64","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true}},
  {"name":"flag","type":"bool","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true}},
  {"name":"when","type":"date","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true,"precision":"seconds"}},
  {"name":"cat","type":"facet","options":{"stored":true}},
  {"name":"blob","type":"bytes","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true}},
  {"name":"attrs","type":"json_object","options":{"stored":true,"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"fast":true,"expand_dots_enabled":true}},
  {"name":"addr","type":"ip_addr","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true}}
])";

inline OwnedBytes Bytes(const uint8_t* data, size_t size) {
  return OwnedBytes::FromVector(std::vector<uint8_t>(data, data + size));
}

// Splits an input into parts: each but the last is a u32 LE length and that
// many bytes; the last part is the rest. Missing parts are empty.
inline std::vector<OwnedBytes> SplitParts(const uint8_t* data, size_t size, size_t parts) {
  std::vector<OwnedBytes> out;
  size_t pos = 0;
  for (size_t i = 0; i + 1 < parts; ++i) {
    size_t len = 0;
    if (size - pos >= 4) {
      len = static_cast<size_t>(data[pos]) | static_cast<size_t>(data[pos + 1]) << 8 |
            static_cast<size_t>(data[pos + 2]) << 16 | static_cast<size_t>(data[pos + 3]) << 24;
      pos += 4;
    } else {
      pos = size;
    }
    if (len > size - pos) len = size - pos;
    out.push_back(Bytes(data + pos, len));
    pos += len;
  }
  out.push_back(Bytes(data + pos, size - pos));
  return out;
}

// The inverse of SplitParts, for the seed generator.
inline void AppendPart(std::vector<uint8_t>& out, std::span<const uint8_t> part, bool last) {
  if (!last) {
    uint32_t n = static_cast<uint32_t>(part.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  out.insert(out.end(), part.begin(), part.end());
}

// At most this many terms, documents or rows are walked per input.
inline constexpr uint32_t kMaxWalk = 4096;

}  // namespace quarnel::fuzz
