// A run that meets a failing device, a device that changes size, or a
// signal: the right line (or none), the right status, and a terminal left as
// it was found.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/loop_device_at_terminal.h"
#include "support/rate_lines.h"
#include "support/scratch.h"
#include "support/terminal_session.h"
#include "support/text_lines.h"

namespace {

using namespace test_support;

constexpr char kRandread[] = RANDREAD_BINARY;

void ExpectModeOfARun(const termios& during) {
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "the run must have set its own mode";
}

// The one-letter state in /proc/PID/stat ('T' for stopped).
char ProcessState(pid_t pid) {
  const std::string text = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const std::string::size_type close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

class DeviceFaultTest : public LoopDeviceAtTerminal {};

TEST_F(DeviceFaultTest, ImageCutShortDuringARunEndsItWithTheReadFailure) {
  // With direct I/O the loop device passes the image's end through as an I/O
  // error; through the page cache some kernels fill the missing part with
  // zeros instead.
  if (!Attach({64 * kMiB, 512, true, false})) return;
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start({kRandread, Device().Argument()}));
  ASSERT_TRUE(session.WaitForLines(1, 20.0)) << session.TerminalText();
  ExpectModeOfARun(session.TerminalSettings());
  ASSERT_EQ(Device().ResizeImage(kMiB), "");  // the device is not told
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(255));

  // The lines already printed stay; then the failure, and no final line.
  std::vector<std::string> lines = TextsOf(session.Lines());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "ReadFile() failed: 5");
  lines.pop_back();
  for (const std::string& line : lines) EXPECT_TRUE(IsRateLine(line)) << line;
  EXPECT_EQ(session.TerminalText(), AsTerminalText(TextsOf(session.Lines())));
}

struct CapacityChange {
  const char* name;
  std::int64_t newSize;
};

void PrintTo(const CapacityChange& c, std::ostream* out) { *out << c.name; }

std::string NameOf(const ::testing::TestParamInfo<CapacityChange>& change) { return change.param.name; }

class CapacityChangeTest : public LoopDeviceAtTerminal,
                           public ::testing::WithParamInterface<CapacityChange> {};

// The program learns the device's size once, before it measures. A device
// that grows (`losetup -c` after the image grew) is simply read in its old
// range. One that shrinks answers reads past its new end with no data (the
// block device ends there: a read at or past the end returns 0 bytes, one
// across it the part before), which is a short read, a success: the run goes
// on, counting only the data that came back, until the key.
TEST_P(CapacityChangeTest, RunGoesOnUntilTheKey) {
  const CapacityChange& c = GetParam();
  if (!Attach({64 * kMiB, 512, false, false})) return;
  const ScratchLoopDevice& device = Device();
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start({kRandread, device.Argument()}));
  ASSERT_TRUE(session.WaitForLines(1, 20.0)) << session.TerminalText();
  // Held still while the image and the device change, so that no read falls
  // between the image's cut and the device's notice of it (that read fails,
  // as the test above shows).
  ASSERT_TRUE(session.Signal(SIGSTOP));
  for (int i = 0; i < 1000 && ProcessState(session.Pid()) != 'T'; ++i) {
    session.WaitUntil(session.SecondsSinceStart() + 0.01);
  }
  ASSERT_EQ(ProcessState(session.Pid()), 'T');
  ASSERT_EQ(device.ResizeImage(c.newSize), "");
  ASSERT_EQ(device.ReloadCapacity(), "");
  ASSERT_TRUE(session.Signal(SIGCONT));
  const std::size_t linesBefore = session.Lines().size();
  std::int64_t size = 0;
  unsigned physical = 0;
  ASSERT_TRUE(device.QuerySize(&size, &physical));
  EXPECT_EQ(size, c.newSize);

  ASSERT_TRUE(session.WaitForLines(linesBefore + 2, 20.0))
      << "two more intervals: " << session.TerminalText();
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0)) << session.TerminalText();

  ASSERT_GE(session.Lines().size(), linesBefore + 4)
      << "two more intervals, the empty line and the average";
  ExpectIntervalsThenAverage(TextsOf(session.Lines()), linesBefore + 2);
}

INSTANTIATE_TEST_SUITE_P(LoopDevices, CapacityChangeTest,
                         ::testing::Values(CapacityChange{"Grown", 256 * kMiB},
                                           CapacityChange{"Shrunk", 16 * kMiB}),
                         NameOf);

struct Ending {
  const char* name;
  int signal;
  const char* typed;  // typed on the terminal instead of sent, when not empty
};

void PrintTo(const Ending& c, std::ostream* out) { *out << c.name; }

std::string EndingName(const ::testing::TestParamInfo<Ending>& ending) { return ending.param.name; }

class EndingSignalTest : public LoopDeviceAtTerminal, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingSignalTest, EndsTheRunAtOnceWithNoFinalLineAndTheTerminalRestored) {
  const Ending& c = GetParam();
  if (!Attach({64 * kMiB, 512, false, false})) return;
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start({kRandread, Device().Argument()}));
  ASSERT_TRUE(session.WaitForLines(1, 20.0)) << session.TerminalText();
  ExpectModeOfARun(session.TerminalSettings());
  // Sent as soon as a line is seen, a second before the next can end.
  const std::size_t linesAtSignal = session.Lines().size();
  if (*c.typed != '\0') {
    session.Type(c.typed);
  } else {
    ASSERT_TRUE(session.Signal(c.signal));
  }
  // Killed by the signal itself: no summary, and no interval waited for.
  EXPECT_EQ(session.WaitForExit(10.0), KilledBy(c.signal));
  EXPECT_EQ(session.Lines().size(), linesAtSignal) << session.TerminalText();

  for (const ArrivedLine& line : session.Lines()) EXPECT_TRUE(IsRateLine(line.text)) << line.text;
  EXPECT_EQ(session.TerminalText(), AsTerminalText(TextsOf(session.Lines())));
  EXPECT_EQ(session.PendingInput(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignalTest,
                         // SIGINT and SIGTERM end the run as a key does
                         // instead (console_signal_test.cpp).
                         ::testing::Values(Ending{"Hangup", SIGHUP, ""},
                                           Ending{"Quit", SIGQUIT, ""},
                                           Ending{"CtrlBackslash", SIGQUIT, "\x1c"}),
                         EndingName);

class ClosedPipeTest : public LoopDeviceAtTerminal {};

TEST_F(ClosedPipeTest, PipeClosedByItsReaderEndsTheRunBySigpipe) {
  if (!Attach({64 * kMiB, 512, false, false})) return;
  TerminalSession& session = Session();

  SessionOptions intoHead;  // randread loopN: | head -n 1
  intoHead.output = OutputTo::Pipe;
  intoHead.outputFilter = {"head", "-n", "1"};
  ASSERT_TRUE(session.Start({kRandread, Device().Argument()}, intoHead));
  ASSERT_TRUE(session.WaitForLines(1, 20.0));
  ExpectModeOfARun(session.TerminalSettings());
  // The next line finds no reader.
  EXPECT_EQ(session.WaitForExit(10.0), KilledBy(SIGPIPE));

  ASSERT_EQ(session.Lines().size(), 1u) << session.Text();
  EXPECT_TRUE(IsRateLine(session.Lines()[0].text)) << session.Text();
  EXPECT_EQ(session.TerminalText(), "");
}

}  // namespace
