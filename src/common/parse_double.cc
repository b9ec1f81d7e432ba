#include "common/parse_double.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace quarnel {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether [p, last) starts with `word` in any case.
bool StartsWithWord(const char* p, const char* last, const char* word) {
  for (; *word != '\0'; ++p, ++word) {
    if (p == last || Lower(*p) != *word) return false;
  }
  return true;
}

// The end of the number that starts at `p`, or nullptr when none does.
const char* NumberEnd(const char* p, const char* last, std::chars_format fmt) {
  if (StartsWithWord(p, last, "infinity")) return p + 8;
  if (StartsWithWord(p, last, "inf")) return p + 3;
  if (StartsWithWord(p, last, "nan")) {
    const char* q = p + 3;
    // "nan(n-char-sequence)"
    if (q != last && *q == '(') {
      const char* r = q + 1;
      while (r != last && (IsDigit(*r) || (Lower(*r) >= 'a' && Lower(*r) <= 'z') || *r == '_')) ++r;
      if (r != last && *r == ')') return r + 1;
    }
    return q;
  }
  const char* q = p;
  size_t digits = 0;
  while (q != last && IsDigit(*q)) ++q, ++digits;
  if (q != last && *q == '.') {
    const char* frac = q + 1;
    while (frac != last && IsDigit(*frac)) ++frac, ++digits;
    if (digits > 0) q = frac;
  }
  if (digits == 0) return nullptr;
  if (fmt != std::chars_format::fixed && q != last && (*q == 'e' || *q == 'E')) {
    const char* e = q + 1;
    if (e != last && (*e == '+' || *e == '-')) ++e;
    const char* exp_digits = e;
    while (e != last && IsDigit(*e)) ++e;
    if (e != exp_digits) q = e;
  }
  return q;
}

}  // namespace

std::from_chars_result ParseDoubleByStrtod(const char* first, const char* last, double& value,
                                           std::chars_format fmt) {
  const char* p = first;
  if (p != last && *p == '-') ++p;
  const char* end = p == last ? nullptr : NumberEnd(p, last, fmt);
  if (end == nullptr) return {first, std::errc::invalid_argument};
  // The prefix is a number of strtod's own grammar too: it reads all of it.
  std::string copy(first, end);
  errno = 0;
  double v = std::strtod(copy.c_str(), nullptr);
  // strtod flags subnormal results too; from_chars only the values it
  // cannot give at all (overflow, or underflow to zero).
  if (errno == ERANGE && (std::isinf(v) || v == 0)) return {end, std::errc::result_out_of_range};
  value = v;
  return {end, std::errc()};
}

}  // namespace quarnel
