// --start-at TIME: the wall-clock moment a run's clock starts at, so that
// runs on many hosts measure the same seconds.
#pragma once

#include <cstdint>
#include <string>

// The furthest ahead a start may be asked for, and how far in the past it
// may lie and still start at once (a moment handed to many hosts that one
// reaches a little late).
constexpr std::int64_t kLatestStartSeconds = 86400;
constexpr std::int64_t kLatestStartNanoseconds = kLatestStartSeconds * 1000000000;
constexpr std::int64_t kPastStartNanoseconds = 1000000000;

struct StartAt {
  bool given = false;
  // +N: `nanoseconds` from when the run resolves it; else UTC nanoseconds
  // since 1970.
  bool fromNow = false;
  std::int64_t nanoseconds = 0;
  std::string text;  // as given, for the lines
  // UTC nanoseconds since 1970, once resolved (ResolveStartAt).
  std::int64_t moment = 0;
};

// ISO 8601 with its zone (2027-01-02T08:00:00Z, 2027-01-02T09:00:00.5+01:00),
// @EPOCH seconds (@1798790400) or +N seconds from now (+30), each with up
// to nine decimals. "" where `text` is one, else the usage line naming what
// is wrong.
std::string ParseStartAt(const std::string& text, StartAt* startAt);

// Fills `startAt->moment` from the wall clock's `nowNanoseconds`; "" or the
// usage line for a moment more than a day ahead or more than a second past.
std::string ResolveStartAt(std::int64_t nowNanoseconds, StartAt* startAt);
