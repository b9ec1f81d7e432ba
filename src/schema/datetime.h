// DateTime: an instant as a signed 64-bit count of nanoseconds since
// 1970-01-01T00:00:00Z. Every 64-bit count is a valid instant (roughly the
// years 1677 to 2262); RFC 3339 parsing and formatting cover that whole range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "schema/field_type.h"

namespace quarnel {

class DateTime {
 public:
  constexpr DateTime() = default;

  static constexpr DateTime FromTimestampNanos(int64_t nanos) { return DateTime(nanos); }
  // The second/millisecond/microsecond constructors saturate at the limits of
  // the nanosecond count instead of overflowing.
  static DateTime FromTimestampSecs(int64_t secs);
  static DateTime FromTimestampMillis(int64_t millis);
  static DateTime FromTimestampMicros(int64_t micros);

  constexpr int64_t timestamp_nanos() const { return nanos_; }
  // Whole units since the epoch, truncated toward zero.
  constexpr int64_t timestamp_secs() const { return nanos_ / 1'000'000'000; }
  constexpr int64_t timestamp_millis() const { return nanos_ / 1'000'000; }
  constexpr int64_t timestamp_micros() const { return nanos_ / 1'000; }

  // Drops the part below `precision`, toward zero (-1.5 s becomes -1 s).
  DateTime truncate(DatePrecision precision) const;

  // RFC 3339 text in UTC, e.g. "2024-02-29T12:00:00Z" or
  // "1969-12-31T23:59:59.5Z": the fraction is written only when it is not
  // zero, without trailing zeros.
  std::string ToRfc3339() const;

  constexpr auto operator<=>(const DateTime&) const = default;

 private:
  constexpr explicit DateTime(int64_t nanos) : nanos_(nanos) {}
  int64_t nanos_ = 0;
};

// Parses an RFC 3339 date-time: YYYY-MM-DD, a separator "T", "t" or " ",
// hh:mm:ss, an optional fraction of 1 or more digits (digits after the ninth
// are dropped), then "Z", "z" or an offset +hh:mm / -hh:mm. A leap second
// (ss = 60) reads as the last nanosecond of the preceding second. On failure
// returns nothing and, when `error` is given, stores a short description
// (e.g. "invalid month", "date-time out of range").
std::optional<DateTime> ParseRfc3339(std::string_view text, std::string* error = nullptr);

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace quarnel
