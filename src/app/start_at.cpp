/*
 * Turns the text of a start time into a moment in two steps. ParseStartAt goes by the first
 * character: @ and + lead to ParseSeconds, anything else to ParseIsoTime, and both walk the text
 * with small helpers that move one shared position. ResolveStartAt must come second, as a + time
 * needs the wall clock's reading, and it checks how far the moment lies from now. Errors travel as
 * text, an empty string meaning success.
 */
#include "app/start_at.h"

#include <cstdio>

#include "record/wall_time.h"

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
// A bound on the seconds read, far past the day ahead accepted (the line
// then says how far ahead), so that nothing read can overflow.
constexpr std::int64_t kMostSeconds = std::int64_t{1} << 40;

std::string Shown(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be negative, pass for
    // a control character and turn into '?'.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

std::string Refused(const std::string& text, const std::string& why) {
  return "randread: invalid value '" + Shown(text) + "' for --start-at (" + why +
         "); see randread --help";
}

// Reads `count` digits at `*at` (any number from 1 on where `count` is 0),
// moving past them.
bool TakeDigits(const std::string& text, std::size_t* at, std::size_t count, std::int64_t* value) {
  std::int64_t number = 0;
  std::size_t taken = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' &&
         (count == 0 || taken < count)) {
    number = number * 10 + (text[*at] - '0');
    ++*at;
    // Fifteen digits stay far below the 64-bit limit, so `number` cannot overflow; a sixteenth
    // refuses the text.
    if (++taken > 15) return false;
  }
  // With `count` 2, "7-" ends after one digit and is refused, so date and time fields need their
  // leading zeros. `*at` has moved even then, so callers give the whole text up.
  if (taken == 0 || (count != 0 && taken != count)) return false;
  *value = number;
  return true;
}

// "." and 1 to 9 digits, as nanoseconds; nothing at all is 0.
bool TakeFraction(const std::string& text, std::size_t* at, std::int64_t* nanoseconds) {
  *nanoseconds = 0;
  if (*at >= text.size() || (text[*at] != '.' && text[*at] != ',')) return true;
  ++*at;
  // The scale drops tenfold before each digit is added: ".25" adds 2 * 100000000, then 5 *
  // 10000000, which makes 250000000.
  std::int64_t scale = kNanosecondsPerSecond;
  std::size_t digits = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    if (++digits > 9) return false;
    scale /= 10;
    *nanoseconds += (text[*at] - '0') * scale;
    ++*at;
  }
  return digits > 0;
}

bool TakeChar(const std::string& text, std::size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

// Seconds with decimals, all of `text` from `at` on.
bool ParseSeconds(const std::string& text, std::size_t at, std::int64_t* nanoseconds) {
  std::int64_t seconds = 0;
  std::int64_t fraction = 0;
  if (!TakeDigits(text, &at, 0, &seconds) || seconds > kMostSeconds ||
      !TakeFraction(text, &at, &fraction) || at != text.size()) {
    return false;
  }
  *nanoseconds = seconds * kNanosecondsPerSecond + fraction;
  return true;
}

// The zone at the end: Z, or +HH, +HHMM, +HH:MM (or -), as minutes east of
// UTC. False: none there; `*bad` where something else is.
bool TakeZone(const std::string& text, std::size_t at, std::int64_t* minutes, bool* bad) {
  *bad = false;
  // The one failure that leaves `*bad` false, so that the caller can say the zone is missing
  // rather than malformed.
  if (at == text.size()) return false;
  *bad = true;
  if ((text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
    *minutes = 0;
    *bad = false;
    return true;
  }
  if (text[at] != '+' && text[at] != '-') return false;
  const int sign = text[at] == '-' ? -1 : 1;
  ++at;
  std::int64_t hours = 0;
  std::int64_t rest = 0;
  if (!TakeDigits(text, &at, 2, &hours)) return false;
  if (at < text.size()) {
    // The colon is optional, but whatever follows the hours must be two digits of minutes: +0130
    // and +01:30 both give 90, while "+01:" is refused.
    TakeChar(text, &at, ':');
    if (!TakeDigits(text, &at, 2, &rest)) return false;
  }
  if (at != text.size() || hours > 23 || rest > 59) return false;
  *minutes = sign * (hours * 60 + rest);
  *bad = false;
  return true;
}

// YYYY-MM-DDTHH:MM[:SS[.fraction]] and its zone.
std::string ParseIsoTime(const std::string& text, std::int64_t* nanoseconds) {
  const std::string wanted =
      "an ISO 8601 time with its zone such as 2027-01-02T08:00:00Z, @SECONDS or +SECONDS";
  std::size_t at = 0;
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
  if (!TakeDigits(text, &at, 4, &year) || !TakeChar(text, &at, '-') ||
      !TakeDigits(text, &at, 2, &month) || !TakeChar(text, &at, '-') ||
      !TakeDigits(text, &at, 2, &day) ||
      !(TakeChar(text, &at, 'T') || TakeChar(text, &at, 't') || TakeChar(text, &at, ' ')) ||
      !TakeDigits(text, &at, 2, &hour) || !TakeChar(text, &at, ':') ||
      !TakeDigits(text, &at, 2, &minute)) {
    return Refused(text, wanted);
  }
  // The seconds may be left out, but a colon commits the text to them. A fraction straight after
  // the minutes is not taken here and then fails as a zone.
  if (TakeChar(text, &at, ':') &&
      (!TakeDigits(text, &at, 2, &second) || !TakeFraction(text, &at, &fraction))) {
    return Refused(text, wanted);
  }
  // The month is checked first, so that DaysInMonth is asked only about months 1 to 12. A second
  // of 60 is refused, so a leap second cannot be named.
  if (month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, static_cast<int>(month)) || hour > 23 || minute > 59 ||
      second > 59) {
    return Refused(text, "no such date or time");
  }
  std::int64_t zoneMinutes = 0;
  bool bad = false;
  if (!TakeZone(text, at, &zoneMinutes, &bad)) {
    return Refused(text, bad ? wanted
                             : "the time names no zone: end it with Z or an offset such as "
                               "+01:00");
  }
  // Local time less its offset is UTC: 09:00 at +01:00 gives 9 * 60 - 60 = 480 minutes, 08:00 UTC.
  // A result below zero or past 24 hours simply falls in the neighbouring day.
  const std::int64_t seconds =
      ((DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 24 + hour) * 60 +
       minute - zoneMinutes) * 60 + second;
  *nanoseconds = seconds * kNanosecondsPerSecond + fraction;
  return "";
}

// "2.5 seconds", "3 hours": how far a refused moment lies.
std::string Distance(std::int64_t nanoseconds) {
  char text[64];
  const double seconds = static_cast<double>(nanoseconds) / kNanosecondsPerSecond;
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%.1f seconds", seconds);
  } else {
    std::snprintf(text, sizeof text, "%.1f hours", seconds / 3600);
  }
  return text;
}

}  // namespace

std::string ParseStartAt(const std::string& text, StartAt* startAt) {
  // Filled apart and copied only on success, so a refused text leaves the caller's StartAt as it
  // was. `moment` stays 0 until ResolveStartAt sets it.
  StartAt parsed;
  parsed.given = true;
  parsed.text = text;
  const std::string seconds = "a number of seconds, with up to nine decimals";
  if (!text.empty() && (text[0] == '@' || text[0] == '+')) {
    parsed.fromNow = text[0] == '+';
    if (!ParseSeconds(text, 1, &parsed.nanoseconds)) {
      return Refused(text, (parsed.fromNow ? "+" : "@") + seconds);
    }
  } else {
    const std::string problem = ParseIsoTime(text, &parsed.nanoseconds);
    if (!problem.empty()) return problem;
  }
  *startAt = parsed;
  return "";
}

std::string ResolveStartAt(std::int64_t nowNanoseconds, StartAt* startAt) {
  const std::int64_t moment =
      startAt->fromNow ? nowNanoseconds + startAt->nanoseconds : startAt->nanoseconds;
  // Both bounds are inclusive: a start exactly 86400 seconds ahead or exactly one second past is
  // accepted, and a past one keeps its moment rather than moving to now.
  if (moment - nowNanoseconds > kLatestStartNanoseconds) {
    return "randread: --start-at " + Shown(startAt->text) + " lies " +
           Distance(moment - nowNanoseconds) + " ahead, more than a day; see randread --help";
  }
  if (nowNanoseconds - moment > kPastStartNanoseconds) {
    return "randread: --start-at " + Shown(startAt->text) + " (" + FormatUtcMilliseconds(moment) +
           ") was " + Distance(nowNanoseconds - moment) + " ago; see randread --help";
  }
  startAt->moment = moment;
  return "";
}
