// The real program run by scripts: no controlling terminal, standard input
// that is no keyboard, ended by --time or a signal, its output parsed as
// JSON Lines, and standard output that refuses to be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/json_lines.h"
#include "support/loop_device_at_terminal.h"
#include "support/rate_lines.h"
#include "support/scratch.h"
#include "support/syscall_trace.h"
#include "support/terminal_session.h"
#include "support/text_lines.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;

// Every line is one JSON object: start, intervals, summary. Checks what a
// reader relies on and returns the summary.
json CheckJsonRun(const std::string& output, const ScratchLoopDevice& device,
                  std::size_t minimumIntervals) {
  const std::vector<json> objects = ParseJsonLines(output);
  if (objects.size() < minimumIntervals + 2) {
    ADD_FAILURE() << "too few objects: " << output;
    return json::object();
  }
  std::int64_t size = 0;
  unsigned physical = 0;
  EXPECT_TRUE(device.QuerySize(&size, &physical));
  const json& start = objects.front();
  EXPECT_EQ(start["event"], "start");
  // The node as the system names it, or the path as opened where the
  // platform cannot say.
  const std::string named = start["device"].get<std::string>();
  EXPECT_TRUE(named == device.Node() || named == "\\\\.\\" + device.Argument()) << named;
  EXPECT_EQ(start["size_bytes"].get<std::int64_t>(), size);
  EXPECT_EQ(start["sector_bytes"].get<unsigned>(), physical);
  EXPECT_EQ(start["block_bytes"], 1048576);

  std::uint64_t bytes = 0;
  double seconds = 0;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    EXPECT_EQ(objects[i]["event"], "interval") << objects[i].dump();
    EXPECT_EQ(objects[i]["index"], i);
    EXPECT_GE(objects[i]["seconds"].get<double>(), 1.0);
    bytes += objects[i]["bytes"].get<std::uint64_t>();
    seconds += objects[i]["seconds"].get<double>();
  }
  const json& summary = objects.back();
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["intervals"], objects.size() - 2);
  EXPECT_EQ(summary["bytes"].get<std::uint64_t>(), bytes);
  // Written to the millisecond and to six decimals.
  EXPECT_NEAR(summary["seconds"].get<double>(), seconds, 0.0005);
  EXPECT_NEAR(summary["mib_per_s"].get<double>(), static_cast<double>(bytes) / 1048576.0 / seconds,
              0.0000005 + 1e-12 * static_cast<double>(bytes) / 1048576.0 / seconds);
  EXPECT_GT(bytes, 0u);
  return summary;
}

// The text run's lines: intervals, an empty line, the average.
void CheckTextRun(const std::string& output, std::size_t intervals) {
  const std::vector<std::string> lines = SplitLines(output);
  ASSERT_EQ(lines.size(), intervals + 2) << output;
  ExpectIntervalsThenAverage(lines, intervals);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct TimedRun {
  const char* name;
  bool pipedInput;  // standard input a pipe full of text instead of /dev/null
  bool json;
};

void PrintTo(const TimedRun& c, std::ostream* out) { *out << c.name; }

class TimedRunTest : public ::testing::TestWithParam<TimedRun> {};

// In a session of its own (setsid) there is no controlling terminal: no key
// can end the run, and standard input is never read as if it were keys.
TEST_P(TimedRunTest, WithoutATerminalTheTimeEndsTheRunAfterTwoIntervals) {
  const TimedRun& c = GetParam();
  if (const std::string problem = StraceProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device({64 * kMiB, 4096, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  ScratchDirectory traces;
  ASSERT_EQ(traces.Problem(), "");
  const std::string trace = traces.File("timed");

  std::vector<std::string> program = {kRandread, "-t", "2", device.Argument()};
  if (c.json) program.push_back("--json");
  const std::vector<std::string> traced = TracedCommand(trace, "read,pread64", program);
  std::vector<std::string> command;
  if (c.pipedInput) {
    command = {"sh", "-c", "yes | exec setsid -w \"$@\"", "sh"};
  } else {
    command = {"setsid", "-w"};
  }
  command.insert(command.end(), traced.begin(), traced.end());

  const auto started = std::chrono::steady_clock::now();
  const CommandResult run = RunCommand(command, 60);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_GE(SecondsSince(started), 2.0) << "ended before its time";

  // Intervals last a second or more: the second one ends at or past 2 s.
  if (c.json) {
    const json summary = CheckJsonRun(run.output, device, 2);
    EXPECT_EQ(summary.value("intervals", 0), 2);
    EXPECT_EQ(summary.value("ended_by", ""), "time");
  } else {
    CheckTextRun(run.output, 2);
  }

  std::size_t deviceReads = 0;
  for (const TracedCall& call : ReadTrace(trace)) {
    ASSERT_FALSE(!call.arguments.empty() && call.arguments[0].rfind("0<", 0) == 0)
        << "standard input was read: " << call.name << " " << call.arguments[0];
    if (call.name == "pread64" && call.arguments[0].find("<" + device.Node() + ">") != std::string::npos) {
      ++deviceReads;
    }
  }
  EXPECT_GT(deviceReads, 10u);
}

INSTANTIATE_TEST_SUITE_P(
    NoTerminal, TimedRunTest,
    ::testing::Values(TimedRun{"InputFromDevNull_Text", false, false},
                      TimedRun{"InputFromDevNull_Json", false, true},
                      TimedRun{"InputFromAPipe_Text", true, false},
                      TimedRun{"InputFromAPipe_Json", true, true}),
    [](const ::testing::TestParamInfo<TimedRun>& param) { return param.param.name; });

struct SignalledRun {
  const char* name;
  int signal;
};

void PrintTo(const SignalledRun& c, std::ostream* out) { *out << c.name; }

class SignalledRunTest : public ::testing::TestWithParam<SignalledRun> {};

// The signal a script sends to bound a run (`timeout -s INT`, `kill`), with
// no terminal anywhere, after the start line and two intervals: it ends the
// run as a key does.
TEST_P(SignalledRunTest, WithoutATerminalTheSignalEndsTheRunWithTheSummary) {
  const SignalledRun& c = GetParam();
  ScratchLoopDevice device({64 * kMiB, 512, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();

  ChildOptions options;
  options.defaultSignals = true;
  // setsid(1) gives it a session of its own; the child is no group leader,
  // so setsid runs the program in place, under the same pid.
  const test_support::SignalledRun run = SignalAfterLines(
      {"setsid", kRandread, device.Argument(), "--json"}, options, 3, c.signal, 30);
  ASSERT_TRUE(run.signalled) << run.output;
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
      << "wait status " << run.status << "\n" << run.output;
  const json summary = CheckJsonRun(run.output, device, 2);
  EXPECT_EQ(summary.value("ended_by", ""), "signal");
}

INSTANTIATE_TEST_SUITE_P(NoTerminal, SignalledRunTest,
                         ::testing::Values(SignalledRun{"Interrupt", SIGINT},
                                           SignalledRun{"Terminate", SIGTERM}),
                         [](const ::testing::TestParamInfo<SignalledRun>& param) {
                           return param.param.name;
                         });

class TerminalCtrlC : public LoopDeviceAtTerminal {};

TEST_F(TerminalCtrlC, CtrlCTypedAtTheTerminalEndsTheRunAsAKeyDoes) {
  if (!Attach({64 * kMiB, 512, false, false})) return;
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start({kRandread, Device().Argument()}));
  ASSERT_TRUE(session.WaitForLines(2, 20.0)) << session.TerminalText();
  session.Type("\x03");
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0)) << session.TerminalText();
  ExpectIntervalsThenAverage(TextsOf(session.Lines()), 0);
  EXPECT_EQ(session.PendingInput(), "");
}

struct RefusedOutput {
  const char* name;
  bool json;
  std::size_t minimumReads;  // before the failed write
};

void PrintTo(const RefusedOutput& c, std::ostream* out) { *out << c.name; }

class RefusedOutputTest : public ::testing::TestWithParam<RefusedOutput> {};

// Standard output on /dev/full: the first write fails with ENOSPC (28); the
// run ends there, reading nothing more.
TEST_P(RefusedOutputTest, AFullStandardOutputEndsTheRunAtOnceWithStatus255) {
  const RefusedOutput& c = GetParam();
  if (const std::string problem = StraceProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device({64 * kMiB, 512, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  ScratchDirectory traces;
  ASSERT_EQ(traces.Problem(), "");
  const std::string trace = traces.File("full");

  std::vector<std::string> program = {kRandread, "-t", "60", device.Argument()};
  if (c.json) program.push_back("--json");
  std::vector<std::string> command = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  for (const std::string& part : TracedCommand(trace, "write,pread64", program)) {
    command.push_back(part);
  }
  const auto started = std::chrono::steady_clock::now();
  const CommandResult run = RunCommand(command, 90);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, "printf() failed: 28\n") << "standard error alone";
  EXPECT_LT(SecondsSince(started), 30.0) << "ended by the failure, not by --time";

  std::size_t readsBefore = 0, callsAfter = 0;
  bool failed = false;
  for (const TracedCall& call : ReadTrace(trace)) {
    const bool deviceRead = call.name == "pread64" &&
                            call.arguments[0].find("<" + device.Node() + ">") != std::string::npos;
    if (failed) {
      if (deviceRead || call.arguments[0].rfind("1<", 0) == 0) ++callsAfter;
    } else if (call.name == "write" && call.arguments[0].rfind("1<", 0) == 0) {
      EXPECT_NE(call.result.find("ENOSPC"), std::string::npos) << call.result;
      failed = true;
    } else if (deviceRead) {
      ++readsBefore;
    }
  }
  EXPECT_TRUE(failed) << "no write to standard output seen";
  EXPECT_EQ(callsAfter, 0u) << "read or wrote after the failed write";
  EXPECT_GE(readsBefore, c.minimumReads);
  if (c.json) {
    EXPECT_EQ(readsBefore, 0u) << "the start line comes before any read";
  }
}

INSTANTIATE_TEST_SUITE_P(DevFull, RefusedOutputTest,
                         ::testing::Values(RefusedOutput{"Text", false, 10},
                                           RefusedOutput{"Json", true, 0}),
                         [](const ::testing::TestParamInfo<RefusedOutput>& param) {
                           return param.param.name;
                         });

// Standard output closed (`>&-`): the first write fails with EBADF (9).
// Ended by that, not by --time (a minute): a text run at its first interval
// end, a JSON run at its start line, before any read of the device.
TEST(RefusedOutput, AClosedStandardOutputEndsTheRunAtItsFirstLine) {
  if (const std::string problem = StraceProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device({64 * kMiB, 512, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  ScratchDirectory traces;
  ASSERT_EQ(traces.Problem(), "");
  for (bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "json" : "text");
    const std::string trace = traces.File(asJson ? "json" : "text");
    std::vector<std::string> program = {kRandread, "-t", "60", device.Argument()};
    if (asJson) program.push_back("--json");
    std::vector<std::string> command = {"sh", "-c", "exec \"$@\" >&-", "sh"};
    for (const std::string& part : TracedCommand(trace, "pread64", program)) {
      command.push_back(part);
    }
    const auto started = std::chrono::steady_clock::now();
    const CommandResult run = RunCommand(command, 90);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.output, "printf() failed: 9\n");
    EXPECT_LT(SecondsSince(started), 30.0) << "ended by the failure, not by --time";
    std::size_t deviceReads = 0;
    for (const TracedCall& call : ReadTrace(trace)) {
      if (call.name == "pread64" &&
          call.arguments[0].find("<" + device.Node() + ">") != std::string::npos) {
        ++deviceReads;
      }
    }
    if (asJson) {
      EXPECT_EQ(deviceReads, 0u) << "the start line comes before any read";
    } else {
      EXPECT_GT(deviceReads, 0u) << "the first line ends the first interval";
    }
  }
}

// SIGPIPE ignored (as some services and shells leave it): a pipe whose
// reader has gone is a failed write (EPIPE, 32), not a signal.
TEST(RefusedOutput, APipeWithoutAReaderEndsTheRunWithStatus255WhenSigpipeIsIgnored) {
  ScratchLoopDevice device({64 * kMiB, 512, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  const CommandResult run = RunCommand(
      {"bash", "-c", "trap '' PIPE; \"$@\" | head -n 1; exit \"${PIPESTATUS[0]}\"", "bash",
       "setsid", "-w", kRandread, "-t", "30", device.Argument()},
      40);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255) << run.output;
  const std::vector<std::string> lines = SplitLines(run.output);
  ASSERT_EQ(lines.size(), 2u) << run.output;
  EXPECT_TRUE(IsRateLine(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "printf() failed: 32");
}

}  // namespace
