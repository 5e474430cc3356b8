// --start-at on the stand-in platform, whose wall clock moves with its
// clock: how the moment is written and refused, the wait after the set-up
// and before the first read (a key, a signal, a stop during it), and the
// wall-clock ends of the intervals.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/start_at.h"
#include "fake_run.h"
#include "measure/start_wait.h"
#include "record/wall_time.h"

namespace {

using nlohmann::json;
using platform::RunSignal;

// The model's wall clock when its clock reads 0: 2026-12-14T03:05:09Z.
constexpr std::int64_t kWallAtZeroSeconds = 1797217509;
constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// The model's clock (ms) where the first read of any kind went out; -1: none.
std::int64_t FirstReadAt(const platform::fake::Model& fake) {
  std::int64_t first = -1;
  for (const auto& read : fake.reads) {
    if (first < 0 || read.atMilliseconds < first) first = read.atMilliseconds;
  }
  for (const auto& read : fake.queued) {
    if (first < 0 || read.atMilliseconds < first) first = read.atMilliseconds;
  }
  return first;
}

struct GoodMoment {
  const char* name;
  std::string startAt;
  // Where the model's clock is when the run begins, and where the moment
  // lies on it.
  std::int64_t runBeginsAtMilliseconds;
  std::int64_t momentAtMilliseconds;
  std::string startAtWritten;  // the start's start_at
};

void PrintTo(const GoodMoment& c, std::ostream* out) { *out << c.name; }

class GoodMomentTest : public ::testing::TestWithParam<GoodMoment> {};

// The first read goes out at the moment, not before; the start says the
// moment asked for and when the clock started, and the intervals end a
// second apart from there on the wall clock.
TEST_P(GoodMomentTest, TheFirstReadGoesOutAtTheMoment) {
  const GoodMoment& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = WithDevice(world);
  fake.nanoseconds = c.runBeginsAtMilliseconds * kNanosecondsPerMillisecond;
  ASSERT_EQ(RunProgram(world, {"--json", "-t", "2", "--start-at", c.startAt, "C:"}), 0)
      << fake.errorOutput;
  EXPECT_EQ(FirstReadAt(fake), c.momentAtMilliseconds);
  const std::vector<json> objects = ParseJsonLines(fake.output);
  const json start = EventsNamed(objects, "start").at(0);
  EXPECT_EQ(start["start_at"], c.startAtWritten);
  const std::int64_t wallMoment = kWallAtZeroSeconds * 1000 + c.momentAtMilliseconds;
  EXPECT_EQ(start["started_at"], FormatUtcMilliseconds(wallMoment * kNanosecondsPerMillisecond));
  const std::vector<json> intervals = EventsNamed(objects, "interval");
  ASSERT_EQ(intervals.size(), 2u) << fake.output;
  for (const json& interval : intervals) {
    const auto elapsed = static_cast<std::int64_t>(interval["elapsed_s"].get<double>() * 1000);
    EXPECT_EQ(interval["ended_at"],
              FormatUtcMilliseconds((wallMoment + elapsed) * kNanosecondsPerMillisecond));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, GoodMomentTest,
    ::testing::Values(
        GoodMoment{"IsoInUtc", "2026-12-14T03:05:19Z", 0, 10000, "2026-12-14T03:05:19.000Z"},
        GoodMoment{"IsoWithAnOffset", "2026-12-14T04:35:19.25+01:30", 0, 10250,
                   "2026-12-14T03:05:19.250Z"},
        GoodMoment{"IsoWithoutSeconds", "2026-12-14T03:06Z", 0, 51000,
                   "2026-12-14T03:06:00.000Z"},
        GoodMoment{"EpochSeconds", "@1797217512.5", 0, 3500, "2026-12-14T03:05:12.500Z"},
        GoodMoment{"SecondsFromNow", "+7", 1234, 8234, "2026-12-14T03:05:17.234Z"},
        // Reached a little late, as a moment handed to many hosts may be: at once.
        GoodMoment{"LessThanASecondPast", "2026-12-14T03:05:09.5Z", 1200, 1200,
                   "2026-12-14T03:05:09.500Z"}));

struct BadMoment {
  const char* name;
  std::string startAt;
  std::string line;  // on standard error
};

void PrintTo(const BadMoment& c, std::ostream* out) { *out << c.name; }

class BadMomentTest : public ::testing::TestWithParam<BadMoment> {};

// One line and status 2, before the volume is even looked at.
TEST_P(BadMomentTest, IsRefusedBeforeAnythingIsOpened) {
  const BadMoment& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = WithDevice(world);
  EXPECT_EQ(RunProgram(world, {"--start-at", c.startAt, "C:"}), 2);
  EXPECT_EQ(fake.errorOutput, c.line + "\n");
  EXPECT_EQ(fake.output, "");
  EXPECT_TRUE(fake.LogOf("ResolveVolume").empty());
  EXPECT_TRUE(fake.LogOf("OpenVolume").empty());
}

std::string Invalid(const std::string& value, const std::string& why) {
  return "randread: invalid value '" + value + "' for --start-at (" + why +
         "); see randread --help";
}
const std::string kIsoWanted =
    "an ISO 8601 time with its zone such as 2027-01-02T08:00:00Z, @SECONDS or +SECONDS";

INSTANTIATE_TEST_SUITE_P(
    Table, BadMomentTest,
    ::testing::Values(
        BadMoment{"NoZone", "2026-12-14T03:05:19",
                  Invalid("2026-12-14T03:05:19",
                          "the time names no zone: end it with Z or an offset such as +01:00")},
        BadMoment{"NotATime", "tomorrow", Invalid("tomorrow", kIsoWanted)},
        BadMoment{"ABadZone", "2026-12-14T03:05:19+1", Invalid("2026-12-14T03:05:19+1", kIsoWanted)},
        BadMoment{"NoSuchDay", "2026-02-29T00:00:00Z",
                  Invalid("2026-02-29T00:00:00Z", "no such date or time")},
        BadMoment{"NoSuchHour", "2026-12-14T24:00:00Z",
                  Invalid("2026-12-14T24:00:00Z", "no such date or time")},
        BadMoment{"TenDecimals", "+1.0000000001",
                  Invalid("+1.0000000001", "+a number of seconds, with up to nine decimals")},
        BadMoment{"EpochWithoutDigits", "@", Invalid("@", "@a number of seconds, with up to "
                                                          "nine decimals")},
        BadMoment{"NegativeFromNow", "+-5", Invalid("+-5", "+a number of seconds, with up to "
                                                            "nine decimals")},
        BadMoment{"MoreThanADayAhead", "+86401",
                  "randread: --start-at +86401 lies 24.0 hours ahead, more than a day; see "
                  "randread --help"},
        BadMoment{"MoreThanASecondPast", "2026-12-14T03:05:07.9Z",
                  "randread: --start-at 2026-12-14T03:05:07.9Z (2026-12-14T03:05:07.900Z) was "
                  "1.1 seconds ago; see randread --help"}));

// A day ahead exactly is the furthest accepted.
TEST(StartAt, ADayAheadIsTheFurthest) {
  StartAt startAt;
  ASSERT_EQ(ParseStartAt("+86400", &startAt), "");
  EXPECT_EQ(ResolveStartAt(5, &startAt), "");
  EXPECT_EQ(startAt.moment, 5 + kLatestStartNanoseconds);
  ASSERT_EQ(ParseStartAt("+86400.000000001", &startAt), "");
  EXPECT_NE(ResolveStartAt(5, &startAt), "");
}

// The instants the lines write read back as the same instants, over four
// centuries around 1970 (leap days, and years divisible by 100 and 400).
TEST(StartAt, EveryWrittenInstantReadsBackTheSame) {
  constexpr std::int64_t kStep = std::int64_t{37} * 3600 * 1000 + 123;  // ms
  constexpr std::int64_t kYear = std::int64_t{365} * 86400 * 1000;
  for (std::int64_t ms = -170 * kYear; ms < 250 * kYear; ms += kStep) {
    const std::string written = FormatUtcMilliseconds(ms * kNanosecondsPerMillisecond);
    StartAt startAt;
    ASSERT_EQ(ParseStartAt(written, &startAt), "") << written;
    ASSERT_EQ(startAt.nanoseconds, ms * kNanosecondsPerMillisecond) << written;
  }
  EXPECT_EQ(FormatUtcMilliseconds(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatUtcMilliseconds(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(FormatUtcMilliseconds(std::int64_t{951782400} * 1000000000), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(FormatUtcMilliseconds(std::int64_t{4107542400} * 1000000000),
            "2100-03-01T00:00:00.000Z");
}

struct Interruption {
  const char* name;
  std::vector<std::string> point;  // the point's options
  bool key;                         // else SIGINT or SIGTERM
  std::string endedBy;
};

void PrintTo(const Interruption& c, std::ostream* out) { *out << c.name; }

class InterruptionTest : public ::testing::TestWithParam<Interruption> {};

// A key or a signal during the wait ends the run with status 0: the point
// was set up (its reading handles and queues opened), nothing was read,
// and the JSON lines say the start (never started) and a summary of no
// interval.
TEST_P(InterruptionTest, DuringTheWaitEndsTheRunWithNoInterval) {
  const Interruption& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = WithDevice(world);
  if (c.key) {
    fake.PressKeyAt(4000);
  } else {
    fake.SignalAt(4000, RunSignal::EndRequested);
  }
  std::vector<std::string> arguments = c.point;
  for (const char* argument : {"--json", "--start-at", "+10", "C:"}) arguments.push_back(argument);
  ASSERT_EQ(RunProgram(world, arguments), 0) << fake.errorOutput;
  EXPECT_EQ(FirstReadAt(fake), -1) << "nothing is read before the moment";
  EXPECT_GE(fake.NowMilliseconds(), 4000);
  EXPECT_LT(fake.NowMilliseconds(), 4000 + kStartWaitStepMilliseconds + 1)
      << "keys and signals are looked at while it waits";
  const std::vector<json> objects = ParseJsonLines(fake.output);
  ASSERT_EQ(objects.size(), 2u) << fake.output;
  EXPECT_EQ(objects[0]["event"], "start");
  EXPECT_EQ(objects[0]["start_at"], "2026-12-14T03:05:19.000Z");
  EXPECT_TRUE(objects[0]["started_at"].is_null());
  EXPECT_EQ(objects[1]["event"], "summary");
  EXPECT_EQ(objects[1]["intervals"], 0);
  EXPECT_EQ(objects[1]["ended_by"], c.endedBy);
  EXPECT_EQ(fake.LogOf("TakeKey").size(), c.key ? 1u : 0u);
  // Set up before the wait: every reader's handle, and its queue.
  std::size_t reading = 0;
  for (const auto& opened : fake.opens) {
    reading += opened.use == platform::OpenFor::kReading ||
               opened.use == platform::OpenFor::kQueuedReading;
  }
  const bool threads = std::find(c.point.begin(), c.point.end(), "-j") != c.point.end();
  EXPECT_EQ(reading, threads ? 2u : 1u);
  const bool queued = std::find(c.point.begin(), c.point.end(), "-q") != c.point.end();
  EXPECT_EQ(fake.queueOpens.size(), queued ? (threads ? 2u : 1u) : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, InterruptionTest,
    ::testing::Values(Interruption{"KeyOneAtATime", {}, true, "key"},
                      Interruption{"SignalOneAtATime", {}, false, "signal"},
                      Interruption{"KeyQueued", {"-q", "8"}, true, "key"},
                      Interruption{"SignalQueued", {"-q", "8"}, false, "signal"},
                      Interruption{"KeyTwoThreadsQueued", {"-q", "4", "-j", "2"}, true, "key"},
                      Interruption{"SignalTwoThreads", {"-j", "2"}, false, "signal"}));

// A stop and continue (Ctrl+Z) during the wait voids nothing: the run
// starts at the moment and counts its intervals whole.
TEST(StartAt, AStopDuringTheWaitChangesNothing) {
  platform::fake::World world;
  platform::fake::Model& fake = WithDevice(world);
  fake.SignalAt(3000, RunSignal::Resumed);
  ASSERT_EQ(RunProgram(world, {"--json", "-t", "2", "--start-at", "+5", "C:"}), 0);
  EXPECT_EQ(FirstReadAt(fake), 5000);
  EXPECT_EQ(EventsNamed(ParseJsonLines(fake.output), "interval").size(), 2u);
}

// Where threads read, each starts at the moment too: no read of any of
// them goes out before it.
TEST(StartAt, EveryReaderThreadStartsAtTheMoment) {
  platform::fake::World world;
  platform::fake::Model& fake = WithDevice(world);
  ASSERT_EQ(RunProgram(world, {"--json", "-t", "1", "-j", "3", "-q", "2", "--start-at", "+3",
                               "C:"}),
            0);
  ASSERT_FALSE(fake.queued.empty());
  EXPECT_EQ(FirstReadAt(fake), 3000);
}

// A profiles run's first point starts at the moment; the next as soon as it
// is set up, as without --start-at.
TEST(StartAt, AProfilesRunStartsItsFirstPointAtTheMoment) {
  platform::fake::World world;
  platform::fake::Model& fake = WithDevice(world);
  ASSERT_EQ(RunProgram(world, {"--json", "--profiles", "1M:1,4K:1", "-t", "1", "--start-at",
                               "+6", "C:"}),
            0);
  ASSERT_FALSE(fake.reads.empty());
  EXPECT_EQ(fake.reads.front().atMilliseconds, 6000);
  std::int64_t secondPointAt = -1;
  std::int64_t firstPointEnd = 0;
  for (const auto& read : fake.reads) {
    if (read.bytesAsked == 1048576) firstPointEnd = read.atMilliseconds;
    if (read.bytesAsked == 4096 && secondPointAt < 0) secondPointAt = read.atMilliseconds;
  }
  EXPECT_GT(secondPointAt, firstPointEnd);
  EXPECT_LT(secondPointAt, firstPointEnd + 100) << "no second wait";
}

// -v says when the start was asked for and when it came; a plain run's
// lines are as without it.
TEST(StartAt, VerboseSaysWhenItWasAskedAndWhenItStarted) {
  platform::fake::World world;
  platform::fake::Model& fake = WithDevice(world);
  ASSERT_EQ(RunProgram(world, {"-v", "-t", "1", "--start-at", "+2.5", "C:"}), 0);
  const std::vector<std::string> lines = SplitLines(fake.output);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "asked to start at 2026-12-14T03:05:11.500Z, started at 2026-12-14T03:05:11.500Z "
            "(0.000 ms after)");

  platform::fake::World plainWorld;
  WithDevice(plainWorld);
  platform::fake::World waitingWorld;
  WithDevice(waitingWorld);
  ASSERT_EQ(RunProgram(plainWorld, {"-t", "2", "C:"}), 0);
  ASSERT_EQ(RunProgram(waitingWorld, {"-t", "2", "--start-at", "+4", "C:"}), 0);
  EXPECT_EQ(waitingWorld.model.output, plainWorld.model.output);
}

}  // namespace
