// ParseDouble: std::from_chars for a double, also where the C++ library has
// none (libc++ before release 20, which the WebAssembly build uses).
//
// Same contract as std::from_chars with std::chars_format::general or
// ::fixed: no leading whitespace or '+'; the longest prefix that is a number
// ("-"? digits ("." digits)? exponent? with at least one digit, the
// exponent only in the general format; "inf", "infinity", "nan" in any case)
// is parsed; ptr is the end of that prefix (first, with
// std::errc::invalid_argument, when there is none); a value out of range
// gives std::errc::result_out_of_range and leaves `value` untouched.
#pragma once

#include <charconv>
#include <system_error>
#include <version>

namespace quarnel {

// The same, built on strtod: scans the number's prefix, then converts it.
// ParseDouble where the C++ library has no from_chars for doubles; built
// everywhere so that the native tests compare it with std::from_chars.
std::from_chars_result ParseDoubleByStrtod(const char* first, const char* last, double& value,
                                           std::chars_format fmt = std::chars_format::general);

inline std::from_chars_result ParseDouble(const char* first, const char* last, double& value,
                                          std::chars_format fmt = std::chars_format::general) {
#if defined(__cpp_lib_to_chars)
  return std::from_chars(first, last, value, fmt);
#else
  return ParseDoubleByStrtod(first, last, value, fmt);
#endif
}

}  // namespace quarnel
