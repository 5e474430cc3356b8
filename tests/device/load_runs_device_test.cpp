// The curve on a loop device that a cgroup
// throttle holds to 200 reads a second: the curve's maximum and its 100%
// point are about 200 reads a second, its 50% point gives what it asks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/json_lines.h"
#include "support/read_throttle.h"
#include "support/scratch.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;
constexpr double kThrottledReads = 200;

// A loop device with direct I/O where the kernel gives it, so that every
// read reaches the device the throttle holds.
std::unique_ptr<ScratchLoopDevice> MakeDevice() {
  auto device = std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{64 * kMiB, 0, true, false});
  if (device->Problem().empty() || !LoopDevicesProblem().empty()) return device;
  return std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{64 * kMiB, 0, false, false});
}

TEST(LoadRunsOnAThrottledDevice, TheCurvesMaximumAndItsHundredPercentAreAbout200ReadsASecond) {
  const std::unique_ptr<ScratchLoopDevice> device = MakeDevice();
  if (!device->Problem().empty()) GTEST_SKIP() << device->Problem();
  ReadLimit limit;
  limit.readsPerSecond = static_cast<std::uint64_t>(kThrottledReads);
  const ReadThrottle throttle(*device, limit);
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();

  const CommandResult run = RunCommand(
      throttle.Inside({kRandread, "--json", "--curve=50,100", "-b", "4K", "-t", "3",
                       device->Argument()}),
      60);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<json> objects = ParseJsonLines(run.output);
  ASSERT_FALSE(objects.empty());
  const json& curve = objects.back();
  ASSERT_EQ(curve["event"], "curve") << run.output;
  const json& rows = curve["rows"];
  ASSERT_EQ(rows.size(), 3u) << curve.dump();
  EXPECT_EQ(rows[0]["load_point"], "max");
  EXPECT_EQ(rows[2]["load_point"], "100%");
  const double maximum = rows[0]["rate_achieved"].get<double>();
  const double full = rows[2]["rate_achieved"].get<double>();
  const double half = rows[1]["rate_achieved"].get<double>();
  std::printf("throttled to 200 reads/s: maximum %.1f, 50%% %.1f of %.1f asked (response p99 %s ms),"
              " 100%% %.1f of %.1f (response p99 %s ms)\n",
              maximum, half, rows[1]["rate_asked"].get<double>(),
              rows[1]["response_p99_ms"].dump().c_str(), full, rows[2]["rate_asked"].get<double>(),
              rows[2]["response_p99_ms"].dump().c_str());
  // The throttle's first slice lets a few reads more through.
  EXPECT_NEAR(maximum, kThrottledReads, 0.1 * kThrottledReads);
  EXPECT_NEAR(full, kThrottledReads, 0.1 * kThrottledReads);
  EXPECT_NEAR(rows[2]["rate_asked"].get<double>(), maximum, 0.5);
  EXPECT_NEAR(rows[1]["rate_asked"].get<double>(), maximum / 2, 0.5);
  // Half the throttle's rate is given as asked.
  EXPECT_NEAR(half, rows[1]["rate_asked"].get<double>(), 0.02 * half);
}

}  // namespace
