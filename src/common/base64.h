// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and "=" padding.
// Decoding is strict: the input must be canonical (padded to a multiple of 4,
// no stray bits in the last symbol), and a failure says why.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel {

struct Base64Error {
  enum class Kind {
    kInvalidByte,        // a byte outside the alphabet, or "=" where no padding may be
    kInvalidLength,      // a number of symbols no encoding produces (4n + 1)
    kInvalidLastSymbol,  // the last symbol carries bits the decoded length cannot hold
    kInvalidPadding,     // padding missing, too long, or not at the end
  };
  Kind kind;
  size_t offset = 0;  // position of the offending byte (invalid byte / last symbol)
  uint8_t byte = 0;   // the offending byte (invalid byte / last symbol)

  // "Invalid symbol 36, offset 2.", "Invalid input length.",
  // "Invalid last symbol 66, offset 2.", "Invalid padding".
  std::string message() const;
};

std::string Base64Encode(std::span<const uint8_t> bytes);
inline std::string Base64Encode(std::string_view s) {
  return Base64Encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// Decodes `text` into `out` (replacing its content). Returns false and fills
// `error` (when given) on failure; `out` is then unspecified.
bool Base64Decode(std::string_view text, std::vector<uint8_t>& out, Base64Error* error = nullptr);

}  // namespace quarnel
