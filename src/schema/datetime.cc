/*
 * Converts between a signed 64-bit nanosecond count and calendar text. Formatting splits the count
 * into a day number and a second of the day, then CivilFromDays turns the day number into a date.
 * Parsing walks the text from left to right, gets the day number from DaysFromCivil and adds up
 * the total in 128 bits. Both day conversions rest on FloorDiv, which keeps instants before 1970
 * on the right day. Counts built from coarser units are clamped to the 64-bit limits, while parsed
 * text beyond them is rejected.
 */
#include "schema/datetime.h"

#include <limits>

namespace quarnel {

namespace {

constexpr int64_t kNanosPerSec = 1'000'000'000;
constexpr int64_t kSecsPerDay = 86'400;

// Takes 128 bits so that the callers' products arrive whole and are compared before narrowing. For
// example, 9'223'372'037 seconds is 9'223'372'037'000'000'000 ns, above the 64-bit maximum, and
// becomes that maximum.
DateTime Saturating(__int128 nanos) {
  if (nanos > std::numeric_limits<int64_t>::max()) {
    return DateTime::FromTimestampNanos(std::numeric_limits<int64_t>::max());
  }
  if (nanos < std::numeric_limits<int64_t>::min()) {
    return DateTime::FromTimestampNanos(std::numeric_limits<int64_t>::min());
  }
  return DateTime::FromTimestampNanos(static_cast<int64_t>(nanos));
}

// C++ division rounds toward zero, so the quotient is one too high when the signs differ and
// something remains: FloorDiv(-1, 86'400) starts at 0 and becomes -1. `b` must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Inverse of DaysFromCivil (Howard Hinnant's algorithm).
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  // Counts days from 0000-03-01 instead of 1970-01-01. Starting the year in March puts the leap
  // day last, where it doesn't shift the months. Day 0 becomes 719468: era 4, doe 135080, yoe 369,
  // doy 306, mp 10, hence 1970-01-01.
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365, which keeps yoe in 0..399. On the last day of
  // an era, doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be
  // 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1..12 because it indexes the table; the parser checks the month before calling.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : kDays[m - 1];
}

// `v` must be below 100, or the first character is no longer a digit.
void Put2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Reads exactly `n` digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t n, unsigned* out) {
  // This bound covers the indexing below, so callers may pass a position past the end. `out` is
  // written only on success.
  if (pos + n > s.size()) return false;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  *out = v;
  return true;
}

std::optional<DateTime> Fail(std::string* error, const char* why) {
  if (error != nullptr) *error = why;
  return std::nullopt;
}

}  // namespace

// January and February count as months 10 and 11 of the previous year. For 1970-01-01: y 1969, era
// 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0. Month and day are not
// checked here.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = m > 2 ? m - 3 : m + 9;
  const int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

DateTime DateTime::FromTimestampSecs(int64_t secs) {
  // The cast has to come before the multiplication, which would otherwise overflow in 64 bits.
  return Saturating(static_cast<__int128>(secs) * kNanosPerSec);
}
DateTime DateTime::FromTimestampMillis(int64_t millis) {
  return Saturating(static_cast<__int128>(millis) * 1'000'000);
}
DateTime DateTime::FromTimestampMicros(int64_t micros) {
  return Saturating(static_cast<__int128>(micros) * 1'000);
}

DateTime DateTime::truncate(DatePrecision precision) const {
  // With kSeconds, -1'500'000'000 leaves a remainder of -500'000'000, and subtracting it gives
  // -1'000'000'000. The result moves toward zero, so it can't overflow.
  int64_t unit = 1;
  switch (precision) {
    case DatePrecision::kSeconds: unit = kNanosPerSec; break;
    case DatePrecision::kMilliseconds: unit = 1'000'000; break;
    case DatePrecision::kMicroseconds: unit = 1'000; break;
    case DatePrecision::kNanoseconds: unit = 1; break;
  }
  // C++ % takes the sign of the dividend: truncation toward zero.
  return DateTime(nanos_ - nanos_ % unit);
}

std::string DateTime::ToRfc3339() const {
  // Floor division without forming secs * 1e9, which overflows near the ends.
  int64_t secs = nanos_ / kNanosPerSec;
  // A count of -1 gives secs 0 and frac -1, adjusted to secs -1 and frac 999'999'999: the last
  // nanosecond of 1969.
  int64_t frac = nanos_ % kNanosPerSec;
  if (frac < 0) {
    secs -= 1;
    frac += kNanosPerSec;  // 0 .. 999'999'999
  }
  const int64_t days = FloorDiv(secs, kSecsPerDay);
  // Floor division keeps this in 0..86'399 for negative seconds too: secs -1 is day -1, second
  // 86'399.
  int64_t sod = secs - days * kSecsPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  std::string out;
  out.reserve(32);
  // The 64-bit range spans the years 1677..2262: always four digits.
  out += std::to_string(year);
  out.push_back('-');
  Put2(out, month);
  out.push_back('-');
  Put2(out, day);
  out.push_back('T');
  Put2(out, static_cast<unsigned>(sod / 3600));
  out.push_back(':');
  Put2(out, static_cast<unsigned>(sod / 60 % 60));
  out.push_back(':');
  Put2(out, static_cast<unsigned>(sod % 60));
  if (frac != 0) {
    char digits[10];
    int64_t f = frac;
    // Fills all nine places from the right so that leading zeros survive: 1'000'000 becomes
    // "001000000", then ".001" after trimming. The trimming loop stops because a nonzero frac has
    // a nonzero digit.
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + f % 10);
      f /= 10;
    }
    int len = 9;
    while (digits[len - 1] == '0') --len;
    out.push_back('.');
    out.append(digits, static_cast<size_t>(len));
  }
  out.push_back('Z');
  return out;
}

std::optional<DateTime> ParseRfc3339(std::string_view s, std::string* error) {
  unsigned year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, &year)) return Fail(error, "invalid year");
  if (s.size() <= 4 || s[4] != '-') return Fail(error, "expected '-' after the year");
  if (!Digits(s, 5, 2, &month)) return Fail(error, "invalid month");
  if (s.size() <= 7 || s[7] != '-') return Fail(error, "expected '-' after the month");
  if (!Digits(s, 8, 2, &day)) return Fail(error, "invalid day");
  // Must precede the day check, which looks the month up in a table.
  if (month < 1 || month > 12) return Fail(error, "month out of range");
  if (day < 1 || day > DaysInMonth(year, month)) return Fail(error, "day out of range");
  if (s.size() <= 10 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) {
    return Fail(error, "expected 'T' between date and time");
  }
  if (!Digits(s, 11, 2, &hour)) return Fail(error, "invalid hour");
  if (s.size() <= 13 || s[13] != ':') return Fail(error, "expected ':' after the hour");
  if (!Digits(s, 14, 2, &minute)) return Fail(error, "invalid minute");
  if (s.size() <= 16 || s[16] != ':') return Fail(error, "expected ':' after the minute");
  if (!Digits(s, 17, 2, &second)) return Fail(error, "invalid second");
  if (hour > 23) return Fail(error, "hour out of range");
  if (minute > 59) return Fail(error, "minute out of range");
  if (second > 60) return Fail(error, "second out of range");
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit is worth 100'000'000 ns, so ".5" adds 500'000'000. After nine digits the
    // scale is 0 and further digits add nothing, however many there are.
    int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return Fail(error, "expected digits after '.'");
  }
  int64_t offset_secs = 0;
  if (pos >= s.size()) return Fail(error, "missing UTC offset");
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const bool negative = s[pos] == '-';
    unsigned oh, om;
    if (!Digits(s, pos + 1, 2, &oh)) return Fail(error, "invalid offset hour");
    if (s.size() <= pos + 3 || s[pos + 3] != ':') return Fail(error, "expected ':' in the offset");
    if (!Digits(s, pos + 4, 2, &om)) return Fail(error, "invalid offset minute");
    if (oh > 23) return Fail(error, "offset hour out of range");
    if (om > 59) return Fail(error, "offset minute out of range");
    // The offset is how far local time runs ahead of UTC, so it is subtracted later:
    // 01:00:00+01:00 is 3600 - 3600 = 0.
    offset_secs = (static_cast<int64_t>(oh) * 3600 + om * 60) * (negative ? -1 : 1);
    pos += 6;
  } else {
    return Fail(error, "invalid UTC offset");
  }
  if (pos != s.size()) return Fail(error, "unexpected characters after the date-time");
  // Runs after the fraction has been read because it replaces it: 00:00:60.25Z also ends as
  // 59.999999999.
  if (second == 60) {  // a leap second: the last instant of second 59
    second = 59;
    nanos = kNanosPerSec - 1;
  }
  // Years such as 9999 exceed 64 bits in nanoseconds, so the sum stays in 128 bits until the range
  // check. The offset is applied first, so the limits hold for the UTC instant, not for the local
  // time written.
  const __int128 secs = static_cast<__int128>(DaysFromCivil(year, month, day)) * kSecsPerDay +
                        hour * 3600 + minute * 60 + second - offset_secs;
  const __int128 total = secs * kNanosPerSec + nanos;
  if (total > std::numeric_limits<int64_t>::max() || total < std::numeric_limits<int64_t>::min()) {
    return Fail(error, "date-time out of range");
  }
  return DateTime::FromTimestampNanos(static_cast<int64_t>(total));
}

}  // namespace quarnel
