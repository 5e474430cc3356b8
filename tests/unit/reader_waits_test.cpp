// Queued readers wait for the device by a deadline, on the stand-in
// platform: a device whose reads stop coming back holds no line and no end,
// for one reader and for several.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_run.h"
#include "read/read_plan.h"

namespace {

using nlohmann::json;

constexpr std::int64_t kDeviceBytes = 100000 * kMiB;
// The cancelled reads' own wait at the end of a run.
constexpr std::int32_t kEndWait = 1000;

struct StallCase {
  const char* name;
  const char* readers;
  const char* depth;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class StalledDeviceTest : public ::testing::TestWithParam<StallCase> {
 protected:
  // Reads end in 10 ms until the 40th; every later one never comes back.
  void SetUp() override {
    fake_.AddDevice(kDrive, {kDeviceBytes, 512, 4096});
    fake_.readMilliseconds = [](std::uint64_t n) {
      return n <= 40 ? std::int64_t{10} : std::int64_t{100000000};
    };
  }

  int Run(std::vector<std::string> options) {
    const StallCase& c = GetParam();
    std::vector<std::string> arguments{"--json", "-j", c.readers, "-q", c.depth};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("C:");
    return RunProgram(world_, arguments);
  }

  // Every reader saw the end within a wait's bound of `order` and ended its
  // reads within the end's. The fake's clock moves only by what the readers
  // and the loop wait, the readers' waits one after another where real ones
  // overlap: each reader may add a bounded wait and its cancellation's.
  void ExpectEveryReaderStoppedSoonAfter(std::int64_t order) {
    const std::vector<platform::fake::Cancelled>& cancels = fake_.cancels;
    const std::int64_t readers = std::stoi(GetParam().readers);
    ASSERT_EQ(cancels.size(), static_cast<std::size_t>(readers));
    const std::int64_t waits = 100 + readers * std::int64_t{kLongestWaitMilliseconds};
    EXPECT_GE(cancels.front().atMilliseconds, order);
    EXPECT_LE(cancels.front().atMilliseconds, order + waits) << "a reader saw the end late";
    EXPECT_LE(fake_.NowMilliseconds(), order + waits + readers * kEndWait)
        << "the end overran its bound";
  }

  // Each interval lasted a second, give or take the readers' turns: the
  // fake's clock moves by each reader's bounded wait in turn. How many.
  std::size_t ExpectIntervalsOnTime() {
    const double turns = std::stod(GetParam().readers) * kLongestWaitMilliseconds / 1000.0;
    std::size_t intervals = 0;
    for (const json& object : ParseJsonLines(fake_.output)) {
      if (object["event"] != "interval") continue;
      ++intervals;
      EXPECT_GE(object["seconds"].get<double>(), 1.0) << object.dump();
      EXPECT_LE(object["seconds"].get<double>(), 1.0 + turns + 0.01) << object.dump();
    }
    return intervals;
  }

  platform::fake::World world_;
  platform::fake::Model& fake_ = world_.model;
};

// The intervals close a second apart while nothing comes back, and a key
// ends the run within the end's bound: the reads left to the device are
// said.
TEST_P(StalledDeviceTest, TheIntervalsCloseOnTimeAndAKeyEndsTheRunWithinItsBound) {
  fake_.PressKeyAt(4500);
  ASSERT_EQ(Run({}), 0) << fake_.output;
  const std::vector<json> objects = ParseJsonLines(fake_.output);
  EXPECT_EQ(ExpectIntervalsOnTime(), 4u) << fake_.output;
  const json& summary = objects.back();
  ASSERT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["ended_by"], "key");
  const std::uint64_t queued = std::stoul(GetParam().readers) * std::stoul(GetParam().depth);
  EXPECT_EQ(summary["reads_left_in_flight"], queued) << summary.dump();
  ExpectEveryReaderStoppedSoonAfter(4500);
}

// -t 3 ends at the third interval's end, not at the next batch.
TEST_P(StalledDeviceTest, TheTimeLimitEndsTheRunOnTime) {
  ASSERT_EQ(Run({"-t", "3"}), 0) << fake_.output;
  const json summary = ParseJsonLines(fake_.output).back();
  EXPECT_EQ(summary["ended_by"], "time");
  EXPECT_EQ(summary["intervals"], 3);
  ExpectIntervalsOnTime();
  ExpectEveryReaderStoppedSoonAfter(
      static_cast<std::int64_t>(summary["seconds"].get<double>() * 1000));
}

// A line that cannot be written ends the run at once, whatever the readers
// wait for.
TEST_P(StalledDeviceTest, AFailedWriteEndsTheRunAtOnce) {
  // The start's line is the first, the second interval's the third.
  world_.faults.Fail(Operation::WriteOutput, 3, 28, FailMode::FromThenOn);
  EXPECT_EQ(Run({}), -1);
  EXPECT_EQ(fake_.writes.size(), 2u);
  const std::vector<platform::fake::FiredFault> fired = world_.faults.FiredLog();
  ASSERT_GE(fired.size(), 1u);
  EXPECT_EQ(fired[0].call, 3u);
  const std::int64_t failedAt = fired[0].atNanoseconds / 1000000;
  EXPECT_GE(failedAt, 2000);
  ExpectEveryReaderStoppedSoonAfter(failedAt);
}

INSTANTIATE_TEST_SUITE_P(Readers, StalledDeviceTest,
                         ::testing::Values(StallCase{"OneReaderDepth8", "1", "8"},
                                           StallCase{"OneReaderDepth64", "1", "64"},
                                           StallCase{"TwoReadersDepth8", "2", "8"},
                                           StallCase{"FourReadersDepth32", "4", "32"}),
                         [](const ::testing::TestParamInfo<StallCase>& param) {
                           return param.param.name;
                         });

}  // namespace
