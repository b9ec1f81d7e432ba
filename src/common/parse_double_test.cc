/*
 * Runs a table of texts through std::from_chars and ParseDoubleByStrtod in both formats, taking
 * the library's end position, error code and value as the expected answer.
 */
#include "common/parse_double.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace quarnel {
namespace {

// The strtod-based parser must stop where std::from_chars stops, report
// what it reports and give the same value, for both formats.
TEST(ParseDoubleByStrtod, AgreesWithFromChars) {
  const char* cases[] = {
      "0", "-0", "1", "-1", "42", "3.25", "-3.25", ".5", "5.", "-.5", ".", "-", "", "+1", " 1",
      "1e10", "1E-3", "2.5e+7", "1e", "1e+", "1ex", "7.e3", "00012", "1.2.3", "12abc",
      "0x1p3", "inf", "-inf", "INF", "Infinity", "infinit", "nan", "NaN", "nan(123)", "nan(", "-nan",
      "1e400", "-1e400", "1e-400", "4.9e-324", "2.2250738585072014e-308", "1.7976931348623157e308",
      "123456789012345678901234567890", "0.1000000000000000055511151231257827", "9007199254740993",
  };
  for (const char* text : cases) {
    for (auto fmt : {std::chars_format::general, std::chars_format::fixed}) {
      SCOPED_TRACE(std::string("'") + text + "' " + (fmt == std::chars_format::fixed ? "fixed" : "general"));
      const char* first = text;
      const char* last = text + std::strlen(text);
      // Both start from a number that no case spells, so a parser that reports success without
      // storing a value fails the comparison below.
      double want = -12345.0, got = -12345.0;
      auto a = std::from_chars(first, last, want, fmt);
      auto b = ParseDoubleByStrtod(first, last, got, fmt);
      // Offsets show how much was consumed: "1e+" stops after 1 character, and "1e10" after 4 in
      // general but 1 in fixed.
      EXPECT_EQ(b.ptr - first, a.ptr - first);
      EXPECT_EQ(static_cast<int>(b.ec), static_cast<int>(a.ec));
      // NaN never equals itself, so EXPECT_EQ cannot compare it.
      if (a.ec == std::errc() && std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got));
      } else if (a.ec == std::errc()) {
        EXPECT_EQ(got, want);
      }
    }
  }
}

}  // namespace
}  // namespace quarnel
