// The real program at block sizes and queue depths on loop devices with
// direct I/O: what --json says against what the device counted, which
// system calls read at each depth, a kernel that refuses io_uring, and the
// sixteen parts of a device whose halves differ, and of one whose parts do
// not, on the run's scale at every depth. Needs root; skips, saying
// why, without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/device_reads.h"
#include "support/json_lines.h"
#include "support/scratch.h"
#include "support/syscall_trace.h"
#include "support/text_lines.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;

// IOPS are written to the thousandth; an interval of 1.001 s gives more.
constexpr double kHalfAThousandth = 0.0005 + 1e-9;

// Waits for udev to finish with a new device, so that its probing reads are
// not counted as the run's.
void LetTheDeviceSettle() { RunCommand({"udevadm", "settle", "--timeout=5"}, 10); }

// ---------------------------------------------------------------------------
// Depths and block sizes

struct Shape {
  const char* name;
  const char* blockArgument;  // as a user types it
  std::uint64_t blockBytes;
  std::uint64_t depth;
};

void PrintTo(const Shape& c, std::ostream* out) { *out << c.name; }

class DepthAndBlockTest : public ::testing::TestWithParam<Shape> {};

// Every interval reads whole blocks of the size asked; the device counts at
// least what the run reports, and no more than that plus the reads in flight
// at the end. A run ended by --time ends as its last interval closes, on one
// completed read: the other slots of the queue, at most depth - 1 reads, are
// what the device may have read that no interval counts.
TEST_P(DepthAndBlockTest, TheDeviceCountsWhatTheRunReportsPlusAtMostTheReadsInFlight) {
  const Shape& c = GetParam();
  ScratchLoopDevice device({64 * kMiB, 0, true, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  LetTheDeviceSettle();

  const std::int64_t before = BytesReadFrom(device.Name());
  const std::vector<json> objects =
      JsonRun(RunCommand({kRandread, "--json", "-t", "2", "-b", c.blockArgument, "-q",
                          std::to_string(c.depth), device.Argument()},
                         30),
              2);
  const std::int64_t after = BytesReadFrom(device.Name());
  ASSERT_FALSE(objects.empty());

  const json& start = objects.front();
  EXPECT_EQ(start["block_bytes"].get<std::uint64_t>(), c.blockBytes) << start.dump();
  EXPECT_EQ(start["queue_depth"].get<std::uint64_t>(), c.depth) << start.dump();
  EXPECT_EQ(start["loop_direct_io"], true) << start.dump();

  std::uint64_t bytes = 0;
  std::uint64_t blocks = 0;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    const json& interval = objects[i];
    ASSERT_EQ(interval["event"], "interval") << interval.dump();
    const std::uint64_t intervalBlocks = interval["blocks"].get<std::uint64_t>();
    EXPECT_GT(intervalBlocks, 0u) << interval.dump();
    EXPECT_EQ(interval["bytes"].get<std::uint64_t>(), intervalBlocks * c.blockBytes)
        << interval.dump();
    EXPECT_EQ(interval["short_reads"], 0) << interval.dump();
    // The run's own reads in flight, or taken and not yet counted, at the
    // interval's ends are no one else's: at most they look like others'.
    EXPECT_LE(interval["other_read_bytes"], interval["other_read_uncertain_bytes"])
        << interval.dump();
    EXPECT_EQ(interval["other_write_bytes"], 0) << interval.dump();
    EXPECT_NEAR(interval["iops"].get<double>(),
                static_cast<double>(intervalBlocks) / interval["seconds"].get<double>(),
                kHalfAThousandth)
        << interval.dump();
    bytes += interval["bytes"].get<std::uint64_t>();
    blocks += intervalBlocks;
  }
  const json& summary = objects.back();
  EXPECT_EQ(summary["bytes"].get<std::uint64_t>(), bytes);
  EXPECT_EQ(summary["blocks"].get<std::uint64_t>(), blocks);
  EXPECT_NEAR(summary["iops"].get<double>(),
              static_cast<double>(blocks) / summary["seconds"].get<double>(), kHalfAThousandth);
  ASSERT_TRUE(summary["other_read_bytes"].is_number()) << summary.dump();
  const auto others = summary["other_read_bytes"].get<std::uint64_t>();
  EXPECT_LE(others, summary["other_read_uncertain_bytes"].get<std::uint64_t>()) << summary.dump();

  const auto counted = static_cast<std::uint64_t>(after - before);
  EXPECT_GE(counted, bytes) << "the run reports reads the device never saw";
  EXPECT_LE(counted - bytes, (c.depth - 1) * c.blockBytes + others)
      << "the device read " << counted << " bytes, the run reports " << bytes;
  std::printf("%s: %llu reads reported, the device read %llu bytes more (%.1f blocks)\n", c.name,
              static_cast<unsigned long long>(blocks),
              static_cast<unsigned long long>(counted - bytes),
              static_cast<double>(counted - bytes) / static_cast<double>(c.blockBytes));
}

// Each depth and each block size twice.
INSTANTIATE_TEST_SUITE_P(
    LoopDevice, DepthAndBlockTest,
    ::testing::Values(Shape{"Depth1Block512", "512", 512, 1},
                      Shape{"Depth4Block64KiB", "64K", 65536, 4},
                      Shape{"Depth8Block512", "512", 512, 8},
                      Shape{"Depth16Block64KiB", "64KiB", 65536, 16},
                      Shape{"Depth8Block4KiB", "4K", 4096, 8},
                      Shape{"Depth32Block4KiB", "4KiB", 4096, 32},
                      Shape{"Depth1Block1MiB", "1M", kMiB, 1},
                      Shape{"Depth32Block1MiB", "1MiB", kMiB, 32}),
    [](const ::testing::TestParamInfo<Shape>& param) { return param.param.name; });

// ---------------------------------------------------------------------------
// The system calls that read

struct ReadingCalls {
  const char* name;
  const char* depth;
  bool queued;  // read through io_uring, else by pread64
};

void PrintTo(const ReadingCalls& c, std::ostream* out) { *out << c.name; }

class ReadingCallsTest : public ::testing::TestWithParam<ReadingCalls> {};

// Depth 1 reads as the default run does, one pread64 at a time, and never
// sets up a ring; a deeper queue reads only through its ring.
TEST_P(ReadingCallsTest, EachDepthReadsTheDeviceThroughItsOwnCalls) {
  const ReadingCalls& c = GetParam();
  if (const std::string problem = StraceProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device({64 * kMiB, 0, true, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  ScratchDirectory traces;
  ASSERT_EQ(traces.Problem(), "");
  const std::string trace = traces.File("calls");

  const CommandResult run = RunCommand(
      TracedCommand(trace, "pread64,io_uring_setup,io_uring_enter",
                    {kRandread, "--json", "-t", "1", "-b", "4K", "-q", c.depth, device.Argument()}),
      30);
  ASSERT_TRUE(run.finished && run.exitCode == 0) << run.output;

  std::size_t deviceReads = 0;
  std::size_t setups = 0;
  std::size_t enters = 0;
  for (const TracedCall& call : ReadTrace(trace)) {
    if (call.name == "pread64" && !call.arguments.empty() &&
        call.arguments[0].find("<" + device.Node() + ">") != std::string::npos) {
      ++deviceReads;
    } else if (call.name == "io_uring_setup") {
      ++setups;
    } else if (call.name == "io_uring_enter") {
      ++enters;
    }
  }
  if (c.queued) {
    EXPECT_EQ(deviceReads, 0u);
    EXPECT_EQ(setups, 1u);
    EXPECT_GT(enters, 10u);
  } else {
    EXPECT_GT(deviceReads, 10u);
    EXPECT_EQ(setups, 0u);
    EXPECT_EQ(enters, 0u);
  }
  std::printf("depth %s: %zu pread64 of the device, %zu io_uring_setup, %zu io_uring_enter\n",
              c.depth, deviceReads, setups, enters);
}

INSTANTIATE_TEST_SUITE_P(LoopDevice, ReadingCallsTest,
                         ::testing::Values(ReadingCalls{"Depth1", "1", false},
                                           ReadingCalls{"Depth8", "8", true}),
                         [](const ::testing::TestParamInfo<ReadingCalls>& param) {
                           return param.param.name;
                         });

// ---------------------------------------------------------------------------
// A kernel that refuses io_uring

// A sysctl set for the life of the guard and given back its old value on
// every way out, a failed assertion included: the setting holds for the
// whole machine.
class SysctlSetting {
 public:
  SysctlSetting(const std::string& path, const std::string& value) : path_(path) {
    std::ifstream in(path);
    if (!std::getline(in, old_)) {
      problem_ = path + " is not here: this kernel has no such setting";
      return;
    }
    if (!Write(value)) {
      problem_ = "cannot write " + value + " to " + path;
      return;
    }
    set_ = true;
  }
  ~SysctlSetting() {
    if (set_ && !Write(old_)) ADD_FAILURE() << "cannot give " << path_ << " back its " << old_;
  }
  SysctlSetting(const SysctlSetting&) = delete;
  SysctlSetting& operator=(const SysctlSetting&) = delete;

  const std::string& Problem() const { return problem_; }

 private:
  bool Write(const std::string& value) const {
    std::ofstream out(path_);
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out);
  }

  std::string path_;
  std::string old_;
  std::string problem_;
  bool set_ = false;
};

// With io_uring disabled for everyone, a depth above 1 fails with its one
// line (the error is EPERM) and measures nothing; depth 1 never needs a ring.
TEST(IoUringDisabled, ADeepQueueFailsWithOneLineAndDepthOneStillMeasures) {
  ScratchLoopDevice device({64 * kMiB, 0, true, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const std::string errors = scratch.File("stderr");
  // Standard output only; standard error into its own file.
  const auto separately = [&errors](const std::vector<std::string>& argv) {
    std::vector<std::string> command = {"sh", "-c", "exec \"$@\" 2>\"$0\"", errors};
    command.insert(command.end(), argv.begin(), argv.end());
    return RunCommand(command, 20);
  };

  CommandResult deep;
  CommandResult single;
  {
    const SysctlSetting disabled("/proc/sys/kernel/io_uring_disabled", "2");
    if (!disabled.Problem().empty()) GTEST_SKIP() << disabled.Problem();
    deep = separately({kRandread, "-t", "2", "-q", "4", device.Argument()});
    single = RunCommand({kRandread, "--json", "-t", "1", "-q", "1", device.Argument()}, 20);
  }

  ASSERT_TRUE(deep.finished) << deep.output;
  EXPECT_EQ(deep.exitCode, 255) << deep.output;
  EXPECT_EQ(deep.output, "OpenReadQueue() failed: 1\n");
  EXPECT_EQ(ReadWholeFile(errors), "");

  const std::vector<json> objects = JsonRun(single, 1);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.front()["queue_depth"], 1);
  EXPECT_GT(objects.back()["blocks"].get<std::uint64_t>(), 0u) << objects.back().dump();
}

// ---------------------------------------------------------------------------
// The halves of a device

// A device whose first half holds random data and second half is a hole,
// read in 1 MiB blocks one at a time and eight at a time: at both depths
// half the blocks come back all zeros, and the sixteen parts tile the
// device, each read and timed. (Whether the parts' rates tell the halves
// apart at depth is a question of the time charged to each read, which the
// loop's tests on the stand-in platform answer with exact times; on a loop
// device the ratio moves with the machine's load.)
TEST(DeviceHalves, BothDepthsFindTheHoleHalfAndReadEveryPart) {
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  // Direct I/O where the scratch file system allows it, else the page cache,
  // which changes no byte that is read.
  auto device = std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{256 * kMiB, 0, true, false});
  if (!device->Problem().empty()) {
    device = std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{256 * kMiB, 0, false, false});
  }
  if (!device->Problem().empty()) GTEST_SKIP() << device->Problem();
  const CommandResult dd = RunCommand({"dd", "if=/dev/urandom", "of=" + device->Node(), "bs=1M",
                                       "count=128", "oflag=direct", "conv=fsync", "status=none"},
                                      60);
  ASSERT_TRUE(dd.finished && dd.exitCode == 0) << dd.output;

  for (const char* depth : {"1", "8"}) {
    SCOPED_TRACE(std::string("depth ") + depth);
    const std::vector<json> objects = JsonRun(
        RunCommand({kRandread, "--json", "-t", "2", "-b", "1M", "-q", depth, device->Argument()},
                   30),
        2);
    ASSERT_FALSE(objects.empty());
    const json& summary = objects.back();
    // Half the blocks start in the hole.
    EXPECT_NEAR(summary["zero_share"].get<double>(), 0.5, 0.1) << summary.dump();
    const json& parts = summary["parts"];
    ASSERT_EQ(parts.size(), 16u) << summary.dump();
    std::uint64_t blocks = 0;
    std::int64_t next = 0;
    for (const json& part : parts) {
      EXPECT_EQ(part["start_bytes"].get<std::int64_t>(), next) << part.dump();
      next = part["end_bytes"].get<std::int64_t>();
      EXPECT_GT(part["blocks"].get<std::uint64_t>(), 0u) << part.dump();
      EXPECT_GT(part["mib_per_s"].get<double>(), 0.0) << part.dump();
      blocks += part["blocks"].get<std::uint64_t>();
    }
    EXPECT_EQ(next, 256 * kMiB);
    EXPECT_EQ(blocks, summary["blocks"].get<std::uint64_t>());
    std::printf("depth %s: %.1f MiB/s, zero share %.3f\n", depth,
                summary["mib_per_s"].get<double>(), summary["zero_share"].get<double>());
  }
}

// ---------------------------------------------------------------------------
// The parts on the run's scale

struct PartsShape {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const PartsShape& c, std::ostream* out) { *out << c.name; }

class HomogeneousPartsTest : public ::testing::TestWithParam<PartsShape> {};

// A device in memory filled alike reads alike in every part: each of its
// sixteen parts reads at the run's rate, within 10%, at depth (where the
// reads of a batch overlap on the device) and with readers side by side
// (whose times are one time, not a sum).
TEST_P(HomogeneousPartsTest, EveryPartReadsAtTheRunsRate) {
  const PartsShape& c = GetParam();
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchMount memory("tmpfs", "tmpfs");
  if (!memory.Problem().empty()) GTEST_SKIP() << memory.Problem();
  ScratchLoopDevice device(LoopDeviceOptions{64 * kMiB, 0, false, true}, memory.Path());
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  LetTheDeviceSettle();
  std::vector<std::string> command = {kRandread, "--json", "-t", "8"};
  command.insert(command.end(), c.arguments.begin(), c.arguments.end());
  command.push_back(device.Argument());
  const std::vector<json> objects = JsonRun(RunCommand(command, 60), 7);
  ASSERT_FALSE(objects.empty());
  const json& summary = objects.back();
  const double rate = summary["mib_per_s"].get<double>();
  ASSERT_GT(rate, 0) << summary.dump();
  const json& parts = summary["parts"];
  ASSERT_EQ(parts.size(), 16u) << summary.dump();
  double lowest = rate;
  double highest = rate;
  for (const json& part : parts) {
    ASSERT_GT(part["blocks"].get<std::uint64_t>(), 100u) << part.dump();
    const double partRate = part["mib_per_s"].get<double>();
    EXPECT_NEAR(partRate, rate, 0.1 * rate) << part.dump();
    lowest = std::min(lowest, partRate);
    highest = std::max(highest, partRate);
  }
  std::printf("%s: run %.1f MiB/s, parts %.3f to %.3f of it\n", c.name, rate, lowest / rate,
              highest / rate);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, HomogeneousPartsTest,
    ::testing::Values(PartsShape{"4K_Q1", {"-b", "4K", "-q", "1"}},
                      PartsShape{"4K_Q8", {"-b", "4K", "-q", "8"}},
                      PartsShape{"4K_Q32", {"-b", "4K", "-q", "32"}},
                      PartsShape{"64K_Q16", {"-b", "64K", "-q", "16"}},
                      PartsShape{"4K_J4", {"-b", "4K", "-j", "4"}}),
    [](const ::testing::TestParamInfo<PartsShape>& param) {
      return std::string(param.param.name);
    });

}  // namespace
