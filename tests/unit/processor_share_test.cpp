// The readers' share of the processor on the stand-in platform, whose
// scripted thread clocks pin each share exactly: each interval's and the
// run's, the sum over several readers, null where a clock is unknown, and
// the two notes at their thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_run.h"
#include "measure/reader_clocks.h"
#include "report/notes.h"

namespace {

using nlohmann::json;
using platform::ThreadTimes;

constexpr std::int64_t kSecond = 1000000000;

// Reads of 10 ms and prints that take no time, so that the intervals are
// [0, 1], [1, 2] ... seconds on the fine clock too; a key at 4.5 s ends the
// run after four. The reader runs a quarter of its time and waits for a
// processor two fifths of it for the first two seconds, then runs 95% and
// waits 1%.
void ScriptRun(platform::fake::Model& fake) {
  fake.AddDevice(kDrive, {1600 * kMiB, 512, 512, -1,
                          [](std::int64_t, unsigned char* bytes, std::uint32_t count) {
                            std::fill(bytes, bytes + count, static_cast<unsigned char>(7));
                          }});
  fake.threadTimes = [](std::size_t, std::int64_t t) {
    if (t < 2 * kSecond) return ThreadTimes{t / 4, t * 2 / 5};
    const std::int64_t after = t - 2 * kSecond;
    return ThreadTimes{kSecond / 2 + after * 95 / 100, kSecond * 4 / 5 + after / 100};
  };
  fake.PressKeyAt(4500);
}

TEST(ProcessorShare, EachIntervalAndTheRunShowTheReadersExactShares) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  ScriptRun(fake);
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  const std::vector<json> objects = ParseJsonLines(fake.output);
  ASSERT_EQ(objects.size(), 6u) << fake.output;
  const double running[] = {0.25, 0.25, 0.95, 0.95};
  const double waiting[] = {0.4, 0.4, 0.01, 0.01};
  for (std::size_t i = 0; i < 4; ++i) {
    const json& interval = objects[i + 1];
    SCOPED_TRACE(interval.dump());
    EXPECT_EQ(interval["elapsed_s"], static_cast<double>(i + 1));
    EXPECT_EQ(interval["cpu_running_share"], running[i]);
    EXPECT_EQ(interval["cpu_waiting_share"], waiting[i]);
  }
  // Over the whole run, not any one interval: 95% in the last two is no
  // note, but 20.5% waiting over the four is.
  const json& summary = objects.back();
  EXPECT_EQ(summary["cpu_running_share"], 0.6);
  EXPECT_EQ(summary["cpu_waiting_share"], 0.205);
  EXPECT_EQ(summary["notes"], json::array({"The readers waited 20.5% of the time for a processor "
                                           "that other work held: the rate may be lower than "
                                           "the device alone would give."}));
  EXPECT_EQ(fake.OpenThreadClockCount(), 0) << "the reader's clock is closed at the end";
}

TEST(ProcessorShare, VerboseLinesShowTheSharesAndThePlainRunDoesNot) {
  platform::fake::World plainWorld;
  platform::fake::Model& plain = plainWorld.model;
  ScriptRun(plain);
  ASSERT_EQ(RunProgram(plainWorld, {"C:"}), 0);
  EXPECT_EQ(plain.output.find("running"), std::string::npos);

  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  ScriptRun(fake);
  ASSERT_EQ(RunProgram(world, {"-v", "C:"}), 0);
  const std::vector<std::string> lines = SplitLines(fake.output);
  SCOPED_TRACE(fake.output);
  ASSERT_GE(lines.size(), 10u);
  const std::string first = ", 100 IOPS, readers running 25.0%, waiting for a processor 40.0%";
  const std::string last = ", 100 IOPS, readers running 95.0%, waiting for a processor 1.0%";
  EXPECT_EQ(lines[1].substr(lines[1].size() - first.size()), first);
  EXPECT_EQ(lines[4].substr(lines[4].size() - last.size()), last);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "readers running 60.0%, waiting for a processor 20.5%"),
            lines.end());
}

// Where the system keeps no thread clock, or no wait (Windows), or a
// reading fails, the figure is null: never 0. An interval whose either end
// could not be read is unknown, and the run's share is that of the
// intervals where it was known.
TEST(ProcessorShare, UnknownIsNullNeverZero) {
  struct Case {
    const char* name;
    bool clock;        // the system keeps a clock per thread
    bool wait;         // and the time waited for a processor
    int failedReading; // the Nth reading of the clock fails; 0: none
    std::vector<json> running;  // the four intervals', then the run's
    std::vector<json> waiting;
  };
  const json null;
  for (const Case& c : {
           Case{"NoThreadClock", false, false, 0, {null, null, null, null, null},
                {null, null, null, null, null}},
           Case{"NoWait", true, false, 0, {0.25, 0.25, 0.95, 0.95, 0.6},
                {null, null, null, null, null}},
           // Readings: the start, then each close; the second is the
           // first interval's end, and so the second's start.
           Case{"AReadingFails", true, true, 2, {null, null, 0.95, 0.95, 0.95},
                {null, null, 0.01, 0.01, 0.01}},
       }) {
    SCOPED_TRACE(c.name);
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    ScriptRun(fake);
    if (!c.clock) fake.threadTimes = nullptr;
    if (c.clock && !c.wait) {
      fake.threadTimes = [times = fake.threadTimes](std::size_t n, std::int64_t t) {
        return ThreadTimes{times(n, t).runningNanoseconds, -1};
      };
    }
    if (c.failedReading > 0) {
      world.faults.Fail(Operation::ReadThreadClock, static_cast<std::uint64_t>(c.failedReading), 5);
    }
    ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
    const std::vector<json> objects = ParseJsonLines(fake.output);
    ASSERT_EQ(objects.size(), 6u) << fake.output;
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(objects[i + 1]["cpu_running_share"], c.running[i]) << objects[i + 1].dump();
      EXPECT_EQ(objects[i + 1]["cpu_waiting_share"], c.waiting[i]) << objects[i + 1].dump();
    }
    EXPECT_EQ(world.faults.Fired(Operation::ReadThreadClock), c.failedReading > 0 ? 1u : 0u);
  }
}

// Several readers: their times summed, over their number times the time.
// One reader's unknown figure makes the sum unknown.
TEST(ProcessorShare, ReadersAreSummedOverTheirNumberTimesTheTime) {
  const auto times = [](std::size_t reader, std::int64_t t) {
    return reader == 0 ? ThreadTimes{t / 2, t / 10} : ThreadTimes{t * 9 / 10, -1};
  };
  {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.threadTimes = times;
    fake.nanoseconds = 3 * kSecond;
    ReaderClocks clocks(world.system());
    AddCallingReader(&clocks);
    AddCallingReader(&clocks);
    RestartReaderClocks(&clocks);
    fake.nanoseconds += 2 * kSecond;
    const ProcessorUse use = TakeProcessorUse(&clocks);
    ASSERT_TRUE(use.running.known);
    EXPECT_EQ(use.running.nanoseconds, kSecond + kSecond * 18 / 10);
    EXPECT_EQ(use.running.ofNanoseconds, 2 * 2 * kSecond);
    EXPECT_DOUBLE_EQ(ShareOf(use.running), 0.7);
    EXPECT_FALSE(use.waiting.known);
    EXPECT_TRUE(std::isnan(ShareOf(use.waiting)));
  }
  {
    // A reader whose clock could not be opened.
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.threadTimes = times;
    world.faults.Fail(Operation::OpenThreadClock, 2, 5);
    ReaderClocks clocks(world.system());
    AddCallingReader(&clocks);
    AddCallingReader(&clocks);
    RestartReaderClocks(&clocks);
    fake.nanoseconds += kSecond;
    EXPECT_FALSE(TakeProcessorUse(&clocks).running.known);
    EXPECT_EQ(fake.OpenThreadClockCount(), 1);
  }
}

// Readers in threads of their own: each opens its clock as its thread
// starts, and the loop sums them over their number times the time. Reader
// n runs (n + 1) / 8 of the time and waits (n + 1) / 10 of it: 3/16 and
// 3/20 of the two readers' time, in every interval and over the run.
TEST(ProcessorShare, ReadersInThreadsOfTheirOwnAreSummed) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {1600 * kMiB, 512, 512});
  fake.threadTimes = [](std::size_t reader, std::int64_t t) {
    const auto n = static_cast<std::int64_t>(reader) + 1;
    return ThreadTimes{t * n / 8, t * n / 10};
  };
  fake.PressKeyAt(3500);
  ASSERT_EQ(RunProgram(world, {"--json", "-j", "2", "C:"}), 0);
  const std::vector<json> objects = ParseJsonLines(fake.output);
  ASSERT_GE(objects.size(), 4u) << fake.output;
  for (std::size_t i = 1; i < objects.size(); ++i) {
    SCOPED_TRACE(objects[i].dump());
    EXPECT_EQ(objects[i]["cpu_running_share"], 0.1875);
    EXPECT_EQ(objects[i]["cpu_waiting_share"], 0.15);
  }
  EXPECT_EQ(fake.LogOf("OpenThreadClock").size(), 2u) << "one a reader, none the loop's";
  EXPECT_EQ(fake.OpenThreadClockCount(), 0) << "every reader's clock closed at the end";
}

// The notes, at the edges of their thresholds: running 90% of the readers'
// time or more, waiting 10% or more; nothing where the share is unknown.
TEST(ProcessorShare, NotesAppearAtTheirThresholds) {
  struct Case {
    const char* name;
    TimeShare running;
    TimeShare waiting;
    std::vector<std::string> notes;
  };
  const std::string bound =
      "The readers were running on a processor 90.0% of the time: the processor, not the "
      "device, may have limited this run; try more readers (-j) or a larger block (-b).";
  const std::string crowded =
      "The readers waited 10.0% of the time for a processor that other work held: the rate may "
      "be lower than the device alone would give.";
  const TimeShare none;
  for (const Case& c : {
           Case{"Nothing", {true, 5, 10}, {true, 1, 100}, {}},
           Case{"RunningJustBelow", {true, 899999, 1000000}, none, {}},
           Case{"RunningAt", {true, 9, 10}, none, {bound}},
           Case{"WaitingJustBelow", none, {true, 99999, 1000000}, {}},
           Case{"WaitingAt", {true, 5, 10}, {true, 1, 10}, {crowded}},
           Case{"UnknownRunning", {false, 10, 10}, none, {}},
           Case{"NoTime", {true, 0, 0}, {true, 0, 0}, {}},
       }) {
    SCOPED_TRACE(c.name);
    RunStatistics statistics;
    StartRunStatistics(&statistics, 1600 * kMiB);
    statistics.totals.processor.running = c.running;
    statistics.totals.processor.waiting = c.waiting;
    EXPECT_EQ(NotesOf(statistics, FiguresOf(statistics), nullptr), c.notes);
  }
}

}  // namespace
