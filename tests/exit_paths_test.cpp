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

TEST(ExitPaths, AKeyEndsTheRunWithTheAverageAndStatus0) {
  test_support::ScratchLoopDevice device({8 * kMiB, 0, false, true});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  test_support::TerminalSession session;
  if (!session.Problem().empty()) GTEST_SKIP() << session.Problem();

  ASSERT_TRUE(session.Start(SanitizedCommand({RANDREAD_BINARY, device.Argument()})));
  ASSERT_TRUE(session.WaitForLines(1, 20)) << session.TerminalText();
  session.Type("q");
  EXPECT_EQ(session.WaitForExit(20), ExitedWith(0)) << session.TerminalText();

  // Interval lines, then an empty line and the average; standard error
  // shares the terminal, so a report would show among them.
  const std::regex rate(R"(\d+\.\d{6} MB/s)");
  const auto& lines = session.Lines();
  ASSERT_GE(lines.size(), 3u) << session.TerminalText();
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i].text, rate)) << lines[i].text;
  }
  EXPECT_EQ(lines[lines.size() - 2].text, "");
  EXPECT_TRUE(std::regex_match(lines.back().text, rate)) << lines.back().text;
}

struct FailingDevice {
  const char* name;
  std::int64_t size;
  std::int64_t imageCutTo;  // the image is cut after attaching; -1: left whole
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
      test_support::RunCommand(SanitizedCommand({RANDREAD_BINARY, device.Argument()}));

  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FailingDeviceTest,
    ::testing::Values(
        // Smaller than a block: the first offset is negative.
        FailingDevice{"Positioning", kMiB / 2, -1, "SetFilePointerEx() failed: 22\n"},
        // The device still claims 8 MiB; the first block lies past the image's end.
        FailingDevice{"Reading", 8 * kMiB, kMiB, "ReadFile() failed: 5\n"}),
    [](const ::testing::TestParamInfo<FailingDevice>& param) { return param.param.name; });

TEST(ExitPaths, ANodeThatIsNoBlockDeviceEndsWithTheGeometryLine) {
  const test_support::CommandResult run =
      test_support::RunCommand(SanitizedCommand({RANDREAD_BINARY, "null:"}));
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, "GetDriveGeometryEx() failed: 15\n");
}

}  // namespace
