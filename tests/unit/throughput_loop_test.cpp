#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>

#include "fake_run.h"

namespace {

using platform::Call;

// A run on a device large enough that every read comes back whole, ended by
// a key: what it prints, and how many blocks it read where that tells.
struct KeyedRun {
  const char* name;
  std::function<std::int32_t(std::uint64_t)> readMilliseconds;  // null: 10 ms each
  std::function<DWORD(std::uint64_t)> readLength;              // null: whole blocks
  std::int32_t printMilliseconds;
  std::int32_t startClock;
  std::int32_t keyAt;
  const char* output;
  std::size_t reads;  // 0: not told
};

void PrintTo(const KeyedRun& c, std::ostream* out) { *out << c.name; }

class KeyedRunTest : public ::testing::TestWithParam<KeyedRun> {};

TEST_P(KeyedRunTest, PrintsEachIntervalAndTheAverageOfTheCompletedOnes) {
  const KeyedRun& c = GetParam();
  platform::FakeOperations fake;
  WithDevice(fake);
  if (c.readMilliseconds) fake.readMilliseconds = c.readMilliseconds;
  if (c.readLength) fake.readLength = c.readLength;
  fake.printMilliseconds = c.printMilliseconds;
  fake.now = c.startClock;
  fake.PressKeyAt(static_cast<std::int32_t>(static_cast<std::uint32_t>(c.startClock) +
                                            static_cast<std::uint32_t>(c.keyAt)));
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output, c.output);
  if (c.reads != 0) {
    EXPECT_EQ(fake.CallsTo("ReadFile").size(), c.reads);
  }
}

constexpr char kThreeSecondsOf100MiB[] =
    "100.000000 MB/s\n100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, KeyedRunTest,
    ::testing::Values(
        KeyedRun{"ThreeWholeSecondsOf100MiB", nullptr, nullptr, 0, 0, 3000,
                 kThreeSecondsOf100MiB, 300},
        // 150 MiB whose 150th block completes at 1.5 s, then 50 MiB in
        // 1.0 s: the average is total data over total time, not the mean of
        // the rates.
        KeyedRun{"TheAverageIsTotalDataOverTotalTime",
                 [](std::uint64_t n) -> std::int32_t {
                   return n < 150 ? 6 : n == 150 ? 1500 - 149 * 6 : n < 200 ? 10 : 510;
                 },
                 nullptr, 0, 0, 2500, "100.000000 MB/s\n50.000000 MB/s\n\n80.000000 MB/s\n", 0},
        // 100 MiB/s for two seconds, then 400 MiB/s for the half second
        // before the key: the interval in progress at the key is dropped and
        // must not lift the average.
        KeyedRun{"TheIntervalInProgressAtTheKeyIsDropped",
                 [](std::uint64_t n) -> std::int32_t { return n <= 200 ? 10 : 2; }, nullptr, 0, 0,
                 2500, "100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n", 450},
        KeyedRun{"PrintingTimeBelongsToNoInterval", nullptr, nullptr, 7, 0, 3000 + 2 * 7,
                 kThreeSecondsOf100MiB, 0},
        KeyedRun{"AKeyWithinTheFirstSecondCountsNothing", nullptr, nullptr, 0, 0, 500,
                 "\n0.000000 MB/s\n", 50},
        KeyedRun{"CountsOnlyTheBytesThatCameBack", nullptr,
                 [](std::uint64_t n) -> DWORD { return n % 2 == 0 ? 0u : 512u * 1024; }, 0, 0, 1000,
                 "25.000000 MB/s\n\n25.000000 MB/s\n", 0},
        // The clock passes 2^31 1.5 s into the run.
        KeyedRun{"TheClockMayWrapDuringARun", nullptr, nullptr, 0, INT_MAX - 1500, 3001,
                 kThreeSecondsOf100MiB, 0}),
    [](const ::testing::TestParamInfo<KeyedRun>& param) { return param.param.name; });

TEST(ThroughputLoop, AKeyBeforeTheFirstBlockReadsNothing) {
  platform::FakeOperations fake;
  WithDevice(fake).PressKeyAt(0);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output, "\n0.000000 MB/s\n");
  EXPECT_TRUE(fake.CallsTo("ReadFile").empty());
  EXPECT_EQ(fake.CallsTo("_getch").size(), 1u);
  EXPECT_EQ(fake._kbhit(), 0) << "the key was consumed";
}

TEST(ThroughputLoop, PollsTheKeyboardBeforeTheFirstBlockAndAfterEveryBlock) {
  platform::FakeOperations fake;
  WithDevice(fake).PressKeyAt(30);
  ASSERT_EQ(RunProgram({"C:"}), 0);
  std::vector<std::string> loop;
  for (const platform::FakeEvent& event : fake.events) {
    if (event.call == Call::_kbhit) loop.push_back("_kbhit");
    if (event.call == Call::SetFilePointerEx) loop.push_back("SetFilePointerEx");
    if (event.call == Call::ReadFile) loop.push_back("ReadFile");
    if (event.call == Call::_getch) loop.push_back("_getch");
  }
  const std::vector<std::string> expected = {
      "_kbhit", "SetFilePointerEx", "ReadFile", "_kbhit", "SetFilePointerEx", "ReadFile",
      "_kbhit", "SetFilePointerEx", "ReadFile", "_kbhit", "_getch"};
  EXPECT_EQ(loop, expected);
}

TEST(ThroughputLoop, ReadsNearTheEndOfTheDeviceComeBackShort) {
  platform::FakeOperations fake;
  // One block exactly: every read is at 0 and whole.
  fake.AddDevice(kDrive, {kMiB, 512, 512});
  fake.PressKeyAt(1000);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output, "100.000000 MB/s\n\n100.000000 MB/s\n");
  for (std::int64_t position : fake.Positions()) ASSERT_EQ(position, 0);
  for (const platform::FakeEvent& read : fake.EventsOf(Call::ReadFile)) {
    ASSERT_EQ(read.bytes, static_cast<std::uint64_t>(kMiB));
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
    platform::FakeOperations fake;
    fake.AddDevice(kDrive, {d.diskSize, 512, 512, d.volumeLength});
    if (d.lengthQueryFails) fake.FailCall(Call::DeviceIoControl, 3, 50);
    fake.PressKeyAt(1000);
    EXPECT_EQ(RunProgram({"C:"}), 0);
    EXPECT_EQ(fake.FaultsFired(), d.lengthQueryFails ? 1u : 0u);
    const std::int64_t end = d.volumeLength < 0 ? d.diskSize : d.volumeLength;
    const std::vector<std::int64_t> positions = fake.Positions();
    const std::vector<platform::FakeEvent> reads = fake.EventsOf(Call::ReadFile);
    ASSERT_EQ(reads.size(), positions.size());
    ASSERT_EQ(reads.size(), 100u);
    std::uint64_t shortReads = 0, total = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      ASSERT_LE(positions[i] + kMiB, d.diskSize) << "block " << i + 1;
      ASSERT_EQ(reads[i].requested, static_cast<std::uint64_t>(kMiB));
      const auto expected = static_cast<std::uint64_t>(std::min(kMiB, end - positions[i]));
      ASSERT_EQ(reads[i].bytes, expected) << "block " << i + 1;
      ASSERT_GT(reads[i].bytes, 0u) << "block " << i + 1;
      if (reads[i].bytes < static_cast<std::uint64_t>(kMiB)) ++shortReads;
      total += reads[i].bytes;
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
  Call call;
  const char* line;
};

class LoopFailureTest : public ::testing::TestWithParam<LoopFailure> {};

TEST_P(LoopFailureTest, AFailureAfterSomeIntervalsKeepsTheirLinesAndPrintsNoAverage) {
  const LoopFailure& c = GetParam();
  platform::FakeOperations fake;
  WithDevice(fake).FailCall(c.call, 250, 23);
  fake.PressKeyAt(10000);
  EXPECT_EQ(RunProgram({"C:"}), -1);
  EXPECT_EQ(fake.FaultsFired(c.call), 1u);
  EXPECT_EQ(fake.output, std::string("100.000000 MB/s\n100.000000 MB/s\n") + c.line);
  EXPECT_TRUE(fake.CallsTo("_getch").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LoopFailureTest,
    ::testing::Values(LoopFailure{"Positioning", Call::SetFilePointerEx,
                                  "SetFilePointerEx() failed: 23\n"},
                      LoopFailure{"Reading", Call::ReadFile, "ReadFile() failed: 23\n"}),
    [](const ::testing::TestParamInfo<LoopFailure>& param) { return param.param.name; });

}  // namespace
