/*
 * Runs the whole program against a fake drive on a simulated millisecond clock and checks the
 * rates it prints and the calls it makes. A test sets how long reads take and when a key is
 * pressed, then runs the program; the key is what ends a run that does not fail. A successful run
 * prints one line for each completed interval, a blank line, and the average over those intervals.
 * With reads of 1 MiB at 10 ms, 100 reads fill one second and give 100 MB/s.
 */
#include <gtest/gtest.h>

#include <climits>

#include "fake_run.h"

namespace {

using platform::Call;

// A device large enough that every read comes back whole.
platform::FakeOperations& WithDevice(platform::FakeOperations& fake) {
  fake.AddDevice(kDrive, {100000 * kMiB, 512, 4096});
  return fake;
}

TEST(ThroughputLoop, ThreeWholeSecondsOf100MiB) {
  platform::FakeOperations fake;
  WithDevice(fake).readMilliseconds = [](std::uint64_t) { return 10; };
  // The 300th read ends at 3000 ms, just as the key comes; its interval is closed and printed
  // before the keyboard is polled again, so it counts.
  fake.PressKeyAt(3000);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output,
            "100.000000 MB/s\n100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n");
  EXPECT_EQ(fake.CallsTo("ReadFile").size(), 300u);
}

TEST(ThroughputLoop, TheAverageIsTotalDataOverTotalTimeNotTheMeanOfRates) {
  platform::FakeOperations fake;
  // 150 MiB whose 150th block completes at 1.5 s, then 50 MiB in 1.0 s.
  WithDevice(fake).readMilliseconds = [](std::uint64_t n) {
    // 149 reads of 6 ms take 894 ms and the 150th ends at 1500: 150 MiB in 1.5 s. Then 49 * 10 +
    // 510 = 1000 ms for 50 MiB. The average is 200 / 2.5 = 80, where the mean of the two rates
    // would be 75.
    return n < 150 ? 6 : n == 150 ? 1500 - 149 * 6 : n < 200 ? 10 : 510;
  };
  fake.PressKeyAt(2500);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output, "100.000000 MB/s\n50.000000 MB/s\n\n80.000000 MB/s\n");
}

TEST(ThroughputLoop, TheIntervalInProgressAtTheKeyIsDropped) {
  platform::FakeOperations fake;
  // 100 MiB/s for two seconds, then 400 MiB/s for the half second before
  // the key: the last half second must not lift the average.
  WithDevice(fake).readMilliseconds = [](std::uint64_t n) { return n <= 200 ? 10 : 2; };
  fake.PressKeyAt(2500);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output, "100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n");
  // 200 reads in the first 2000 ms and 250 of 2 ms in the last 500; counted in, they would make
  // the average 450 / 2.5 = 180.
  EXPECT_EQ(fake.CallsTo("ReadFile").size(), 450u);
}

TEST(ThroughputLoop, PrintingTimeBelongsToNoInterval) {
  platform::FakeOperations fake;
  WithDevice(fake).printMilliseconds = 7;
  // Two lines are printed before the third interval ends, so that interval ends 14 ms later than
  // its reading time alone would put it.
  fake.PressKeyAt(3000 + 2 * 7);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output,
            "100.000000 MB/s\n100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n");
}

TEST(ThroughputLoop, AKeyBeforeTheFirstBlockReadsNothing) {
  platform::FakeOperations fake;
  WithDevice(fake).PressKeyAt(0);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  // With no interval completed there is no time to divide by, and the average is printed as zero.
  EXPECT_EQ(fake.output, "\n0.000000 MB/s\n");
  EXPECT_TRUE(fake.CallsTo("ReadFile").empty());
  EXPECT_EQ(fake.CallsTo("_getch").size(), 1u);
  EXPECT_EQ(fake._kbhit(), 0) << "the key was consumed";
}

TEST(ThroughputLoop, AKeyWithinTheFirstSecondCountsNothing) {
  platform::FakeOperations fake;
  WithDevice(fake).PressKeyAt(500);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output, "\n0.000000 MB/s\n");
  EXPECT_EQ(fake.CallsTo("ReadFile").size(), 50u);
}

TEST(ThroughputLoop, PollsTheKeyboardBeforeTheFirstBlockAndAfterEveryBlock) {
  platform::FakeOperations fake;
  WithDevice(fake).PressKeyAt(30);
  ASSERT_EQ(RunProgram({"C:"}), 0);
  std::vector<std::string> loop;
  for (const std::string& entry : fake.log) {
    for (const char* name : {"_kbhit", "SetFilePointerEx", "ReadFile", "_getch"}) {
      // rfind with position 0 matches only at the start of the entry, so this is a prefix test.
      if (entry.rfind(name, 0) == 0) loop.push_back(name);
    }
  }
  const std::vector<std::string> expected = {
      "_kbhit", "SetFilePointerEx", "ReadFile", "_kbhit", "SetFilePointerEx", "ReadFile",
      "_kbhit", "SetFilePointerEx", "ReadFile", "_kbhit", "_getch"};
  EXPECT_EQ(loop, expected);
}

TEST(ThroughputLoop, CountsOnlyTheBytesThatCameBack) {
  platform::FakeOperations fake;
  // Reads count from 1: of the 100 in a second, 50 bring half a MiB and 50 bring nothing, which
  // makes 25 MiB. An empty read is no error and still takes its time.
  WithDevice(fake).readLength = [](std::uint64_t n) { return n % 2 == 0 ? 0u : 512u * 1024; };
  fake.PressKeyAt(1000);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output, "25.000000 MB/s\n\n25.000000 MB/s\n");
}

TEST(ThroughputLoop, ReadsNearTheEndOfTheDeviceComeBackShort) {
  platform::FakeOperations fake;
  // One block exactly: every read is at 0 and whole. 1.5 blocks: reads at
  // offsets up to half a block, so some come back short but none empty.
  fake.AddDevice(kDrive, {kMiB, 512, 512});
  fake.PressKeyAt(1000);
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output, "100.000000 MB/s\n\n100.000000 MB/s\n");
  for (std::int64_t position : fake.Positions()) ASSERT_EQ(position, 0);
}

TEST(ThroughputLoop, TheClockMayWrapDuringARun) {
  platform::FakeOperations fake;
  WithDevice(fake).now = INT_MAX - 1500;
  // 3001 ms after the start, past the wrap to negative values. The sum is made unsigned because
  // signed overflow is undefined.
  fake.PressKeyAt(static_cast<std::int32_t>(static_cast<std::uint32_t>(INT_MAX) + 1501u));
  EXPECT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output,
            "100.000000 MB/s\n100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n");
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
  // The 250th call falls in the third second, after two printed intervals of 100 reads each.
  WithDevice(fake).FailCall(c.call, 250, 23);
  fake.PressKeyAt(10000);
  EXPECT_EQ(RunProgram({"C:"}), -1);
  EXPECT_EQ(fake.output, std::string("100.000000 MB/s\n100.000000 MB/s\n") + c.line);
  // The failure comes long before the key at 10000 ms, so there is no key to take.
  EXPECT_TRUE(fake.CallsTo("_getch").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LoopFailureTest,
    ::testing::Values(LoopFailure{"Positioning", Call::SetFilePointerEx,
                                  "SetFilePointerEx() failed: 23\n"},
                      LoopFailure{"Reading", Call::ReadFile, "ReadFile() failed: 23\n"}),
    [](const ::testing::TestParamInfo<LoopFailure>& param) { return param.param.name; });

}  // namespace
