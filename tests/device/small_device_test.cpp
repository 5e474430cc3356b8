// The real program on a loop device smaller than the default block of
// 1 MiB: one reader at depth 1 reads as it always has and the device refuses
// its first position; every other run is refused by its block, before any
// reader or queue is set up, with the same line whatever its depth.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/device_reads.h"
#include "support/scratch.h"

namespace {

using namespace test_support;

constexpr char kRandread[] = RANDREAD_BINARY;

struct SmallCase {
  const char* name;
  std::vector<std::string> options;
  std::string lastLine;
};

void PrintTo(const SmallCase& c, std::ostream* out) { *out << c.name; }

class SmallerThanABlockTest : public ::testing::TestWithParam<SmallCase> {};

const std::string kTooLarge = "block size 1048576 bytes is larger than the device (524288 bytes)";

TEST_P(SmallerThanABlockTest, FailsWithOneLineAndReadsNothing) {
  const SmallCase& c = GetParam();
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device(LoopDeviceOptions{kMiB / 2, 0, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  std::vector<std::string> argv = {kRandread};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(device.Argument());
  const std::int64_t before = BytesReadFrom(device.Name());
  const CommandResult run = RunCommand(argv, 30);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255) << run.output;
  // -v's explanation goes to standard error after the line; the plain run
  // prints the line alone.
  if (c.options.empty()) {
    EXPECT_EQ(run.output, c.lastLine + "\n");
  } else {
    EXPECT_NE(run.output.find(c.lastLine + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("failed: 22"), std::string::npos) << run.output;
  }
  EXPECT_EQ(BytesReadFrom(device.Name()), before) << "a read reached the device";
}

INSTANTIATE_TEST_SUITE_P(
    HalfAMiB, SmallerThanABlockTest,
    ::testing::Values(
        // The program as it always was: the first position is negative.
        SmallCase{"Plain", {}, "SetFilePointerEx() failed: 22"},
        SmallCase{"BlockGiven", {"-b", "1M"}, kTooLarge},
        SmallCase{"AtDepth", {"-q", "4"}, kTooLarge},
        SmallCase{"AtDepth128", {"-q", "128"}, kTooLarge},
        SmallCase{"TwoReaders", {"-j", "2"}, kTooLarge},
        SmallCase{"EightReadersAtDepth", {"-j", "8", "-q", "32"}, kTooLarge},
        SmallCase{"Verbose", {"-v", "-q", "8"}, kTooLarge}),
    [](const ::testing::TestParamInfo<SmallCase>& param) { return std::string(param.param.name); });

// Plain in every other way, one reader at depth 1 keeps the program's own
// line, whatever the output's form.
TEST(SmallerThanABlock, OneReaderAtDepthOneKeepsThePositioningLine) {
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device(LoopDeviceOptions{kMiB / 2, 0, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-q", "1"}, std::vector<std::string>{"-j", "1", "-t", "2"}}) {
    std::vector<std::string> argv = {kRandread};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(device.Argument());
    const CommandResult run = RunCommand(argv, 30);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, "SetFilePointerEx() failed: 22\n") << options.front();
  }
}

}  // namespace
