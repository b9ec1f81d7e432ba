// UTF-8 validation with a description of the first invalid sequence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

struct Utf8Error {
  size_t valid_up_to = 0;             // bytes before the bad sequence
  std::optional<size_t> error_len;    // length of the bad sequence; none when the input ends early
  // "invalid utf-8 sequence of 1 bytes from index 0" or
  // "incomplete utf-8 byte sequence from index 3".
  std::string message() const;
};

// Nothing when `s` is valid UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF).
std::optional<Utf8Error> ValidateUtf8(std::string_view s);
inline bool IsValidUtf8(std::string_view s) { return !ValidateUtf8(s).has_value(); }

}  // namespace quarnel
