// Reads at a chosen rate on a real loop device whose reads a cgroup holds
// to 200 a second: asked less, the run gives what it asked; asked more, it
// gives what the device can and says the device did not keep up.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/json_lines.h"
#include "support/loop_device_at_terminal.h"
#include "support/read_throttle.h"
#include "support/scratch.h"
#include "support/terminal_session.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;
constexpr std::uint64_t kDeviceReadsPerSecond = 200;

struct PacedCase {
  const char* name;
  const char* rate;
  double achieved;   // reads per second
  double tolerance;  // of `achieved`
  bool keptUp;
};

void PrintTo(const PacedCase& c, std::ostream* out) { *out << c.name; }

class ThrottledPacingTest : public ::testing::TestWithParam<PacedCase> {};

TEST_P(ThrottledPacingTest, TheRunGivesTheRateAskedUpToTheDevicesOwn) {
  const PacedCase& c = GetParam();
  ScratchLoopDevice device(LoopDeviceOptions{64 * kMiB, 0, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  const ReadThrottle throttle(device, ReadLimit{0, kDeviceReadsPerSecond});
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();

  const std::vector<json> objects = JsonRun(
      RunCommand(throttle.Inside({kRandread, "--json", "-b", "4K", "-q", "4", "--rate", c.rate,
                                  "-t", "6", device.Argument()}),
                 30),
      5);
  ASSERT_FALSE(objects.empty());
  const json& summary = objects.back();
  ASSERT_EQ(summary["event"], "summary") << summary.dump();
  const json& pacing = summary["pacing"];
  const double achieved = summary["iops"].get<double>();
  EXPECT_NEAR(achieved, c.achieved, c.achieved * c.tolerance) << summary.dump();
  EXPECT_EQ(pacing["kept_up"].get<bool>(), c.keptUp) << pacing.dump();
  const bool noted = summary["notes"].dump().find("did not keep up") != std::string::npos;
  EXPECT_EQ(noted, !c.keptUp) << summary["notes"].dump();
  if (!c.keptUp) {
    // What the device could not serve waits: a hundred more reads each second.
    const double seconds = summary["seconds"].get<double>();
    EXPECT_GT(pacing["backlog_reads"].get<double>(), 50 * seconds) << pacing.dump();
    // Response times grow with the run: the last interval's median lies far
    // above the first's.
    const double first = objects[1]["latency_ms"]["p50"].get<double>();
    const double last = objects[objects.size() - 2]["latency_ms"]["p50"].get<double>();
    EXPECT_GT(last, first + 500) << "first " << first << " ms, last " << last << " ms";
  }
  std::printf("--rate %s on a device of %llu reads/s: achieved %.1f reads/s, backlog %s, "
              "response ms p50 %s p99 %s, service ms p50 %s\n",
              c.rate, static_cast<unsigned long long>(kDeviceReadsPerSecond), achieved,
              pacing["backlog_reads"].dump().c_str(), summary["latency_ms"]["p50"].dump().c_str(),
              summary["latency_ms"]["p99"].dump().c_str(),
              pacing["service_ms"]["p50"].dump().c_str());
}

INSTANTIATE_TEST_SUITE_P(LoopDevice, ThrottledPacingTest,
                         ::testing::Values(PacedCase{"HalfTheDevicesRate", "100", 100, 0.01, true},
                                           PacedCase{"AboveTheDevicesRate", "300", 200, 0.05,
                                                     false}),
                         [](const ::testing::TestParamInfo<PacedCase>& param) {
                           return param.param.name;
                         });

class PacedAtTerminalTest : public LoopDeviceAtTerminal {};

// As a person sees it: each line says what was asked and given and what
// waits, the average says it again, and a key ends the run with the note.
TEST_F(PacedAtTerminalTest, EachLineSaysTheRateAskedAndGivenAndTheBacklog) {
  if (!Attach({64 * kMiB, 0, false, false})) return;
  const ReadThrottle throttle(Device(), ReadLimit{0, kDeviceReadsPerSecond});
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();
  ASSERT_TRUE(
      Session().Start(throttle.Inside({kRandread, "-b", "4K", "--rate", "300", Device().Argument()})));
  ASSERT_TRUE(Session().WaitForLines(3, 30));
  Session().Type("q");
  const ExitStatus status = Session().WaitForExit(30);
  ASSERT_TRUE(status.finished);
  EXPECT_EQ(status.code, 0);
  const std::vector<ArrivedLine>& lines = Session().Lines();
  const std::regex interval(
      R"(([0-9]+\.[0-9]{6}) MB/s, ([0-9]+) of 300 reads/s, late [0-9]+ \(most [0-9.]+ ms\), )"
      R"(backlog ([0-9]+), in flight [0-9.]+)");
  std::vector<double> backlogs;
  std::size_t at = 0;
  for (; at < lines.size() && !lines[at].text.empty(); ++at) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[at].text, match, interval)) << lines[at].text;
    EXPECT_NEAR(std::stod(match[2]), 200, 20) << lines[at].text;
    backlogs.push_back(std::stod(match[3]));
  }
  ASSERT_GE(backlogs.size(), 3u);
  EXPECT_GT(backlogs.back(), backlogs.front() + 100);
  ASSERT_GE(lines.size(), at + 5) << Session().Text();
  EXPECT_TRUE(std::regex_match(lines[at + 1].text, std::regex(R"([0-9]+\.[0-9]{6} MB/s)")))
      << lines[at + 1].text;
  EXPECT_TRUE(std::regex_match(lines[at + 2].text,
                               std::regex(R"(paced 300 reads/s \(uniform\): achieved (19[0-9]|20[0-9]) reads/s, .*)")))
      << lines[at + 2].text;
  EXPECT_EQ(lines[at + 3].text.rfind("response ms min ", 0), 0u) << lines[at + 3].text;
  EXPECT_EQ(lines[at + 4].text.rfind("service ms min ", 0), 0u) << lines[at + 4].text;
  ASSERT_GE(lines.size(), at + 6) << Session().Text();
  EXPECT_EQ(lines[at + 5].text.rfind("note: The device did not keep up: it gave ", 0), 0u)
      << lines[at + 5].text;
}

}  // namespace
