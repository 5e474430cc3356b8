// What a run of the real program on a real loop device says besides its
// rate (measure/run_statistics.h): the share of blocks that came back all
// zeros, other processes' reads of the device, how far the average can be
// trusted and what the reads waited under a throttle of known rate, and that
// -v shows the figures --json gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/terminal_session.h"
#include "support/text_lines.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;
constexpr char kZeroFilledNote[] = "of the blocks read were all zeros";

// Every line one JSON object: start, intervals, summary.
std::vector<json> ParseJsonLines(const std::string& output) {
  std::vector<json> objects;
  for (const std::string& line : SplitLines(output)) {
    try {
      objects.push_back(json::parse(line));
    } catch (const json::exception& error) {
      ADD_FAILURE() << "not JSON: " << line << " (" << error.what() << ")";
    }
  }
  return objects;
}

// The run's objects checked for their shape: a start, at least
// `minimumIntervals` intervals, a summary last. Empty when not so.
std::vector<json> JsonRun(const CommandResult& run, std::size_t minimumIntervals) {
  EXPECT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<json> objects = ParseJsonLines(run.output);
  if (objects.size() < minimumIntervals + 2 || objects.front().value("event", "") != "start" ||
      objects.back().value("event", "") != "summary") {
    ADD_FAILURE() << "not a whole run: " << run.output;
    return {};
  }
  return objects;
}

// A sparse loop device reading its image with direct I/O where the file
// system allows it, as a real disk is read; otherwise through the image's
// page cache, which changes no byte that is read.
std::unique_ptr<ScratchLoopDevice> MakeDevice(std::int64_t size) {
  auto device = std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{size, 0, true, false});
  if (device->Problem().empty() || !LoopDevicesProblem().empty()) return device;
  device.reset();
  return std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{size, 0, false, false});
}

// Writes `mebibytes` from /dev/urandom at the start of the device; "" or
// what went wrong.
std::string WriteRandomStart(const ScratchLoopDevice& device, std::int64_t mebibytes) {
  if (mebibytes == 0) return std::string();
  const std::vector<std::string> argv = {"dd",          "if=/dev/urandom", "of=" + device.Node(),
                                         "bs=1M",       "count=" + std::to_string(mebibytes),
                                         "oflag=direct", "conv=fsync",     "status=none"};
  const CommandResult dd = RunCommand(argv, 60);
  if (dd.finished && dd.exitCode == 0) return std::string();
  return "dd into " + device.Node() + " failed: " + dd.output;
}

bool HasNoteContaining(const json& summary, const std::string& text) {
  for (const json& note : summary["notes"]) {
    if (note.get<std::string>().find(text) != std::string::npos) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Zero-filled blocks

struct ZeroFilledCase {
  const char* name;
  std::int64_t randomMiB;  // of the device's 64 MiB, from its start; the rest is a hole
  double share;            // the share of zero-filled blocks expected
  double tolerance;
};

void PrintTo(const ZeroFilledCase& c, std::ostream* out) { *out << c.name; }

class ZeroFilledShareTest : public ::testing::TestWithParam<ZeroFilledCase> {};

// Offsets are drawn uniformly, so the share of blocks that start in the
// hole (and read as zeros) is the hole's share of the device, give or take
// the few hundred draws' spread. A block that starts in the random half and
// runs into the hole holds data: it counts as data.
TEST_P(ZeroFilledShareTest, TheShareOfZeroFilledBlocksIsTheHolesShareOfTheDevice) {
  const ZeroFilledCase& c = GetParam();
  const std::unique_ptr<ScratchLoopDevice> device = MakeDevice(64 * kMiB);
  if (!device->Problem().empty()) GTEST_SKIP() << device->Problem();
  ASSERT_EQ(WriteRandomStart(*device, c.randomMiB), "");

  const std::vector<json> objects =
      JsonRun(RunCommand({kRandread, "--json", "-t", "2", device->Argument()}, 20), 2);
  ASSERT_FALSE(objects.empty());
  const json& summary = objects.back();
  std::uint64_t blocks = 0;
  std::uint64_t zeroBlocks = 0;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    blocks += objects[i]["blocks"].get<std::uint64_t>();
    zeroBlocks += objects[i]["zero_blocks"].get<std::uint64_t>();
  }
  EXPECT_GE(blocks, 300u) << "too few blocks for the share to mean much";
  EXPECT_EQ(summary["blocks"].get<std::uint64_t>(), blocks);
  EXPECT_EQ(summary["zero_blocks"].get<std::uint64_t>(), zeroBlocks);
  const double share = summary["zero_share"].get<double>();
  EXPECT_DOUBLE_EQ(share, static_cast<double>(zeroBlocks) / static_cast<double>(blocks));
  if (c.tolerance == 0) {
    EXPECT_EQ(share, c.share) << summary.dump();
  } else {
    EXPECT_NEAR(share, c.share, c.tolerance) << summary.dump();
  }
  // Noted above 5%.
  EXPECT_EQ(HasNoteContaining(summary, kZeroFilledNote), c.share > 0.05) << summary.dump();
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevice, ZeroFilledShareTest,
    ::testing::Values(ZeroFilledCase{"AllRandom", 64, 0.0, 0},
                      ZeroFilledCase{"Sparse", 0, 1.0, 0},
                      ZeroFilledCase{"FirstHalfRandom", 32, 0.5, 0.15}),
    [](const ::testing::TestParamInfo<ZeroFilledCase>& param) { return param.param.name; });

}  // namespace
