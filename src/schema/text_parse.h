// Strict parsing of numbers and booleans from text, as used when documents
// are built from JSON strings (with coercion) and when query text is typed.
// Integers: an optional "+" (and "-" for signed) then decimal digits only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

struct IntParseError {
  enum class Kind { kEmpty, kInvalidDigit, kPosOverflow, kNegOverflow };
  Kind kind;
  // "cannot parse integer from empty string", "invalid digit found in string",
  // "number too large to fit in target type", "number too small to fit in target type".
  std::string message() const;
};

std::optional<uint64_t> ParseU64Text(std::string_view s, IntParseError* error = nullptr);
std::optional<int64_t> ParseI64Text(std::string_view s, IntParseError* error = nullptr);

inline constexpr const char* kInvalidFloatLiteral = "invalid float literal";
// A decimal floating-point number: optional sign, digits with an optional
// fraction (either part may be empty but not both), optional exponent; or
// "inf", "infinity", "nan" in any case. Out-of-range values give +/-inf or 0.
std::optional<double> ParseF64Text(std::string_view s);

inline constexpr const char* kInvalidBoolLiteral = "provided string was not `true` or `false`";
// Exactly "true" or "false".
std::optional<bool> ParseBoolText(std::string_view s);

}  // namespace quarnel
