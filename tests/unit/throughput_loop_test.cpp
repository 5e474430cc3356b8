#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>

#include "fake_run.h"

namespace {

using platform::ReadStep;
using platform::fake::ReadDone;

// A run on a device large enough that every read comes back whole, ended by
// a key: what it prints, and how many blocks it read where that tells.
struct KeyedRun {
  const char* name;
  std::function<std::int64_t(std::uint64_t)> readMilliseconds;  // null: 10 ms each
  std::function<std::uint32_t(std::uint64_t)> readLength;       // null: whole blocks
  std::int64_t printMilliseconds;
  std::int64_t startClock;
  std::int64_t keyAt;
  const char* output;
  std::size_t reads;  // 0: not told
};

void PrintTo(const KeyedRun& c, std::ostream* out) { *out << c.name; }

class KeyedRunTest : public ::testing::TestWithParam<KeyedRun> {};

TEST_P(KeyedRunTest, PrintsEachIntervalAndTheAverageOfTheCompletedOnes) {
  const KeyedRun& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world);
  if (c.readMilliseconds) fake.readMilliseconds = c.readMilliseconds;
  if (c.readLength) fake.readLength = c.readLength;
  fake.printMilliseconds = c.printMilliseconds;
  fake.nanoseconds = c.startClock * 1000000;
  fake.PressKeyAt(c.startClock + c.keyAt);
  EXPECT_EQ(RunProgram(world, {"C:"}), 0);
  EXPECT_EQ(fake.output, c.output);
  if (c.reads != 0) {
    EXPECT_EQ(fake.reads.size(), c.reads);
  }
}

constexpr char kThreeSecondsOf100MiB[] =
    "100.000000 MB/s\n100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, KeyedRunTest,
    ::testing::Values(
        KeyedRun{"ThreeWholeSecondsOf100MiB", nullptr, nullptr, 0, 0, 3000, kThreeSecondsOf100MiB,
                 300},
        // 150 MiB whose 150th block completes at 1.5 s, then 50 MiB in
        // 1.0 s: the average is total data over total time, not the mean of
        // the rates.
        KeyedRun{"TheAverageIsTotalDataOverTotalTime",
                 [](std::uint64_t n) -> std::int64_t {
                   return n < 150 ? 6 : n == 150 ? 1500 - 149 * 6 : n < 200 ? 10 : 510;
                 },
                 nullptr, 0, 0, 2500, "100.000000 MB/s\n50.000000 MB/s\n\n80.000000 MB/s\n", 0},
        // 100 MiB/s for two seconds, then 400 MiB/s for the half second
        // before the key: the interval in progress at the key is dropped and
        // must not lift the average.
        KeyedRun{"TheIntervalInProgressAtTheKeyIsDropped",
                 [](std::uint64_t n) -> std::int64_t { return n <= 200 ? 10 : 2; }, nullptr, 0, 0,
                 2500, "100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n", 450},
        KeyedRun{"PrintingTimeBelongsToNoInterval", nullptr, nullptr, 7, 0, 3000 + 2 * 7,
                 kThreeSecondsOf100MiB, 0},
        KeyedRun{"AKeyWithinTheFirstSecondCountsNothing", nullptr, nullptr, 0, 0, 500,
                 "\n0.000000 MB/s\n", 50},
        KeyedRun{"CountsOnlyTheBytesThatCameBack", nullptr,
                 [](std::uint64_t n) -> std::uint32_t { return n % 2 == 0 ? 0u : 512u * 1024; }, 0,
                 0, 1000, "25.000000 MB/s\n\n25.000000 MB/s\n", 0},
        // The clock passes 2^31 1.5 s into the run.
        KeyedRun{"TheClockMayWrapDuringARun", nullptr, nullptr, 0, INT_MAX - 1500, 3001,
                 kThreeSecondsOf100MiB, 0}),
    [](const ::testing::TestParamInfo<KeyedRun>& param) { return param.param.name; });

TEST(ThroughputLoop, AKeyBeforeTheFirstBlockReadsNothing) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world).PressKeyAt(0);
  EXPECT_EQ(RunProgram(world, {"C:"}), 0);
  EXPECT_EQ(fake.output, "\n0.000000 MB/s\n");
  EXPECT_TRUE(fake.reads.empty());
  EXPECT_EQ(fake.LogOf("TakeKey").size(), 1u);
  EXPECT_FALSE(fake.KeyWaiting()) << "the key was consumed";
}

TEST(ThroughputLoop, PollsTheKeyboardBeforeTheFirstBlockAndAfterEveryBlock) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world).PressKeyAt(30);
  ASSERT_EQ(RunProgram(world, {"C:"}), 0);
  std::vector<std::string> loop;
  for (const std::string& entry : fake.log) {
    for (const char* call : {"KeyWaiting", "ReadAt", "TakeKey"}) {
      if (entry.rfind(call, 0) == 0) loop.push_back(call);
    }
  }
  const std::vector<std::string> expected = {"KeyWaiting", "ReadAt", "KeyWaiting", "ReadAt",
                                             "KeyWaiting", "ReadAt", "KeyWaiting", "TakeKey"};
  EXPECT_EQ(loop, expected);
}

TEST(ThroughputLoop, ReadsNearTheEndOfTheDeviceComeBackShort) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  // One block exactly: every read is at 0 and whole.
  fake.AddDevice(kDrive, {kMiB, 512, 512});
  fake.PressKeyAt(1000);
  EXPECT_EQ(RunProgram(world, {"C:"}), 0);
  EXPECT_EQ(fake.output, "100.000000 MB/s\n\n100.000000 MB/s\n");
  ASSERT_FALSE(fake.reads.empty());
  for (const ReadDone& read : fake.reads) {
    ASSERT_EQ(read.offset, 0);
    ASSERT_EQ(read.bytesRead, static_cast<std::uint64_t>(kMiB));
  }
}

// Offsets are drawn so that a block ends by the end of the range they are
// drawn over; only a volume that ends before that range (its length unknown,
// so the disk's size stands) answers short.
TEST(ThroughputLoop, OnlyAVolumeEndingBeforeTheDrawnRangeAnswersShort) {
  struct Device {
    std::int64_t diskSize, volumeLength;
    bool lengthQueryFails;
    bool someShort;
  };
  for (const Device& d : {Device{kMiB + kMiB / 2, -1, false, false},
                          Device{kMiB + kMiB / 2, kMiB + kMiB / 4, true, true}}) {
    SCOPED_TRACE(d.someShort ? "volume shorter, length unknown" : "one and a half blocks");
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {d.diskSize, 512, 512, d.volumeLength});
    if (d.lengthQueryFails) world.faults.Fail(Operation::ReadVolumeLength, 1, 50);
    fake.PressKeyAt(1000);
    EXPECT_EQ(RunProgram(world, {"C:"}), 0);
    EXPECT_EQ(world.faults.Fired(), d.lengthQueryFails ? 1u : 0u);
    const std::int64_t end = d.volumeLength < 0 ? d.diskSize : d.volumeLength;
    const std::vector<ReadDone>& reads = fake.reads;
    ASSERT_EQ(reads.size(), 100u);
    std::uint64_t shortReads = 0, total = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      ASSERT_LE(reads[i].offset + kMiB, d.diskSize) << "block " << i + 1;
      ASSERT_EQ(reads[i].bytesAsked, static_cast<std::uint64_t>(kMiB));
      const auto expected = static_cast<std::uint64_t>(std::min(kMiB, end - reads[i].offset));
      ASSERT_EQ(reads[i].bytesRead, expected) << "block " << i + 1;
      ASSERT_GT(reads[i].bytesRead, 0u) << "block " << i + 1;
      if (reads[i].bytesRead < static_cast<std::uint64_t>(kMiB)) ++shortReads;
      total += reads[i].bytesRead;
    }
    EXPECT_EQ(shortReads > 0, d.someShort) << shortReads;
    // The rate counts the bytes that came back, over the second they took.
    char line[64];
    std::snprintf(line, sizeof line, "%f MB/s\n", static_cast<double>(total) / kMiB);
    EXPECT_EQ(fake.output, std::string(line) + "\n" + line);
  }
}

struct LoopFailure {
  const char* name;
  ReadStep step;
  const char* line;
};

class LoopFailureTest : public ::testing::TestWithParam<LoopFailure> {};

TEST_P(LoopFailureTest, AFailureAfterSomeIntervalsKeepsTheirLinesAndPrintsNoAverage) {
  const LoopFailure& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world);
  world.faults.Fail(FaultAt(Operation::ReadAt, 250, 23, c.step));
  fake.PressKeyAt(10000);
  EXPECT_EQ(RunProgram(world, {"C:"}), -1);
  EXPECT_EQ(world.faults.Fired(Operation::ReadAt), 1u);
  EXPECT_EQ(fake.output, std::string("100.000000 MB/s\n100.000000 MB/s\n") + c.line);
  EXPECT_TRUE(fake.LogOf("TakeKey").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LoopFailureTest,
    ::testing::Values(LoopFailure{"Positioning", ReadStep::kPositioning,
                                  "SetFilePointerEx() failed: 23\n"},
                      LoopFailure{"Reading", ReadStep::kReading, "ReadFile() failed: 23\n"}),
    [](const ::testing::TestParamInfo<LoopFailure>& param) { return param.param.name; });

}  // namespace
