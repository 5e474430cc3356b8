// A queued run's end with reads in flight, on the stand-in platform: by
// --time, an end signal, a key, a failed write and a failed read, at depths
// 4 and 16; and the run's own reads (in flight, taken but not handed over,
// voided by a stop) never counted as others' I/O.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "fake_run.h"

namespace {

using nlohmann::json;
using platform::RunSignal;

// The usual device, with reads of 30 to 49 ms, so that they end apart and
// some are always in flight, whatever the depth.
platform::fake::Model& WithOverlappingReads(platform::fake::World& world) {
  world.model.readMilliseconds = [](std::uint64_t n) {
    return static_cast<std::int64_t>(30 + n % 20);
  };
  return WithDevice(world);
}

std::size_t CountEvents(const std::vector<json>& objects, const char* event) {
  std::size_t count = 0;
  for (const json& object : objects) {
    if (object.value("event", "") == event) ++count;
  }
  return count;
}

bool WriteStarts(const std::string& entry, const std::string& start) {
  return entry.rfind("WriteOutput(" + start, 0) == 0;
}

// --- The end of the run ---------------------------------------------------

enum class EndBy { Time, Signal, Key, FailedWrite, FailedRead };

struct Ending {
  const char* name;
  EndBy by;
  const char* endedBy;    // the summary's word; "" where no summary is printed
  std::size_t intervals;  // interval lines printed; SIZE_MAX: not told
};

constexpr std::int64_t kEndAt = 2500;  // the signal's or the key's clock reading
constexpr std::int64_t kLongestRead = 49;
constexpr std::uint64_t kFailedRead = 300;

class QueuedEndingTest : public ::testing::TestWithParam<std::tuple<Ending, std::uint32_t>> {};

TEST_P(QueuedEndingTest, EndsWithItsStatusAndLinesAndNoReadLeftInFlight) {
  const Ending& c = std::get<0>(GetParam());
  const std::uint32_t depth = std::get<1>(GetParam());
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithOverlappingReads(world);
  std::vector<std::string> arguments = {"-q", std::to_string(depth), "--json", "C:"};
  switch (c.by) {
    case EndBy::Time:
      arguments.insert(arguments.end(), {"-t", "2"});
      break;
    case EndBy::Signal:
      fake.SignalAt(kEndAt, RunSignal::EndRequested);
      break;
    case EndBy::Key:
      fake.PressKeyAt(kEndAt);
      break;
    case EndBy::FailedWrite:
      // The start line and the first interval's; the second's fails.
      world.faults.Fail(Operation::WriteOutput, 3, 28);
      break;
    case EndBy::FailedRead:
      world.faults.Fail(Operation::QueuedRead, kFailedRead, 5);
      break;
  }
  // Where the model's log stood when the write failed.
  std::size_t failedWriteAt = SIZE_MAX;
  world.faults.whenFired = [&](const platform::fake::FiredFault& fired) {
    if (fired.operation == Operation::WriteOutput) failedWriteAt = fake.log.size();
  };
  const bool summarized = *c.endedBy != '\0';
  ASSERT_EQ(RunProgram(world, arguments), summarized ? 0 : -1) << fake.output;

  const std::vector<json> objects = ParseJsonLines(fake.output);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.front()["event"], "start");
  EXPECT_EQ(objects.front()["queue_depth"], depth);
  if (c.intervals != SIZE_MAX) {
    EXPECT_EQ(CountEvents(objects, "interval"), c.intervals);
  }
  EXPECT_EQ(CountEvents(objects, "summary"), summarized ? 1u : 0u) << fake.output;
  if (summarized) {
    EXPECT_EQ(objects.back()["ended_by"], c.endedBy);
    EXPECT_EQ(objects.back()["intervals"], CountEvents(objects, "interval"));
  }
  if (c.by == EndBy::FailedWrite) {
    EXPECT_EQ(fake.errorOutput, "printf() failed: 28\n");
  } else {
    EXPECT_EQ(fake.errorOutput, "");
  }
  if (c.by == EndBy::FailedRead) {
    EXPECT_EQ(objects.back()["event"], "failure");
    EXPECT_EQ(objects.back()["message"], "ReadFile() failed: 5");
  }

  // Where the end was decided: after it, no read is taken or submitted.
  std::size_t end = c.by == EndBy::FailedWrite ? failedWriteAt : fake.log.size();
  for (std::size_t i = 0; i < fake.log.size() && end == fake.log.size(); ++i) {
    const std::string& entry = fake.log[i];
    const bool decided =
        (c.by == EndBy::Key && entry == "KeyWaiting() -> 1") ||
        (c.by == EndBy::FailedRead && WriteStarts(entry, R"({"event":"failure")")) ||
        (c.by == EndBy::Signal && WriteStarts(entry, R"({"event":"summary")")) ||
        (c.by == EndBy::Time && WriteStarts(entry, R"({"event":"interval","index":2,)"));
    if (decided) end = i;
  }
  ASSERT_LT(end, fake.log.size()) << "the end was never reached";
  if (c.by == EndBy::Signal) {
    // Seen after the read under way when it came, as a key is.
    ASSERT_FALSE(fake.writes.empty());
    EXPECT_LE(fake.writes.back().atMilliseconds, kEndAt + kLongestRead);
  }
  for (std::size_t i = end + 1; i < fake.log.size(); ++i) {
    const std::string& entry = fake.log[i];
    ASSERT_TRUE(entry.rfind("SubmitReads(", 0) != 0 && entry.rfind("TakeCompletedReads(", 0) != 0)
        << "after the end: " << entry;
  }

  // The queue is closed once, cancelling the reads still in flight, before
  // the buffer is freed; nothing is left open or in flight.
  const std::vector<platform::fake::Cancelled>& cancels = fake.cancels;
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].left, 0u) << "every read ended within the bound";
  std::size_t inFlight = 0;
  for (const platform::fake::Queued& read : fake.queued) {
    if (read.endsAtMilliseconds > cancels[0].atMilliseconds) ++inFlight;
  }
  EXPECT_GT(inFlight, 0u) << "reads were in flight at the end";
  ASSERT_EQ(fake.queueCloses.size(), 1u);
  std::size_t closed = 0, freed = 0;
  for (std::size_t i = 0; i < fake.log.size(); ++i) {
    if (fake.log[i].rfind("CloseReadQueue(", 0) == 0) closed = i;
    if (fake.log[i].rfind("FreeAligned(", 0) == 0) freed = i;
  }
  EXPECT_LT(closed, freed);
  EXPECT_EQ(fake.ReadsInFlight(), 0u);
  EXPECT_EQ(fake.OpenReadQueueCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, QueuedEndingTest,
    ::testing::Combine(
        ::testing::Values(Ending{"Time", EndBy::Time, "time", 2},
                          Ending{"Signal", EndBy::Signal, "signal", 2},
                          Ending{"Key", EndBy::Key, "key", 2},
                          Ending{"FailedWrite", EndBy::FailedWrite, "", 1},
                          Ending{"FailedRead", EndBy::FailedRead, "", SIZE_MAX}),
        ::testing::Values(4u, 16u)),
    [](const ::testing::TestParamInfo<std::tuple<Ending, std::uint32_t>>& param) {
      return std::string(std::get<0>(param.param).name) + "AtDepth" +
             std::to_string(std::get<1>(param.param));
    });

// --- Others' I/O at depth ---------------------------------------------------

class OthersAtDepthTest : public ::testing::TestWithParam<std::uint32_t> {};

// No one else reads or writes: every interval shows 0 other I/O. Reads of
// 10 ms end a queue at a time, so that at each interval's end the rest of
// the batch is taken and not yet counted. Those submitted just before the
// stop at 1.5 s take 400 ms, all but the ones the first wait takes: the stop
// falls while they are in flight, and they end, voided, in the next
// interval. The device's counters hold every read of the run as it ends.
TEST_P(OthersAtDepthTest, TheRunsOwnReadsAreNoOnesElse) {
  const std::uint32_t depth = GetParam();
  const std::uint32_t firstTaken = depth >= 16 ? depth / 4 : 1;
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world);
  fake.readMilliseconds = [&fake, depth, firstTaken](std::uint64_t n) {
    const bool beforeStop = fake.NowMilliseconds() >= 1490 && fake.NowMilliseconds() < 1500;
    return beforeStop && (n - 1) % depth >= firstTaken ? 400 : 10;
  };
  fake.SetOtherIo(kDrive, [](std::int64_t) { return platform::IoCounters{}; });
  fake.SignalAt(1500, RunSignal::Resumed);
  fake.PressKeyAt(4200);
  ASSERT_EQ(RunProgram(world, {"-q", std::to_string(depth), "--json", "C:"}), 0);
  std::size_t spanningTheStop = 0;
  for (const platform::fake::Queued& read : fake.queued) {
    if (read.atMilliseconds < 1500 && read.endsAtMilliseconds > 1500) ++spanningTheStop;
  }
  ASSERT_EQ(spanningTheStop, depth - firstTaken);

  const std::vector<json> objects = ParseJsonLines(fake.output);
  std::size_t intervals = 0, breaks = 0;
  double lastEnd = 0;
  for (const json& object : objects) {
    if (object["event"] != "interval") continue;
    ++intervals;
    EXPECT_LE(object["other_read_bytes"], object["other_read_uncertain_bytes"]) << object.dump();
    EXPECT_EQ(object["other_write_bytes"], 0) << object.dump();
    const double start = object["elapsed_s"].get<double>() - object["seconds"].get<double>();
    if (start - lastEnd > 0.1) ++breaks;
    lastEnd = object["elapsed_s"].get<double>();
  }
  EXPECT_EQ(intervals, 3u) << fake.output;
  EXPECT_EQ(breaks, 1u) << "the stop dropped the interval it fell in:\n" << fake.output;
  EXPECT_LE(objects.back()["other_read_bytes"], objects.back()["other_read_uncertain_bytes"])
      << objects.back().dump();
  EXPECT_EQ(objects.back()["other_write_bytes"], 0) << objects.back().dump();
}

// Another reader's 64 MiB at 3.2 s shows in the interval that holds them,
// plus at most what the run's own reads in flight at its ends could add,
// and nowhere else beyond that; over the run, the 64 MiB within the reads in
// flight at its end, and the note.
TEST_P(OthersAtDepthTest, AnotherReadersBytesShowInTheirInterval) {
  const std::uint32_t depth = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithOverlappingReads(world).SetOtherIo(kDrive, [](std::int64_t now) {
    platform::IoCounters counters;
    counters.bytesRead = now >= 3200 ? 64 * kMiB : 0;
    return counters;
  });
  fake.PressKeyAt(5500);
  ASSERT_EQ(RunProgram(world, {"-q", std::to_string(depth), "--json", "C:"}), 0);

  std::size_t holding = 0;
  for (const json& object : ParseJsonLines(fake.output)) {
    if (object["event"] != "interval") continue;
    const auto others = object["other_read_bytes"].get<std::uint64_t>();
    const auto uncertain = object["other_read_uncertain_bytes"].get<std::uint64_t>();
    EXPECT_LE(uncertain, std::uint64_t{depth} * kMiB) << object.dump();
    const double end = object["elapsed_s"].get<double>();
    const double start = end - object["seconds"].get<double>();
    if (start <= 3.2 && end >= 3.2) {
      ++holding;
      EXPECT_GE(others, std::uint64_t{64 * kMiB}) << object.dump();
      EXPECT_LE(others, std::uint64_t{64 * kMiB} + uncertain) << object.dump();
    } else {
      EXPECT_LE(others, uncertain) << object.dump();
    }
  }
  EXPECT_EQ(holding, 1u) << fake.output;
  const json summary = ParseJsonLines(fake.output).back();
  const auto others = summary["other_read_bytes"].get<std::uint64_t>();
  EXPECT_GE(others, std::uint64_t{64 * kMiB}) << summary.dump();
  EXPECT_LE(others, std::uint64_t{64 * kMiB} + summary["other_read_uncertain_bytes"].get<std::uint64_t>())
      << summary.dump();
  std::size_t noted = 0;
  for (const json& note : summary["notes"]) {
    if (note.get<std::string>().rfind("Others read 64.", 0) == 0) ++noted;
  }
  EXPECT_EQ(noted, 1u) << summary.dump();
}

INSTANTIATE_TEST_SUITE_P(Depths, OthersAtDepthTest, ::testing::Values(4u, 16u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& param) {
                           return "Depth" + std::to_string(param.param);
                         });

}  // namespace
