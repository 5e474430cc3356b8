// Opening a device where /proc is not mounted (a minimal chroot or
// container): the looked-at node cannot be reopened through /proc/self/fd,
// so the node itself is opened and must prove to be the device looked at.
// The whole program, here; the body's opens on a scripted system-call table
// are the volumes test's (SwappedNodeOpenTest).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/device_reads.h"
#include "support/loop_device_at_terminal.h"
#include "support/rate_lines.h"
#include "support/scratch.h"
#include "support/terminal_session.h"

namespace {

using namespace test_support;

constexpr char kRandread[] = RANDREAD_BINARY;

// --- The real program in a mount namespace whose /proc is empty -------------

// Runs a command in a mount namespace of its own with an empty tmpfs over
// /proc; exit status 99 says /proc was still there. Only /proc is made
// private (so the tmpfs reaches no other namespace): making / private, as
// unshare does by default, fails in a chroot, whose root is no mount point.
std::vector<std::string> WithoutProc(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {
      "unshare", "-m", "--propagation", "unchanged", "sh", "-c",
      "{ mount --make-private /proc && mount -t tmpfs none /proc && [ ! -e /proc/self ]; } ||"
      " exit 99; exec \"$0\" \"$@\""};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

std::string UnshareProblem() {
  if (std::string problem = RootProblem(); !problem.empty()) return problem;
  const CommandResult probe = RunCommand(WithoutProc({"true"}));
  if (!probe.finished || probe.exitCode != 0) {
    return "cannot hide /proc in a mount namespace (unshare -m): " + probe.output;
  }
  return std::string();
}

class WithoutProcTest : public LoopDeviceAtTerminal {};

TEST_F(WithoutProcTest, LoopDeviceIsMeasured) {
  if (!Attach({64 * kMiB, 512, false, false})) return;
  if (const std::string problem = UnshareProblem(); !problem.empty()) GTEST_SKIP() << problem;
  const ScratchLoopDevice& device = Device();
  TerminalSession& session = Session();
  const std::int64_t readBefore = BytesReadFrom(device.Name());

  ASSERT_TRUE(session.Start(WithoutProc({kRandread, device.Argument()})));
  ASSERT_TRUE(session.WaitForLines(1, 5.0)) << session.TerminalText();
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(5.0), ExitedWith(0)) << session.TerminalText();

  const std::vector<std::string> lines = TextsOf(session.Lines());
  ASSERT_NO_FATAL_FAILURE(ExpectIntervalsThenAverage(lines, 1));
  EXPECT_EQ(session.TerminalText(), AsTerminalText(lines));
  // At least the first interval's blocks came from this device.
  EXPECT_GE(BytesReadFrom(device.Name()) - readBefore, 4 * kMiB);
}

struct RefusedWithoutProc {
  const char* name;
  const char* argument;
  const char* output;
};

void PrintTo(const RefusedWithoutProc& c, std::ostream* out) { *out << c.name; }

// No loop device: only the terminal of the fixture.
class RefusedWithoutProcTest : public LoopDeviceAtTerminal,
                               public ::testing::WithParamInterface<RefusedWithoutProc> {};

TEST_P(RefusedWithoutProcTest, FailsAsWithProc) {
  const RefusedWithoutProc& c = GetParam();
  if (const std::string problem = UnshareProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ASSERT_TRUE(OpenTerminal());
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start(WithoutProc({kRandread, c.argument})));
  EXPECT_EQ(session.WaitForExit(5.0), ExitedWith(255));
  EXPECT_EQ(session.TerminalText(), AsTerminalText({c.output}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedWithoutProcTest,
    ::testing::Values(
        RefusedWithoutProc{"CharacterDevice", "null:", "GetDriveGeometryEx() failed: 15"},
        RefusedWithoutProc{"Terminal", "tty:", "GetDriveGeometryEx() failed: 15"},
        RefusedWithoutProc{"Missing", "no-such-device-here:", "GetDriveGeometryEx() failed: 2"}),
    [](const ::testing::TestParamInfo<RefusedWithoutProc>& c) { return std::string(c.param.name); });

}  // namespace
