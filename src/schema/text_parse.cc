/*
 * Turns text into integers, doubles and booleans, accepting a value only when the whole string
 * fits the grammar. The two integer parsers strip the sign, let Magnitude gather the digits
 * against a limit that depends on type and sign, and report failures through Fail. ParseF64Text
 * checks the grammar itself before handing the unsigned part to ParseDouble, and puts the sign
 * back last. Nothing skips white space, so " 1" is rejected by every parser here.
 */
#include "schema/text_parse.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/parse_double.h"

namespace quarnel {

std::string IntParseError::message() const {
  switch (kind) {
    case Kind::kEmpty: return "cannot parse integer from empty string";
    case Kind::kInvalidDigit: return "invalid digit found in string";
    case Kind::kPosOverflow: return "number too large to fit in target type";
    case Kind::kNegOverflow: return "number too small to fit in target type";
  }
  return "invalid integer";
}

namespace {

template <typename T>
std::optional<T> Fail(IntParseError* error, IntParseError::Kind kind) {
  // The error is written only on failure, so a caller must look at the returned optional first;
  // after a success it holds whatever it held before.
  if (error != nullptr) error->kind = kind;
  return std::nullopt;
}

// Accumulates the digits of `s` (no sign) as a magnitude; nullopt on a
// non-digit, `overflow` set when the magnitude exceeds `limit`.
std::optional<uint64_t> Magnitude(std::string_view s, uint64_t limit, bool* overflow) {
  uint64_t v = 0;
  *overflow = false;
  for (char c : s) {
    // Scanning goes on after an overflow so that a bad character further along still wins: a long
    // run of digits ending in "x" is an invalid digit, not an overflow.
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests v * 10 + d > limit without computing it, as that could wrap. With limit
    // 9223372036854775807 and v 922337203685477580, the digit 7 gives a bound equal to v and
    // passes, while 8 gives a bound one lower and overflows.
    if (!*overflow && (v > (limit - d) / 10)) *overflow = true;
    if (!*overflow) v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<uint64_t> ParseU64Text(std::string_view s, IntParseError* error) {
  using K = IntParseError::Kind;
  if (s.empty()) return Fail<uint64_t>(error, K::kEmpty);
  if (s[0] == '+') s.remove_prefix(1);
  // A lone "+" counts as an invalid digit; kEmpty is kept for input that was empty from the start.
  if (s.empty()) return Fail<uint64_t>(error, K::kInvalidDigit);
  bool overflow;
  auto v = Magnitude(s, std::numeric_limits<uint64_t>::max(), &overflow);
  // A "-" is not stripped for unsigned input, so "-1" ends up here as an invalid digit.
  if (!v) return Fail<uint64_t>(error, K::kInvalidDigit);
  if (overflow) return Fail<uint64_t>(error, K::kPosOverflow);
  return v;
}

std::optional<int64_t> ParseI64Text(std::string_view s, IntParseError* error) {
  using K = IntParseError::Kind;
  if (s.empty()) return Fail<int64_t>(error, K::kEmpty);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return Fail<int64_t>(error, K::kInvalidDigit);
  // The negative range reaches one further, so "-9223372036854775808" is accepted while the same
  // digits without the sign overflow.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : static_cast<uint64_t>(INT64_MAX);
  bool overflow;
  auto v = Magnitude(s, limit, &overflow);
  if (!v) return Fail<int64_t>(error, K::kInvalidDigit);
  if (overflow) return Fail<int64_t>(error, negative ? K::kNegOverflow : K::kPosOverflow);
  // Negates in unsigned arithmetic, because the magnitude 2^63 has no positive int64_t: 0 - 2^63
  // wraps to 2^63, which converts to INT64_MIN.
  if (negative) return static_cast<int64_t>(0 - *v);
  return static_cast<int64_t>(*v);
}

namespace {

// Only `a` is folded, and only its ASCII letters, so `b` must be given in lower case.
bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> ParseF64Text(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = s;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (IEquals(body, "inf") || IEquals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // The sign is dropped here: "-nan" gives the same NaN as "nan".
  if (IEquals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Validate the decimal grammar ourselves; from_chars is more permissive in
  // places (e.g. it has no notion of a leading "+").
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  // Accepts "1." and ".5" but not "."; a bare sign and a second sign, as in "+-1", also stop here
  // with no digits.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Leftover characters reject the text, such as the "x" in "0x10" or a trailing space.
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = ParseDouble(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small gives zero.
    std::string copy(body);
    // strtod needs a terminated string, which a string_view does not promise, hence the copy.
    v = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // Negating the finished value keeps the sign of zero, so "-0" gives -0.0.
  return negative ? -v : v;
}

std::optional<bool> ParseBoolText(std::string_view s) {
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

}  // namespace quarnel
