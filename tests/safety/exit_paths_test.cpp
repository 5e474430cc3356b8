// Every way the real program ends on a real device, with nothing on standard
// error. Built with AddressSanitizer, UndefinedBehaviorSanitizer and
// LeakSanitizer (the sanitized build), each exit also proves that it leaks
// nothing and does nothing undefined: a report would break the output and
// the exit status. A run ended by a signal is not among them: the process
// dies by the signal and LeakSanitizer never runs.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "sanitized_command.h"
#include "support/scratch.h"
#include "support/terminal_session.h"

namespace {

using test_support::ExitedWith;
using test_support::kMiB;

constexpr bool kSanitized = RANDREAD_SANITIZED != 0;

TEST(ExitPaths, TheLeakCheckerReportsALeakInThisBuild) {
  if (!kSanitized) GTEST_SKIP() << "a plain build: no leak checker here to prove";
  const test_support::CommandResult run = test_support::RunCommand(SanitizedCommand({LEAK_PROBE}));
  EXPECT_TRUE(run.finished);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.output.find("LeakSanitizer: detected memory leaks"), std::string::npos)
      << run.output;
}

// Interval lines, then an empty line and the average, and nothing else:
// standard error shares the output, so a report would show among them.
void ExpectRateLinesThenAverage(const std::vector<std::string>& lines) {
  const std::regex rate(R"(\d+\.\d{6} MB/s)");
  ASSERT_GE(lines.size(), 3u);
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], rate)) << lines[i];
  }
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_TRUE(std::regex_match(lines.back(), rate)) << lines.back();
}

// One read at a time, and a queue whose reads are in flight when the key
// comes: those are cancelled and waited for before the buffer is freed.
class KeyedExitTest : public ::testing::TestWithParam<const char*> {};

TEST_P(KeyedExitTest, AKeyEndsTheRunWithTheAverageAndStatus0) {
  test_support::ScratchLoopDevice device({8 * kMiB, 0, false, true});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  test_support::TerminalSession session;
  if (!session.Problem().empty()) GTEST_SKIP() << session.Problem();

  ASSERT_TRUE(session.Start(
      SanitizedCommand({RANDREAD_BINARY, "-q", GetParam(), device.Argument()})));
  ASSERT_TRUE(session.WaitForLines(1, 20)) << session.TerminalText();
  session.Type("q");
  EXPECT_EQ(session.WaitForExit(20), ExitedWith(0)) << session.TerminalText();
  std::vector<std::string> lines;
  for (const test_support::ArrivedLine& line : session.Lines()) lines.push_back(line.text);
  ExpectRateLinesThenAverage(lines);
}

INSTANTIATE_TEST_SUITE_P(Depths, KeyedExitTest, ::testing::Values("1", "4", "16"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string("Depth") + param.param;
                         });

// A queue ended by --time with reads in flight, and one whose first write
// fails (standard output on /dev/full) with reads in flight.
TEST(ExitPaths, AQueuedRunEndsByTheTimeOrByAFailedWriteWithNothingOnStandardError) {
  test_support::ScratchLoopDevice device({8 * kMiB, 0, false, true});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();

  const test_support::CommandResult timed = test_support::RunCommand(
      SanitizedCommand({RANDREAD_BINARY, "-q", "16", "-t", "2", device.Argument()}), 60);
  EXPECT_TRUE(timed.finished);
  EXPECT_EQ(timed.exitCode, 0) << timed.output;
  std::vector<std::string> lines;
  std::string::size_type from = 0;
  for (std::string::size_type end; (end = timed.output.find('\n', from)) != std::string::npos;
       from = end + 1) {
    lines.push_back(timed.output.substr(from, end - from));
  }
  EXPECT_EQ(from, timed.output.size()) << "every line ends";
  ExpectRateLinesThenAverage(lines);

  const std::vector<std::string> program =
      SanitizedCommand({RANDREAD_BINARY, "-q", "4", "-t", "30", device.Argument()});
  // Standard error to the output collected, standard output to /dev/full.
  std::vector<std::string> full = {"sh", "-c", "exec \"$@\" 2>&1 >/dev/full", "sh"};
  full.insert(full.end(), program.begin(), program.end());
  const test_support::CommandResult refused = test_support::RunCommand(full, 60);
  EXPECT_TRUE(refused.finished);
  EXPECT_EQ(refused.exitCode, 255);
  EXPECT_EQ(refused.output, "printf() failed: 28\n");
}

struct FailingDevice {
  const char* name;
  std::int64_t size;
  std::int64_t imageCutTo;  // the image is cut after attaching; -1: left whole
  const char* depth;
  const char* output;
};

void PrintTo(const FailingDevice& failing, std::ostream* out) { *out << failing.name; }

class FailingDeviceTest : public ::testing::TestWithParam<FailingDevice> {};

TEST_P(FailingDeviceTest, EndsWithItsLineAndStatus255) {
  const FailingDevice& c = GetParam();
  test_support::ScratchLoopDevice device({c.size, 0, false, true});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  if (c.imageCutTo >= 0) {
    ASSERT_EQ(device.ResizeImage(c.imageCutTo), "");
  }

  const test_support::CommandResult run =
      test_support::RunCommand(SanitizedCommand({RANDREAD_BINARY, "-q", c.depth, device.Argument()}));

  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FailingDeviceTest,
    ::testing::Values(
        // Smaller than a block: the first offset is negative.
        FailingDevice{"Positioning", kMiB / 2, -1, "1", "SetFilePointerEx() failed: 22\n"},
        // The device still claims 8 MiB; the first block lies past the image's end.
        FailingDevice{"Reading", 8 * kMiB, kMiB, "1", "ReadFile() failed: 5\n"},
        // The same with reads in flight beside the one that fails.
        FailingDevice{"ReadingAtDepth4", 8 * kMiB, kMiB, "4", "ReadFile() failed: 5\n"}),
    [](const ::testing::TestParamInfo<FailingDevice>& param) { return param.param.name; });

TEST(ExitPaths, ANodeThatIsNoBlockDeviceEndsWithTheGeometryLine) {
  const test_support::CommandResult run =
      test_support::RunCommand(SanitizedCommand({RANDREAD_BINARY, "null:"}));
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, "GetDriveGeometryEx() failed: 15\n");
}

}  // namespace
