// The real program on real loop devices, started at a pseudo-terminal that
// is its controlling terminal, as a person runs it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>

#include "read/block_placer.h"
#include "support/loop_device_at_terminal.h"
#include "support/rate_lines.h"
#include "support/scratch.h"
#include "support/syscall_trace.h"
#include "support/terminal_session.h"

namespace {

using namespace test_support;

constexpr char kRandread[] = RANDREAD_BINARY;

struct KeyedRun {
  const char* name;
  unsigned sectorSize;
  bool directIo;
  const char* key;
};

void PrintTo(const KeyedRun& c, std::ostream* out) { *out << c.name; }

std::string NameOf(const ::testing::TestParamInfo<KeyedRun>& run) { return run.param.name; }

class KeyedRunTest : public LoopDeviceAtTerminal, public ::testing::WithParamInterface<KeyedRun> {};

// When intervals end and when the key is seen are the loop's to show on the
// stand-in platform, where times are exact (throughput_loop_test.cpp); here
// the keys, the sector sizes and the terminal are real.
TEST_P(KeyedRunTest, PrintsIntervalsAndTheAverageAfterTheKey) {
  const KeyedRun& c = GetParam();
  if (!Attach({64 * kMiB, c.sectorSize, c.directIo, false})) return;
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start({kRandread, Device().Argument()}));
  ASSERT_TRUE(session.WaitForLines(2, 20.0)) << session.TerminalText();
  const termios during = session.TerminalSettings();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "any key must count at once, unechoed";
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl+C must still end the run";
  session.Type(c.key);
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0));

  const std::vector<ArrivedLine>& lines = session.Lines();
  ASSERT_GE(lines.size(), 4u) << session.TerminalText();
  const std::size_t intervals = lines.size() - 2;
  double lowest = 1e300, highest = 0;
  for (std::size_t i = 0; i < intervals; ++i) {
    EXPECT_TRUE(IsRateLine(lines[i].text)) << "line " << i << ": " << lines[i].text;
    lowest = std::min(lowest, RateOf(lines[i].text));
    highest = std::max(highest, RateOf(lines[i].text));
  }
  EXPECT_EQ(lines[intervals].text, "");
  ASSERT_TRUE(IsRateLine(lines.back().text)) << lines.back().text;
  // The average of the completed intervals lies among their rates.
  EXPECT_GE(RateOf(lines.back().text), lowest * (1 - 1e-6));
  EXPECT_LE(RateOf(lines.back().text), highest * (1 + 1e-6));

  // Nothing else reached the terminal (the key was not echoed) and the key
  // was consumed whole; TearDown checks that the terminal is as it was.
  EXPECT_EQ(session.TerminalText(), AsTerminalText(TextsOf(lines)));
  EXPECT_EQ(session.PendingInput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevices, KeyedRunTest,
    ::testing::Values(KeyedRun{"Sectors512_Letter", 512, false, "x"},
                      KeyedRun{"Sectors4096_Enter", 4096, false, "\r"},
                      KeyedRun{"Sectors4096DirectIo_CursorKey", 4096, true, "\x1b[A"}),
    NameOf);

// The preads the program made on the device, in order.
std::vector<TracedCall> DeviceReads(const std::vector<TracedCall>& calls, const std::string& node) {
  std::vector<TracedCall> reads;
  for (const TracedCall& call : calls) {
    if (call.name == "pread64" && !call.arguments.empty() &&
        call.arguments[0].find("<" + node + ">") != std::string::npos) {
      reads.push_back(call);
    }
  }
  return reads;
}

std::vector<std::int64_t> OffsetsOf(const std::vector<TracedCall>& reads) {
  std::vector<std::int64_t> offsets;
  for (const TracedCall& read : reads) offsets.push_back(std::stoll(read.arguments.back()));
  return offsets;
}

class TracedRunTest : public LoopDeviceAtTerminal {
 protected:
  void SetUp() override {
    if (const std::string problem = StraceProblem(); !problem.empty()) GTEST_SKIP() << problem;
    ASSERT_EQ(traces_.Problem(), "");
  }

  // Runs the program on the device under strace, at a fresh terminal, until
  // a key typed once it has printed `minimumLines` intervals; returns its
  // calls.
  std::vector<TracedCall> RunUntilKey(const ScratchLoopDevice& device, std::size_t minimumLines,
                                      const std::string& traceName) {
    const std::string trace = traces_.File(traceName);
    if (!OpenTerminal()) return {};
    TerminalSession& session = Session();
    EXPECT_TRUE(session.Start(
        TracedCommand(trace, "open,openat,pread64", {kRandread, device.Argument()})));
    // Under strace a run is slow to start; the lines, not the time, say
    // that it is measuring.
    EXPECT_TRUE(session.WaitForLines(minimumLines, 30.0)) << session.TerminalText();
    session.Type("q");
    EXPECT_EQ(session.WaitForExit(20.0), ExitedWith(0)) << session.TerminalText();
    EXPECT_TRUE(session.Lines().size() >= 3 && IsRateLine(session.Lines()[0].text))
        << session.TerminalText();
    // The terminal's settings are checked when the next run opens a fresh
    // terminal, or by TearDown.
    return ReadTrace(trace);
  }

  ScratchDirectory traces_;
};

TEST_F(TracedRunTest, DeviceOfExactlyOneBlockIsAlwaysReadAtOffsetZero) {
  if (!Attach({kMiB, 512, false, true})) return;
  const ScratchLoopDevice& device = Device();

  const std::vector<TracedCall> reads = DeviceReads(RunUntilKey(device, 2, "one-block"), device.Node());
  ASSERT_GE(reads.size(), 20u);
  for (const TracedCall& read : reads) {
    ASSERT_EQ(read.arguments.back(), "0") << read.result;
    ASSERT_EQ(read.arguments[2], "1048576");
    ASSERT_EQ(ResultValue(read), kMiB);
  }
}

TEST_F(TracedRunTest, TwoRunsReadTheSameOffsetsThroughOneUncachedReadOnlyOpen) {
  if (!Attach({64 * kMiB, 4096, false, true})) return;
  const ScratchLoopDevice& device = Device();
  std::int64_t size = 0;
  unsigned physical = 0;
  ASSERT_TRUE(device.QuerySize(&size, &physical));

  std::vector<std::vector<std::int64_t>> runs;
  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    const std::vector<TracedCall> calls = RunUntilKey(device, 1, name);

    // Every open of the device is read-only; the node is only looked at
    // (O_PATH) and reopened through /proc/self/fd: twice for the probe, and
    // once, uncached, for reading.
    std::vector<std::string> reopens;
    std::string readingFd;
    for (const TracedCall& call : calls) {
      if (call.name != "openat" && call.name != "open") continue;
      const std::string path = OpenedPath(call);
      const std::string flags = OpenFlags(call);
      const bool onDevice = path == device.Node() ||
                           call.result.find("<" + device.Node() + ">") != std::string::npos;
      if (!onDevice) continue;
      EXPECT_TRUE(HasFlag(flags, "O_RDONLY")) << flags;
      EXPECT_FALSE(HasFlag(flags, "O_WRONLY") || HasFlag(flags, "O_RDWR")) << flags;
      if (path == device.Node()) {
        EXPECT_TRUE(HasFlag(flags, "O_PATH")) << flags;
      } else {
        EXPECT_EQ(path.compare(0, 14, "/proc/self/fd/"), 0) << path;
        reopens.push_back(flags);
        if (HasFlag(flags, "O_DIRECT")) readingFd = call.result;
      }
    }
    ASSERT_EQ(reopens.size(), 3u);
    EXPECT_FALSE(HasFlag(reopens[0], "O_DIRECT")) << reopens[0];
    EXPECT_FALSE(HasFlag(reopens[1], "O_DIRECT")) << reopens[1];
    EXPECT_TRUE(HasFlag(reopens[2], "O_DIRECT")) << reopens[2];

    const std::vector<TracedCall> reads = DeviceReads(calls, device.Node());
    ASSERT_GE(reads.size(), 50u);
    for (const TracedCall& read : reads) ASSERT_EQ(read.arguments[0], readingFd);
    runs.push_back(OffsetsOf(reads));
  }

  // The same places in the same order, and those of the offset generator
  // for this device's size and physical sector size.
  const std::size_t common = std::min(runs[0].size(), runs[1].size());
  runs[0].resize(common);
  runs[1].resize(common);
  EXPECT_EQ(runs[0], runs[1]);
  BlockPlacer placer(DriveInfo{size, physical});
  std::vector<std::int64_t> expected;
  for (std::size_t i = 0; i < common; ++i) expected.push_back(placer.NextBlockOffset());
  EXPECT_EQ(runs[0], expected);
  EXPECT_GT(std::set<std::int64_t>(runs[0].begin(), runs[0].end()).size(), common / 2);
}

TEST_F(TracedRunTest, KeyTypedBeforeTheStartEndsTheRunBeforeAnyRead) {
  if (!Attach({64 * kMiB, 512, false, false})) return;
  const ScratchLoopDevice& device = Device();
  TerminalSession& session = Session();
  const std::string trace = traces_.File("early-key");

  session.Type("x");
  ASSERT_TRUE(session.Start(TracedCommand(trace, "open,openat,pread64", {kRandread, device.Argument()})));
  EXPECT_EQ(session.WaitForExit(20.0), ExitedWith(0));

  // The terminal echoed the key itself: it came before the program turned
  // echo off. Then the empty line and an average of nothing.
  EXPECT_EQ(session.TerminalText(), "x\r\n0.000000 MB/s\r\n");
  const std::vector<TracedCall> calls = ReadTrace(trace);
  bool openedForReading = false;
  for (const TracedCall& call : calls) {
    if (call.result.find("<" + device.Node() + ">") != std::string::npos &&
        HasFlag(OpenFlags(call), "O_DIRECT")) {
      openedForReading = true;
    }
  }
  EXPECT_TRUE(openedForReading) << "the run must get as far as the measuring loop";
  EXPECT_EQ(DeviceReads(calls, device.Node()).size(), 0u);
  EXPECT_EQ(session.PendingInput(), "");
}

class SmallDeviceTest : public LoopDeviceAtTerminal {};

TEST_F(SmallDeviceTest, DeviceSmallerThanABlockFailsAtThePositioningOfTheFirstBlock) {
  if (!Attach({512 * 1024, 512, false, false})) return;
  TerminalSession& session = Session();

  ASSERT_TRUE(session.Start({kRandread, Device().Argument()}));
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(255));
  EXPECT_EQ(session.TerminalText(), "SetFilePointerEx() failed: 22\r\n");
}

class PipedOutputTest : public LoopDeviceAtTerminal {};

TEST_F(PipedOutputTest, LinesArriveInThePipeAsEachIntervalEnds) {
  if (!Attach({64 * kMiB, 512, false, false})) return;
  TerminalSession& session = Session();

  SessionOptions piped;
  piped.output = OutputTo::Pipe;
  ASSERT_TRUE(session.Start({kRandread, Device().Argument()}, piped));
  // Only the key ends the run: lines that come before it were not held back
  // for the end.
  ASSERT_TRUE(session.WaitForLines(2, 20.0)) << session.Text();
  session.Type("x");  // the terminal is still the keyboard
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0));

  const std::vector<ArrivedLine>& lines = session.Lines();
  ASSERT_GE(lines.size(), 4u);
  const std::size_t intervals = lines.size() - 2;
  for (std::size_t i = 0; i < intervals; ++i) {
    EXPECT_TRUE(IsRateLine(lines[i].text)) << lines[i].text;
  }
  EXPECT_EQ(lines[intervals].text, "");
  EXPECT_TRUE(IsRateLine(lines.back().text)) << lines.back().text;
  std::string plain;  // no terminal between: plain line ends, nothing else
  for (const ArrivedLine& line : lines) plain += line.text + "\n";
  EXPECT_EQ(session.Text(), plain);
  EXPECT_EQ(session.TerminalText(), "") << "nothing goes to the terminal but through stdout";
}

}  // namespace
