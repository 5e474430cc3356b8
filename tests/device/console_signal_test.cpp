// The real program's signals and terminal through a pseudo-terminal (and
// with none): SIGINT and SIGTERM end the run as a key does; every other
// signal that ends the process restores the terminal first; Ctrl+Z restores
// it and stops, and the stop is not measured; a background job leaves the
// terminal alone; flow-control keys are keys; a blocked SIGIO does not make
// the run deaf; a SIGCONT with no stop before it costs no interval.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/child_process.h"
#include "support/json_lines.h"
#include "support/loop_device_at_terminal.h"
#include "support/rate_lines.h"
#include "support/scratch.h"
#include "support/terminal_session.h"
#include "support/text_lines.h"

namespace {

using namespace test_support;

constexpr char kRandread[] = RANDREAD_BINARY;
constexpr char kLauncher[] = LAUNCHER_BINARY;

bool InModeOfARun(const termios& settings) {
  return (settings.c_lflag & (ICANON | ECHO)) == 0 && (settings.c_iflag & IXON) == 0 &&
         (settings.c_lflag & ISIG) != 0;
}

// Reads the session's output until `condition` holds or the time is out.
bool WaitFor(TerminalSession* session, double timeoutSeconds,
             const std::function<bool()>& condition) {
  const double deadline = session->SecondsSinceStart() + timeoutSeconds;
  while (!condition()) {
    if (session->SecondsSinceStart() >= deadline) return false;
    session->WaitUntil(session->SecondsSinceStart() + 0.02);
  }
  return true;
}

// The one-letter state in /proc/PID/stat ('T' for stopped).
char ProcessState(pid_t pid) {
  const std::string text = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  const std::string::size_type close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

pid_t ReadPid(TerminalSession* session, const std::string& path) {
  int pid = -1;
  WaitFor(session, 20.0, [&] {
    std::ifstream file(path);
    return static_cast<bool>(file >> pid);
  });
  return pid;
}

// --- SIGINT and SIGTERM at the terminal --------------------------------

struct EndRequest {
  const char* name;
  int signal;
  const char* typed;  // typed on the terminal instead of sent, when not empty
};

void PrintTo(const EndRequest& c, std::ostream* out) { *out << c.name; }

std::string EndRequestName(const ::testing::TestParamInfo<EndRequest>& c) { return c.param.name; }

class EndRequestTest : public LoopDeviceAtTerminal,
                       public ::testing::WithParamInterface<EndRequest> {};

// That the end is seen within a block, not at the interval's end, is the
// loop's to show on the stand-in platform (json_output_test.cpp, Ending),
// where times are exact.
TEST_P(EndRequestTest, EndsTheRunAsAKeyDoes) {
  const EndRequest& c = GetParam();
  if (!Attach({64 * kMiB, 512, false, false})) return;
  const ScratchLoopDevice& device = Device();
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start({kRandread, device.Argument()}));
  ASSERT_TRUE(session.WaitForLines(2, 20.0)) << session.TerminalText();
  EXPECT_TRUE(InModeOfARun(session.TerminalSettings()));
  if (*c.typed != '\0') {
    session.Type(c.typed);
  } else {
    ASSERT_TRUE(session.Signal(c.signal));
  }
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0)) << session.TerminalText();

  const std::vector<ArrivedLine>& lines = session.Lines();
  ExpectIntervalsThenAverage(TextsOf(lines), 2);
  // Whole lines only: nothing cut off, nothing else on the terminal.
  EXPECT_EQ(session.TerminalText(), AsTerminalText(TextsOf(lines)));
  EXPECT_EQ(session.PendingInput(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndRequestTest,
                         ::testing::Values(EndRequest{"Interrupt", SIGINT, ""},
                                           EndRequest{"Terminate", SIGTERM, ""},
                                           EndRequest{"CtrlC", SIGINT, "\x03"}),
                         EndRequestName);

TEST_F(EndRequestTest, InterruptIgnoredByTheParentStaysIgnored) {
  if (!Attach({64 * kMiB, 512, false, false})) return;
  const ScratchLoopDevice& device = Device();
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start(
      {kLauncher, "--ignore", std::to_string(SIGINT), "--", kRandread, device.Argument()}));
  ASSERT_TRUE(session.WaitForLines(1, 20.0)) << session.TerminalText();
  ASSERT_TRUE(session.Signal(SIGINT));
  session.Type("\x03");
  ASSERT_TRUE(session.WaitForLines(3, 20.0)) << session.TerminalText();
  for (const ArrivedLine& line : session.Lines()) {
    EXPECT_TRUE(IsRateLine(line.text)) << "the run goes on: " << line.text;
  }
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0));
  ExpectIntervalsThenAverage(TextsOf(session.Lines()), 3);
}

// --- SIGINT and SIGTERM with no terminal at all ------------------------

struct Detached {
  const char* name;
  int signal;
  bool pipedInput;  // standard input a pipe holding a line; else /dev/null
};

void PrintTo(const Detached& c, std::ostream* out) { *out << c.name; }

std::string DetachedName(const ::testing::TestParamInfo<Detached>& c) { return c.param.name; }

class DetachedRunTest : public ::testing::TestWithParam<Detached> {};

// Run in a session of its own with no controlling terminal, as from cron or
// a service manager.
TEST_P(DetachedRunTest, SignalEndsTheRunAsAKeyDoesAndStandardInputIsNeverRead) {
  const Detached& c = GetParam();
  ScratchLoopDevice device({64 * kMiB, 512, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const std::string typed = "x\n";
  if (c.pipedInput) {
    ASSERT_EQ(::write(input[1], typed.data(), typed.size()), 2);
  }

  ChildOptions options;
  options.input = c.pipedInput ? input[0] : -1;  // -1: /dev/null
  options.defaultSignals = true;
  // setsid(1) gives it a session of its own; the child is no group leader,
  // so setsid runs the program in place, under the same pid.
  const SignalledRun run =
      SignalAfterLines({"setsid", kRandread, device.Argument()}, options, 2, c.signal, 30);
  ASSERT_TRUE(run.signalled) << run.output;
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "status " << run.status << ", output:\n" << run.output;

  ExpectIntervalsThenAverage(SplitLines(run.output), 2);
  EXPECT_TRUE(!run.output.empty() && run.output.back() == '\n') << "every line ends";

  // What was waiting on standard input is still there.
  ::fcntl(input[0], F_SETFL, O_NONBLOCK);
  char left[16] = {};
  const ssize_t unread = ::read(input[0], left, sizeof left);
  EXPECT_EQ(std::string(left, static_cast<std::size_t>(std::max<ssize_t>(unread, 0))),
            c.pipedInput ? typed : "");
  ::close(input[0]);
  ::close(input[1]);
}

INSTANTIATE_TEST_SUITE_P(NoTerminal, DetachedRunTest,
                         ::testing::Values(Detached{"InterruptInputFromDevNull", SIGINT, false},
                                           Detached{"TerminateInputFromAPipe", SIGTERM, true},
                                           Detached{"InterruptInputFromAPipe", SIGINT, true}),
                         DetachedName);

// --- Signals that end the process --------------------------------------

struct Fatal {
  const char* name;
  int signal;
};

void PrintTo(const Fatal& c, std::ostream* out) { *out << c.name; }

std::string FatalName(const ::testing::TestParamInfo<Fatal>& c) { return c.param.name; }

class FatalSignalTest : public LoopDeviceAtTerminal, public ::testing::WithParamInterface<Fatal> {};

TEST_P(FatalSignalTest, RestoresTheTerminalThenEndsTheProcessByTheSignal) {
  const Fatal& c = GetParam();
  if (!Attach({64 * kMiB, 512, false, false})) return;
  const ScratchLoopDevice& device = Device();
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start({kRandread, device.Argument()}));
  ASSERT_TRUE(session.WaitForLines(1, 20.0)) << session.TerminalText();
  EXPECT_TRUE(InModeOfARun(session.TerminalSettings()));
  ASSERT_TRUE(session.Signal(c.signal));
  EXPECT_EQ(session.WaitForExit(10.0), KilledBy(c.signal));

  for (const ArrivedLine& line : session.Lines()) EXPECT_TRUE(IsRateLine(line.text)) << line.text;
  EXPECT_EQ(session.TerminalText(), AsTerminalText(TextsOf(session.Lines())));
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignalTest,
                         ::testing::Values(Fatal{"User1", SIGUSR1}, Fatal{"User2", SIGUSR2},
                                           Fatal{"Alarm", SIGALRM},
                                           Fatal{"VirtualAlarm", SIGVTALRM},
                                           Fatal{"Profiling", SIGPROF},
                                           Fatal{"CpuLimit", SIGXCPU},
                                           Fatal{"FileSizeLimit", SIGXFSZ},
                                           Fatal{"Pipe", SIGPIPE}, Fatal{"Abort", SIGABRT},
                                           Fatal{"RealTime", SIGRTMIN + 1}),
                         FatalName);

// --- Ctrl+Z and fg ------------------------------------------------------

class StopTest : public LoopDeviceAtTerminal {};

// With --json every interval says when it ended and how long it lasted, by
// the program's own clock: the stop shows as a break between one interval's
// end and the next one's start, and in no interval's length.
TEST_F(StopTest, CtrlZRestoresTheTerminalWhileStoppedAndTheStopIsNotMeasured) {
  if (!Attach({64 * kMiB, 512, false, false})) return;
  const ScratchLoopDevice& device = Device();
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  TerminalSession& session = Session();
  // Also for the check while the program is stopped.
  const termios before = session.TerminalSettings();

  // A job of a shell, so that its process group is not orphaned and the
  // kernel stops it.
  const std::string pidFile = scratch.File("pid");
  ASSERT_TRUE(session.Start({kLauncher, "--job", "foreground", "--pid-file", pidFile, "--",
                             kRandread, "--json", device.Argument()}));
  const pid_t pid = ReadPid(&session, pidFile);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(session.WaitForLines(3, 20.0)) << session.TerminalText();  // start, 2 intervals
  EXPECT_TRUE(InModeOfARun(session.TerminalSettings()));

  constexpr double kStopSeconds = 4.0;
  session.Type("\x1a");
  ASSERT_TRUE(WaitFor(&session, 10.0, [&] { return ProcessState(pid) == 'T'; }));
  EXPECT_EQ(DescribeTerminalChange(before, session.TerminalSettings()), "")
      << "the terminal must be as it was while the program is stopped";
  const std::size_t linesAtStop = session.Lines().size();
  session.WaitUntil(session.SecondsSinceStart() + kStopSeconds);
  EXPECT_EQ(session.Lines().size(), linesAtStop);

  ASSERT_TRUE(session.Signal(SIGUSR1));  // fg
  EXPECT_TRUE(WaitFor(&session, 10.0, [&] { return InModeOfARun(session.TerminalSettings()); }))
      << DescribeTerminalChange(before, session.TerminalSettings());
  ASSERT_TRUE(session.WaitForLines(linesAtStop + 2, 20.0)) << session.TerminalText();
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0)) << session.TerminalText();

  std::vector<double> breaks;
  double lastEnd = 0;
  std::size_t intervals = 0;
  for (const ArrivedLine& line : session.Lines()) {
    const nlohmann::json object = nlohmann::json::parse(line.text, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << line.text;
    if (object.value("event", "") != "interval") continue;
    ++intervals;
    const double end = object.at("elapsed_s").get<double>();
    const double seconds = object.at("seconds").get<double>();
    // One that held the stop would last longer than the stop.
    EXPECT_LT(seconds, kStopSeconds - 0.75) << "no interval holds the stop: " << line.text;
    // Only printing lies between two intervals otherwise.
    if (end - seconds - lastEnd > 0.5) breaks.push_back(end - seconds - lastEnd);
    lastEnd = end;
  }
  EXPECT_GE(intervals, linesAtStop + 1) << session.TerminalText();
  ASSERT_EQ(breaks.size(), 1u) << session.TerminalText();
  EXPECT_GE(breaks[0], kStopSeconds - 0.1) << session.TerminalText();
  EXPECT_EQ(nlohmann::json::parse(session.Lines().back().text).value("ended_by", ""), "key");
  EXPECT_EQ(session.PendingInput(), "");
}

// A process group with no shell above it in the session is never stopped by
// Ctrl+Z; the run goes on in its own mode and still takes keys.
TEST_F(StopTest, CtrlZInAnOrphanedProcessGroupLeavesTheRunGoingInItsMode) {
  if (!Attach({64 * kMiB, 512, false, false})) return;
  const ScratchLoopDevice& device = Device();
  TerminalSession& session = Session();
  const termios before = session.TerminalSettings();

  ASSERT_TRUE(session.Start({kRandread, device.Argument()}));
  ASSERT_TRUE(session.WaitForLines(1, 20.0)) << session.TerminalText();
  session.Type("\x1a");
  ASSERT_TRUE(session.WaitForLines(3, 20.0)) << session.TerminalText();
  EXPECT_TRUE(InModeOfARun(session.TerminalSettings()))
      << DescribeTerminalChange(before, session.TerminalSettings());
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0));
  ExpectIntervalsThenAverage(TextsOf(session.Lines()), 3);
}

// --- SIGCONT with and without a stop before it ---------------------------

struct Continue {
  const char* name;
  // SIGSTOP: sent once, `stopSeconds` before one SIGCONT. Otherwise a stream
  // for 2 s: every twentieth of a second `before` (when not 0), then a
  // SIGCONT, so that a run that took each for a stop would drop every
  // interval in those 2 s.
  int before;
  double stopSeconds;
  bool stops;  // whether the process really stops
};

void PrintTo(const Continue& c, std::ostream* out) { *out << c.name; }

std::string ContinueName(const ::testing::TestParamInfo<Continue>& c) { return c.param.name; }

class ContinueTest : public ::testing::TestWithParam<Continue> {};

// With --json every interval says when it ended and how long it lasted, by
// the program's own clock, so a dropped one shows as a break between one
// interval's end and the next one's start.
TEST_P(ContinueTest, OnlyAStopDropsTheIntervalInProgress) {
  const Continue& c = GetParam();
  ScratchLoopDevice device({64 * kMiB, 512, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ChildOptions options;
  options.output = output[1];
  options.defaultSignals = true;
  const pid_t pid =
      StartChild({"setsid", kRandread, "--json", "-t", "8", device.Argument()}, options);
  ASSERT_GT(pid, 0);
  ::close(output[1]);

  // The signals go to a run that is measuring: after its first interval.
  std::string text;
  const auto started = std::chrono::steady_clock::now();
  while (text.find("\"event\":\"interval\"") == std::string::npos &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    pollfd request{output[0], POLLIN, 0};
    if (::poll(&request, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(output[0], chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (c.before == SIGSTOP) {
    ::kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::duration<double>(c.stopSeconds));
    ::kill(pid, SIGCONT);
  } else {
    for (int i = 0; i < 40; ++i) {
      if (c.before != 0) ::kill(pid, c.before);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      ::kill(pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  EXPECT_TRUE(CollectOutput(output[0], 30, &text));
  ::close(output[0]);
  int status = 0;
  if (!WaitForChild(pid, 10, &status)) status = KillChild(pid, false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << ", output:\n" << text;

  // Only printing lies between two intervals otherwise; a dropped interval
  // leaves a break of half a second or more, 2 s for the streams.
  std::vector<double> breaks;
  double lastEnd = 0;
  std::size_t intervals = 0;
  for (const nlohmann::json& object : ParseJsonLines(text)) {
    if (object.value("event", "") != "interval") continue;
    ++intervals;
    const double end = object.at("elapsed_s").get<double>();
    const double seconds = object.at("seconds").get<double>();
    if (c.stops) {
      EXPECT_LT(seconds, c.stopSeconds - 0.75) << "no interval holds the stop:\n" << text;
    }
    if (end - seconds - lastEnd > 0.5) breaks.push_back(end - seconds - lastEnd);
    lastEnd = end;
  }
  EXPECT_GE(intervals, 3u) << text;
  if (c.stops) {
    ASSERT_EQ(breaks.size(), 1u) << text;
    EXPECT_GE(breaks[0], c.stopSeconds - 0.1) << text;
  } else {
    EXPECT_TRUE(breaks.empty()) << "intervals dropped without a stop:\n" << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ContinueTest,
    ::testing::Values(Continue{"ContinuesWithoutAStop", 0, 0, false},
                      Continue{"StoppedBySigstop", SIGSTOP, 3.0, true},
                      // setsid leaves no shell above the run: the kernel
                      // does not stop an orphaned process group at SIGTSTP.
                      Continue{"SigtstpThatStopsNothing", SIGTSTP, 0, false}),
    ContinueName);

// --- A background job ----------------------------------------------------

struct Foregrounding {
  const char* name;
  int launcherSignal;  // SIGUSR1: terminal and SIGCONT, as `fg`; SIGUSR2: terminal only
};

void PrintTo(const Foregrounding& c, std::ostream* out) { *out << c.name; }

std::string ForegroundingName(const ::testing::TestParamInfo<Foregrounding>& c) {
  return c.param.name;
}

class BackgroundJobTest : public LoopDeviceAtTerminal,
                          public ::testing::WithParamInterface<Foregrounding> {};

TEST_P(BackgroundJobTest, MeasuresWithoutTouchingTheTerminalAndTakesKeysInTheForeground) {
  const Foregrounding& c = GetParam();
  if (!Attach({64 * kMiB, 512, false, false})) return;
  const ScratchLoopDevice& device = Device();
  TerminalSession& session = Session();
  const termios before = session.TerminalSettings();

  ASSERT_TRUE(
      session.Start({kLauncher, "--job", "background", "--", kRandread, device.Argument()}));
  ASSERT_TRUE(session.WaitForLines(2, 20.0)) << "a background job must measure and print";
  EXPECT_EQ(DescribeTerminalChange(before, session.TerminalSettings()), "")
      << "a background job leaves the terminal alone";

  ASSERT_TRUE(session.Signal(c.launcherSignal));
  EXPECT_TRUE(WaitFor(&session, 10.0, [&] { return InModeOfARun(session.TerminalSettings()); }))
      << DescribeTerminalChange(before, session.TerminalSettings());
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0)) << session.TerminalText();
  ExpectIntervalsThenAverage(TextsOf(session.Lines()), 2);
  EXPECT_EQ(session.TerminalText(), AsTerminalText(TextsOf(session.Lines())));
  EXPECT_EQ(session.PendingInput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, BackgroundJobTest,
    ::testing::Values(Foregrounding{"BroughtToTheForegroundByFg", SIGUSR1},
                      Foregrounding{"GivenTheTerminalWithoutAContinue", SIGUSR2}),
    ForegroundingName);

// --- Keys that a terminal would otherwise keep ---------------------------

struct KeyCase {
  const char* name;
  std::vector<std::string> launcherOptions;
  const char* key;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

std::string KeyCaseName(const ::testing::TestParamInfo<KeyCase>& c) { return c.param.name; }

class KeyEndsTheRunTest : public LoopDeviceAtTerminal,
                          public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyEndsTheRunTest, KeyEndsTheRunAndTheTerminalIsRestored) {
  const KeyCase& c = GetParam();
  if (!Attach({64 * kMiB, 512, false, false})) return;
  const ScratchLoopDevice& device = Device();
  TerminalSession& session = Session();

  std::vector<std::string> command = {kLauncher};
  command.insert(command.end(), c.launcherOptions.begin(), c.launcherOptions.end());
  command.insert(command.end(), {"--", kRandread, device.Argument()});
  ASSERT_TRUE(session.Start(command));
  ASSERT_TRUE(session.WaitForLines(2, 20.0)) << session.TerminalText();
  EXPECT_TRUE(InModeOfARun(session.TerminalSettings()));
  session.Type(c.key);
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0)) << session.TerminalText();
  ExpectIntervalsThenAverage(TextsOf(session.Lines()), 2);
  EXPECT_EQ(session.TerminalText(), AsTerminalText(TextsOf(session.Lines())));
  EXPECT_EQ(session.PendingInput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyEndsTheRunTest,
    ::testing::Values(KeyCase{"CtrlS", {}, "\x13"}, KeyCase{"CtrlQ", {}, "\x11"},
                      KeyCase{"LetterWithSigioBlockedByTheParent",
                              {"--block", std::to_string(SIGIO)}, "x"}),
    KeyCaseName);

}  // namespace
