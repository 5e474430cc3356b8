// The test support itself, on ordinary commands and a sample trace: the
// checks the device tests rest on must be able to fail.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "support/scratch.h"
#include "support/syscall_trace.h"
#include "support/terminal_session.h"

namespace {

using namespace test_support;

TEST(TerminalSessionTest, SeesChangedSettingsAndUnreadInput) {
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");
  const termios before = session.TerminalSettings();
  // Typed before the program starts. Neither sh -c nor stty reads its input, so both characters
  // are still waiting when the program has ended.
  session.Type("ab");
  ASSERT_TRUE(session.Start({"sh", "-c", "stty -icanon -echo"}));
  EXPECT_EQ(session.WaitForExit(5.0), ExitedWith(0));

  const std::string change = DescribeTerminalChange(before, session.TerminalSettings());
  // ICANON and ECHO are both bits of c_lflag, so that is the field the description of this change
  // must name.
  EXPECT_NE(change.find("c_lflag"), std::string::npos) << change;
  EXPECT_EQ(session.PendingInput(), "ab");
  EXPECT_EQ(session.PendingInput(), "");
}

TEST(TerminalSessionTest, TimesEachLineAndReportsHowTheProgramEnded) {
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");
  // $$ is the shell's own pid, so the shell dies of the signal after its second line instead of
  // exiting with a status.
  ASSERT_TRUE(session.Start({"sh", "-c", "echo one; sleep 0.5; echo two; kill -TERM $$"}));
  EXPECT_EQ(session.WaitForExit(5.0), KilledBy(SIGTERM));

  ASSERT_EQ(session.Lines().size(), 2u) << session.TerminalText();
  EXPECT_EQ(session.Lines()[0].text, "one");
  EXPECT_EQ(session.Lines()[1].text, "two");
  // A little under the 0.5 s slept, since a late stamp on the first line shortens the gap.
  EXPECT_GE(session.Lines()[1].seconds - session.Lines()[0].seconds, 0.4);
  EXPECT_EQ(session.TerminalText(), "one\r\ntwo\r\n");
}

TEST(TerminalSessionTest, GivesUpOnAProgramThatDoesNotEnd) {
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");
  ASSERT_TRUE(session.Start({"sleep", "30"}));
  EXPECT_FALSE(session.WaitForLines(1, 0.2));
  const ExitStatus status = session.WaitForExit(0.3);
  EXPECT_FALSE(status.finished) << Describe(status);
  // Far below the 30 s of the sleep, so both waits must have ended at their own limits.
  EXPECT_LT(session.SecondsSinceStart(), 5.0);
}

TEST(SyscallTraceTest, ReadsCallsWhateverTheWidthOfTheirPid) {
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const std::string trace = scratch.File("trace");
  std::ofstream(trace)
      << "4143  openat(AT_FDCWD</tmp>, \"/proc/self/fd/3\", O_RDONLY|O_DIRECT|O_CLOEXEC) = 4</dev/loop1>\n"
      << "17798 pread64(4</dev/loop1>, \"\"..., 1048576, 8192) = 1048576\n"
      << "17798 --- SIGINT {si_signo=SIGINT} ---\n"
      << "17798 openat(AT_FDCWD</tmp>, \"/no\", O_RDONLY) = -1 ENOENT (No such file or directory)\n";

  const std::vector<TracedCall> calls = ReadTrace(trace);
  // Four lines give three calls: the SIGINT line among them is not a call.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].pid, 4143);
  EXPECT_EQ(calls[0].name, "openat");
  EXPECT_EQ(OpenedPath(calls[0]), "/proc/self/fd/3");
  EXPECT_TRUE(HasFlag(OpenFlags(calls[0]), "O_DIRECT"));
  // "O_DIRECT" is the start of "O_DIRECTORY"; having the one must not count as having the other.
  EXPECT_FALSE(HasFlag(OpenFlags(calls[0]), "O_DIRECTORY"));
  EXPECT_EQ(calls[0].result, "4</dev/loop1>");
  EXPECT_EQ(calls[1].name, "pread64");
  EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"4</dev/loop1>", "\"\"...", "1048576", "8192"}));
  EXPECT_EQ(ResultValue(calls[1]), 1048576);
  // The number is taken from the front of "-1 ENOENT (...)", without the error's name and text.
  EXPECT_EQ(ResultValue(calls[2]), -1);
}

}  // namespace
