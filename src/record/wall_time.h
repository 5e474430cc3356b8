// The wall clock's instants as the JSON lines and the start line write
// them: UTC, ISO 8601, to the millisecond ("2027-01-02T08:00:00.250Z"),
// worked out from the count since 1970 alone (no time zone database, the
// same on every system).
#pragma once

#include <cstdint>
#include <string>

// Days from 1970-01-01 to the civil date (proleptic Gregorian), negative
// before it. `month` 1 to 12, `day` 1 to 31; the caller checks the day
// against its month (DaysInMonth).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day);
int DaysInMonth(std::int64_t year, int month);

// `unixNanoseconds` (UTC since 1970) to the millisecond below it, as
// "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string FormatUtcMilliseconds(std::int64_t unixNanoseconds);
