// The real program on a loop device, signalled (SIGINT, SIGTERM) at moments
// from its start: during the reading of a long compared file, the readers'
// set-up at depth, between the profiles. Each time it ends as a key before
// the first interval ends it (the empty line and "0.000000 MB/s", exit 0),
// never killed without a word.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/scratch.h"

namespace {

using namespace test_support;

constexpr char kRandread[] = RANDREAD_BINARY;

struct Signalled {
  bool finished = false;
  int status = 0;
  std::string output;
  double secondsToEnd = 0;  // from the signal
};

// Whether `pid` runs the program yet (its exec is done), not the test's
// own image any more.
bool RunsTheProgram(pid_t pid) {
  char exe[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), exe, sizeof exe - 1);
  if (length <= 0) return false;
  exe[length] = '\0';
  return std::string(exe) == kRandread;
}

// `signal` `milliseconds` after the program was started in the child.
Signalled SignalAfter(const std::vector<std::string>& argv, int milliseconds, int signal) {
  Signalled run;
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return run;
  ChildOptions options;
  options.output = output[1];
  options.defaultSignals = true;
  const pid_t pid = StartChild(argv, options);
  ::close(output[1]);
  if (pid < 0) {
    ::close(output[0]);
    return run;
  }
  const auto started = std::chrono::steady_clock::now();
  while (!RunsTheProgram(pid) &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  ::kill(pid, signal);
  const auto sent = std::chrono::steady_clock::now();
  CollectOutput(output[0], 20, &run.output);
  ::close(output[0]);
  run.finished = WaitForChild(pid, 20, &run.status);
  if (!run.finished) run.status = KillChild(pid, false);
  run.secondsToEnd = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  return run;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A run of the same device with very many intervals: long to read, and
// read to its end only without a signal.
std::string WriteLongRun(const ScratchDirectory& scratch, const ScratchLoopDevice& device) {
  const CommandResult start = RunCommand({kRandread, "--json", "-t", "1", device.Argument()}, 30);
  if (start.exitCode != 0) return "";
  const std::string file = scratch.File("long.jsonl");
  std::ofstream out(file);
  out << start.output.substr(0, start.output.find('\n') + 1);
  for (int i = 1; i <= 2000000; ++i) {
    out << R"({"event":"interval","index":)" << i
        << R"(,"elapsed_s":)" << i << R"(.0,"seconds":1.0,"bytes":104857600,"mib_per_s":100.0})"
        << '\n';
  }
  return out ? file : "";
}

// From the end of the exec. The first millisecond or two belong to the
// dynamic loader, before any of the program's code runs; the program takes
// its signals from the first line of its main function on.
const int kMilliseconds[] = {3, 10, 30, 100, 250};

struct EarlyCase {
  const char* name;
  std::vector<std::string> options;
  bool compare;  // with --compare and a long file
  bool profiles;
  std::vector<int> later = {};  // moments besides the early ones
};

void PrintTo(const EarlyCase& c, std::ostream* out) { *out << c.name; }

class EarlySignalTest : public ::testing::TestWithParam<EarlyCase> {};

TEST_P(EarlySignalTest, EndsTheRunAsAKeyDoes) {
  const EarlyCase& c = GetParam();
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device(LoopDeviceOptions{256 * kMiB, 0, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  std::vector<std::string> argv = {kRandread};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  if (c.compare) {
    const std::string file = WriteLongRun(scratch, device);
    ASSERT_NE(file, "");
    argv.insert(argv.end(), {"--compare", file});
  }
  argv.push_back(device.Argument());
  for (const int signal : {SIGINT, SIGTERM}) {
    std::vector<int> moments(std::begin(kMilliseconds), std::end(kMilliseconds));
    moments.insert(moments.end(), c.later.begin(), c.later.end());
    for (const int milliseconds : moments) {
      SCOPED_TRACE(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
                   std::to_string(milliseconds) + " ms");
      const Signalled run = SignalAfter(argv, milliseconds, signal);
      ASSERT_TRUE(run.finished) << run.output;
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
          << DescribeStatus(run.status) << ", output:\n" << run.output;
      if (c.profiles) {
        // The table, with the profile the signal cut short.
        EXPECT_EQ(run.output.rfind("profile ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find("interrupted\n"), std::string::npos) << run.output;
      } else {
        EXPECT_EQ(run.output, "\n0.000000 MB/s\n");
      }
      // The compared file alone takes over 2 s to read whole.
      EXPECT_LT(run.secondsToEnd, 1.5) << "the end came " << run.secondsToEnd << " s after it";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevice, EarlySignalTest,
    ::testing::Values(EarlyCase{"Plain", {}, false, false},
                      EarlyCase{"EightReadersAtDepth128", {"-j", "8", "-q", "128", "-b", "1M"},
                                false, false},
                      EarlyCase{"ReadingALongComparedFile", {}, true, false},
                      // Also about where the first profile ends and the next starts.
                      EarlyCase{"Profiles",
                                {"--profiles=4K:1,4K:8,64K:1,1M:4", "-t", "1"},
                                false,
                                true,
                                {990, 1000, 1005, 1010, 1020, 1050}}),
    [](const ::testing::TestParamInfo<EarlyCase>& param) { return std::string(param.param.name); });

}  // namespace
