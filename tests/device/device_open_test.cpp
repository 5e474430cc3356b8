// Opening a device where /proc is not mounted (a minimal chroot or
// container): the looked-at node cannot be reopened through /proc/self/fd,
// so the node itself is opened and must prove to be the device looked at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/system_calls.h"
#include "platform/platform.h"
#include "support/device_reads.h"
#include "support/loop_device_at_terminal.h"
#include "support/rate_lines.h"
#include "support/scratch.h"
#include "support/terminal_session.h"

namespace {

using namespace test_support;

constexpr char kRandread[] = RANDREAD_BINARY;

// --- The real body on a scripted system-call table -------------------------

constexpr int kLookFd = 40;  // the O_PATH look
constexpr int kProcFd = 41;  // the reopen through /proc/self/fd
constexpr int kNodeFd = 42;  // the node opened itself

struct OpenCall {
  std::string path;
  int flags;
};

// What the scripted calls answer, and what they were asked.
struct Script {
  struct stat looked {};
  struct stat opened {};
  int procError = 0;  // errno of the reopen through /proc/self/fd; 0: it works
  std::vector<OpenCall> opens;
  std::vector<int> closed;
};

// The table holds plain function pointers, so the scripted calls find their
// script here; set only while a test runs.
Script* script = nullptr;

int ScriptedOpen(const char* path, int flags) {
  script->opens.push_back({path, flags});
  if ((flags & O_PATH) != 0) return kLookFd;
  if (std::strncmp(path, "/proc/self/fd/", 14) == 0) {
    if (script->procError == 0) return kProcFd;
    errno = script->procError;
    return -1;
  }
  return kNodeFd;
}

int ScriptedFstat(int fd, struct stat* status) {
  *status = fd == kLookFd ? script->looked : script->opened;
  return 0;
}

int ScriptedClose(int fd) {
  script->closed.push_back(fd);
  return 0;
}

struct stat BlockDevice(unsigned major, unsigned minor, ino_t inode) {
  struct stat status {};
  status.st_mode = S_IFBLK | 0660;
  status.st_rdev = makedev(major, minor);
  status.st_dev = makedev(0, 5);
  status.st_ino = inode;
  return status;
}

struct SwappedNode {
  const char* name;
  int procError;            // how the reopen through /proc/self/fd fails
  struct stat opened;       // what the node's own open turns out to be
  DWORD access;
  DWORD expectedError;      // 0: the open succeeds
  int expectedHandleFd;     // the fd the handle reads; -1 when it fails
};

void PrintTo(const SwappedNode& c, std::ostream* out) { *out << c.name; }

std::string NameOf(const ::testing::TestParamInfo<SwappedNode>& c) { return c.param.name; }

struct stat CharacterDevice() {
  struct stat status = BlockDevice(7, 3, 1234);
  status.st_mode = S_IFCHR | 0660;
  return status;
}

class SwappedNodeTest : public ::testing::TestWithParam<SwappedNode> {
 protected:
  void SetUp() override {
    saved_ = platform::systemCalls;
    script = &script_;
    platform::systemCalls.open = ScriptedOpen;
    platform::systemCalls.fstat = ScriptedFstat;
    platform::systemCalls.close = ScriptedClose;
  }
  void TearDown() override {
    platform::systemCalls = saved_;
    script = nullptr;
  }

  platform::SystemCalls saved_{};
  Script script_;
};

TEST_P(SwappedNodeTest, OpensOnlyTheBlockDeviceThatWasLookedAt) {
  const SwappedNode& c = GetParam();
  script_.looked = BlockDevice(7, 3, 1234);
  script_.opened = c.opened;
  script_.procError = c.procError;
  platform::Operations& real = platform::RealOperations();

  HANDLE handle = real.CreateFileA("\\\\.\\loop3:", c.access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);

  ASSERT_FALSE(script_.opens.empty());
  EXPECT_EQ(script_.opens[0].path, "/dev/loop3");
  EXPECT_NE(script_.opens[0].flags & O_PATH, 0);
  // Every open is read-only, and only the reading one bypasses the cache.
  for (const OpenCall& open : script_.opens) {
    EXPECT_EQ(open.flags & O_ACCMODE, O_RDONLY) << open.path;
    EXPECT_NE(open.flags & O_CLOEXEC, 0) << open.path;
    if ((open.flags & O_PATH) == 0) {
      EXPECT_EQ((open.flags & O_DIRECT) != 0, (c.access & GENERIC_READ) != 0) << open.path;
    }
  }
  const bool nodeOpened = script_.opens.size() == 3;
  if (c.procError == ENOENT) {
    // Only where /proc/self/fd is missing is the node itself opened: without
    // blocking and without taking a controlling terminal.
    ASSERT_TRUE(nodeOpened);
    EXPECT_EQ(script_.opens[2].path, "/dev/loop3");
    EXPECT_NE(script_.opens[2].flags & O_NONBLOCK, 0);
    EXPECT_NE(script_.opens[2].flags & O_NOCTTY, 0);
  } else {
    EXPECT_LE(script_.opens.size(), 2u);
  }

  if (c.expectedError != 0) {
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(real.GetLastError(), c.expectedError);
    // Everything that was opened is closed again: the look, and the node.
    std::vector<int> expectedClosed = {kLookFd};
    if (nodeOpened) expectedClosed = {kNodeFd, kLookFd};
    EXPECT_EQ(script_.closed, expectedClosed);
    return;
  }
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(script_.closed, std::vector<int>{kLookFd});
  EXPECT_TRUE(real.CloseHandle(handle));
  EXPECT_EQ(script_.closed, (std::vector<int>{kLookFd, c.expectedHandleFd}));
}

struct stat OtherInode() { return BlockDevice(7, 3, 999); }
struct stat OtherFileSystem() {
  struct stat status = BlockDevice(7, 3, 1234);
  status.st_dev = makedev(0, 6);
  return status;
}

INSTANTIATE_TEST_SUITE_P(
    WithoutProc, SwappedNodeTest,
    ::testing::Values(
        SwappedNode{"SameDevice_Reading", ENOENT, BlockDevice(7, 3, 1234), GENERIC_READ, 0, kNodeFd},
        SwappedNode{"SameDevice_Probe", ENOENT, BlockDevice(7, 3, 1234), 0, 0, kNodeFd},
        SwappedNode{"OtherDeviceNumber", ENOENT, BlockDevice(7, 4, 1234), GENERIC_READ, 15, -1},
        SwappedNode{"CharacterDeviceOfTheSameNumber", ENOENT, CharacterDevice(), 0, 15, -1},
        SwappedNode{"OtherNodeOfTheSameDevice", ENOENT, OtherInode(), GENERIC_READ, 15, -1},
        SwappedNode{"NodeOnAnotherFileSystem", ENOENT, OtherFileSystem(), 0, 15, -1},
        // With /proc there, the node itself is never opened, and a refused
        // reopen is reported as it is.
        SwappedNode{"ProcReopens", 0, CharacterDevice(), GENERIC_READ, 0, kProcFd},
        SwappedNode{"ProcRefuses", EACCES, BlockDevice(7, 3, 1234), GENERIC_READ, 13, -1}),
    NameOf);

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
