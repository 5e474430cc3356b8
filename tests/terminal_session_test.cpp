// The terminal session itself, on ordinary commands: the checks the device
// tests rest on must be able to fail.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/terminal_session.h"

namespace {

using namespace test_support;

TEST(TerminalSessionTest, SeesChangedSettingsAndUnreadInput) {
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");
  const termios before = session.TerminalSettings();
  // The input goes in before the command starts, and the command only changes settings, so it is
  // left unread.
  session.Type("ab");
  ASSERT_TRUE(session.Start({"sh", "-c", "stty -icanon -echo"}));
  EXPECT_EQ(session.WaitForExit(5.0), ExitedWith(0));

  const std::string change = DescribeTerminalChange(before, session.TerminalSettings());
  EXPECT_NE(change.find("c_lflag"), std::string::npos) << change;
  EXPECT_EQ(session.PendingInput(), "ab");
  // Reading the pending input consumes it: the first call returned both characters.
  EXPECT_EQ(session.PendingInput(), "");
}

TEST(TerminalSessionTest, TimesEachLineAndReportsHowTheProgramEnded) {
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");
  ASSERT_TRUE(session.Start({"sh", "-c", "echo one; sleep 0.5; echo two; kill -TERM $$"}));
  EXPECT_EQ(session.WaitForExit(5.0), KilledBy(SIGTERM));

  ASSERT_EQ(session.Lines().size(), 2u) << session.TerminalText();
  EXPECT_EQ(session.Lines()[0].text, "one");
  EXPECT_EQ(session.Lines()[1].text, "two");
  EXPECT_GE(session.Lines()[1].seconds - session.Lines()[0].seconds, 0.4);
  // Output processing in the terminal makes "\r\n" of the "\n" that echo writes; the text keeps
  // it, the lines do not.
  EXPECT_EQ(session.TerminalText(), "one\r\ntwo\r\n");
}

TEST(TerminalSessionTest, GivesUpOnAProgramThatDoesNotEnd) {
  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");
  ASSERT_TRUE(session.Start({"sleep", "30"}));
  // sleep writes no line, so this wait runs out after 0.2 s and leaves the program running for the
  // wait below.
  EXPECT_FALSE(session.WaitForLines(1, 0.2));
  const ExitStatus status = session.WaitForExit(0.3);
  EXPECT_FALSE(status.finished) << Describe(status);
  // Well under 30 s: the session gave up and did not sit the program out.
  EXPECT_LT(session.SecondsSinceStart(), 5.0);
}

}  // namespace
