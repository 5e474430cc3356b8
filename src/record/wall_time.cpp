/*
 * Converts between calendar dates and days since 1970, and writes an instant as UTC text with
 * milliseconds. Both directions count years from 1 March in 400-year eras of 146097 days, so their
 * constants must change together. Rounding down throughout keeps instants before 1970 correct.
 */
#include "record/wall_time.h"

#include <cstdio>

namespace {

constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;
constexpr std::int64_t kMillisecondsPerDay = 86400000;

// Division that rounds down, so that instants before 1970 fall on the day
// they belong to.
std::int64_t FloorDivide(std::int64_t value, std::int64_t by) {
  // Plain division truncates toward zero: -1 / 86400000 gives 0, corrected here to -1. Holds for a
  // positive divisor.
  const std::int64_t quotient = value / by;
  return quotient * by > value ? quotient - 1 : quotient;
}

bool IsLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

// Howard Hinnant's days_from_civil: years counted from March, so that the
// leap day ends a year, in eras of 400 years.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // January and February belong to the year before: 2024-02-29 is the last day of year 2023.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = FloorDivide(year, 400);
  const std::int64_t yearOfEra = year - era * 400;
  // Month lengths from March on repeat every 153 days in five months: March starts at day 0, April
  // at 31, May at 61.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the count at 1970-01-01, which therefore gives 0.
  return era * 146097 + dayOfEra - 719468;
}

int DaysInMonth(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Also keeps the table index in range.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::string FormatUtcMilliseconds(std::int64_t unixNanoseconds) {
  const std::int64_t milliseconds = FloorDivide(unixNanoseconds, kNanosecondsPerMillisecond);
  const std::int64_t days = FloorDivide(milliseconds, kMillisecondsPerDay);
  std::int64_t ofDay = milliseconds - days * kMillisecondsPerDay;
  // civil_from_days, the inverse of DaysFromCivil.
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDivide(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  // Takes out the leap days before dividing: the era's last day, 146096, gives 145999 / 365 = 399,
  // not 400.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  // Shifted month 0 is March, and 10 is January of the next calendar year.
  const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t millisecond = ofDay % 1000;
  ofDay /= 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(ofDay / 3600),
                static_cast<long long>(ofDay / 60 % 60), static_cast<long long>(ofDay % 60),
                static_cast<long long>(millisecond));
  return text;
}
