// The Linux body's own rules, seen from outside: which names reach which
// node, what is never opened, and which device a run from a directory finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/rate_lines.h"
#include "support/scratch.h"
#include "support/syscall_trace.h"
#include "support/terminal_session.h"

namespace {

using namespace test_support;

constexpr char kRandread[] = RANDREAD_BINARY;

// Keeps the trace's order and drops every other call. Failed opens stay in as well, since only the
// call's name is looked at.
std::vector<TracedCall> OpensOf(const std::vector<TracedCall>& calls) {
  std::vector<TracedCall> opens;
  for (const TracedCall& call : calls) {
    if (call.name == "open" || call.name == "openat" || call.name == "openat2") opens.push_back(call);
  }
  return opens;
}

struct RefusedName {
  const char* name;
  const char* argument;
  // One line without its line ending. The number at its end is the errno of the refusal, 15 for
  // ENOTBLK and 2 for ENOENT.
  const char* output;
  // The node the name maps to, which may only ever be looked at (O_PATH);
  // empty when no node under /dev may be touched at all.
  const char* node;
};

void PrintTo(const RefusedName& c, std::ostream* out) { *out << c.name; }

std::string NameOf(const ::testing::TestParamInfo<RefusedName>& refused) { return refused.param.name; }

class RefusedNameTest : public ::testing::TestWithParam<RefusedName> {
 protected:
  void SetUp() override {
    // A skip or a fatal failure in SetUp keeps the test body from running, so the body may rely on
    // strace and on the scratch directory.
    if (const std::string problem = StraceProblem(); !problem.empty()) GTEST_SKIP() << problem;
    ASSERT_EQ(traces_.Problem(), "");
  }

  ScratchDirectory traces_;
};

TEST_P(RefusedNameTest, FailsAtTheProbeWithoutOpeningTheNode) {
  const RefusedName& c = GetParam();
  const std::string trace = traces_.File("trace");
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");
  const termios before = session.TerminalSettings();

  ASSERT_TRUE(session.Start(TracedCommand(trace, "open,openat,openat2", {kRandread, c.argument})));
  // The program's -1 comes out as 255, because an exit status keeps only the low eight bits;
  // strace passes on the status of the program it traced.
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(255));
  EXPECT_EQ(session.TerminalText(), AsTerminalText({c.output}));

  for (const TracedCall& open : OpensOf(ReadTrace(trace))) {
    const std::string path = OpenedPath(open);
    // A descriptor from an O_PATH open cannot be read; reopening it through /proc/self/fd/ is how
    // one would get a readable one. The prefix is 14 characters long.
    EXPECT_NE(path.compare(0, 14, "/proc/self/fd/"), 0) << "nothing is reopened to read";
    // The exemption covers this row's own node alone. In the "Null" row an open of /dev/tty fails
    // the test, so the keyboard must stay unopened too; in the "Tty" row /dev/tty may be opened,
    // but only with O_PATH.
    if (*c.node != '\0' && path == c.node) {
      EXPECT_TRUE(HasFlag(OpenFlags(open), "O_PATH")) << OpenFlags(open);
    } else {
      EXPECT_NE(path.compare(0, 5, "/dev/"), 0) << path;
    }
  }
  EXPECT_EQ(DescribeTerminalChange(before, session.TerminalSettings()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(
        // Character devices: not block devices (ENOTBLK).
        RefusedName{"Null", "null:", "GetDriveGeometryEx() failed: 15", "/dev/null"},
        RefusedName{"Zero", "zero:", "GetDriveGeometryEx() failed: 15", "/dev/zero"},
        RefusedName{"Tty", "tty:", "GetDriveGeometryEx() failed: 15", "/dev/tty"},
        RefusedName{"Random", "random:", "GetDriveGeometryEx() failed: 15", "/dev/random"},
        // Names that would leave /dev do not exist (ENOENT).
        RefusedName{"Parent", "..:", "GetDriveGeometryEx() failed: 2", ""},
        RefusedName{"Self", ".:", "GetDriveGeometryEx() failed: 2", ""},
        RefusedName{"Missing", "no-such-device-here:", "GetDriveGeometryEx() failed: 2",
                    "/dev/no-such-device-here"}),
    NameOf);

TEST(CurrentDirectoryTest, DirectoryOnAMemoryFileSystemNamesNoDevice) {
  ScratchMount memory("tmpfs", "tmpfs");
  if (!memory.Problem().empty()) GTEST_SKIP() << memory.Problem();
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");

  SessionOptions there;
  there.workingDirectory = memory.Path();
  // With no argument the program takes its device from the working directory, and a tmpfs has no
  // block device behind it.
  ASSERT_TRUE(session.Start({kRandread}, there));
  EXPECT_EQ(session.WaitForExit(5.0), ExitedWith(255));
  EXPECT_EQ(session.TerminalText(), "GetDriveGeometryEx() failed: 2\r\n");
}

TEST(CurrentDirectoryTest, DeletedDirectoryCannotBeResolved) {
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const std::string gone = scratch.File("gone");
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");
  const termios before = session.TerminalSettings();

  // The shell enters the directory, removes it, and becomes the program.
  ASSERT_TRUE(session.Start({"sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\"", kRandread, gone}));
  // The shell's exec keeps the process, so this is the program's own status. As the steps are
  // joined by &&, a failed cd or rmdir would mean the program never starts.
  EXPECT_EQ(session.WaitForExit(5.0), ExitedWith(255));
  EXPECT_EQ(session.TerminalText(), "GetCurrentDirectory() failed: 2\r\n");
  EXPECT_EQ(DescribeTerminalChange(before, session.TerminalSettings()), "");
}

TEST(CurrentDirectoryTest, DirectoryOnALoopDeviceFileSystemMeasuresThatDevice) {
  if (const std::string problem = StraceProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device({64 * kMiB, 0, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  const CommandResult format = RunCommand({"mkfs.ext4", "-q", "-F", device.Node()});
  ASSERT_TRUE(format.finished && format.exitCode == 0) << format.output;
  // Locals are destroyed in reverse order: the session goes before the mount its program works in,
  // and the mount before the loop device under it. Keep the declarations in this order.
  ScratchMount mounted("ext4", device.Node());
  ASSERT_EQ(mounted.Problem(), "");
  ScratchDirectory traces;
  ASSERT_EQ(traces.Problem(), "");
  const std::string trace = traces.File("trace");
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");

  SessionOptions there;
  there.workingDirectory = mounted.Path();
  ASSERT_TRUE(session.Start(TracedCommand(trace, "open,openat,pread64", {kRandread}), there));
  ASSERT_TRUE(session.WaitForLines(1, 30.0)) << session.TerminalText();
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(20.0), ExitedWith(0));

  const std::vector<ArrivedLine>& lines = session.Lines();
  // At least one interval, the empty line and the average. With exactly three lines, index 0 is
  // the rate and index 1 the empty line.
  ASSERT_GE(lines.size(), 3u) << session.TerminalText();
  EXPECT_TRUE(IsRateLine(lines[0].text)) << lines[0].text;
  EXPECT_EQ(lines[lines.size() - 2].text, "");

  const std::vector<TracedCall> calls = ReadTrace(trace);
  int looks = 0, reads = 0;
  for (const TracedCall& call : calls) {
    // Only opens by the node's own name count as looks; one through another path, such as
    // /proc/self/fd/N, is passed over. The name is tested first because a pread64 has no path to
    // open.
    if (call.name != "pread64" && OpenedPath(call) == device.Node()) {
      EXPECT_TRUE(HasFlag(OpenFlags(call), "O_PATH")) << OpenFlags(call);
      ++looks;
    }
    // The trace shows a descriptor with its path in angle brackets. Matching both brackets keeps
    // /dev/loop1 from also matching /dev/loop10.
    if (call.name == "pread64" && call.arguments[0].find("<" + device.Node() + ">") != std::string::npos) {
      ++reads;
    }
  }
  EXPECT_EQ(looks, 3) << "the probe twice and the reading open, each on " << device.Node();
  EXPECT_GT(reads, 10);
}

}  // namespace
