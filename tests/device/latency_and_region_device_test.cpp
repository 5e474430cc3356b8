// The real program on loop devices: the intervals' latency histograms merge
// into exactly the summary's percentiles (scripts/merge-latencies.py), and a
// region (--offset, --size) is all the device is asked to read.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "read/block_placer.h"
#include "support/json_lines.h"
#include "support/scratch.h"
#include "support/syscall_trace.h"

namespace {

using namespace test_support;
using nlohmann::json;

const char kRandread[] = RANDREAD_BINARY;
const std::string kMergeScript = std::string(RANDREAD_SCRIPTS) + "/merge-latencies.py";

std::string PythonProblem() {
  const CommandResult found = RunCommand({"sh", "-c", "command -v python3"}, 10);
  return found.exitCode == 0 ? "" : "python3 is missing";
}

// The merge of `run`'s lines, as the script prints it; `options` before the
// file.
json Merged(const ScratchDirectory& scratch, const std::string& run,
            const std::vector<std::string>& options = {}) {
  const std::string file = scratch.File("run.jsonl");
  std::ofstream(file) << run;
  std::vector<std::string> argv = {"python3", kMergeScript};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  const CommandResult merged = RunCommand(argv, 30);
  EXPECT_EQ(merged.exitCode, 0) << merged.output;
  return merged.exitCode == 0 ? json::parse(merged.output) : json();
}

// A 64 MiB loop device in memory, read with direct I/O, and python3 for
// the script; `problem` says why a test cannot run.
struct MemoryDevice {
  ScratchMount memory{"tmpfs", "tmpfs"};
  std::unique_ptr<ScratchLoopDevice> device;
  std::string problem = LoopDevicesProblem();
  MemoryDevice() {
    if (problem.empty()) problem = PythonProblem();
    if (problem.empty()) problem = memory.Problem();
    if (!problem.empty()) return;
    device = std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{64 * kMiB, 0, false, true},
                                                 memory.Path());
    problem = device->Problem();
  }
};

TEST(LatencyMerge, EveryIntervalOfARunMergesIntoExactlyTheSummarysPercentiles) {
  const MemoryDevice on;
  if (!on.problem.empty()) GTEST_SKIP() << on.problem;
  const ScratchLoopDevice& device = *on.device;
  const CommandResult run =
      RunCommand({kRandread, "--json", "-t", "4", "-b", "4K", "-q", "8", device.Argument()}, 30);
  const std::vector<json> objects = JsonRun(run, 3);
  ASSERT_FALSE(objects.empty());
  const json& summary = objects.back();
  SCOPED_TRACE(summary["latency_ms"].dump());

  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const json merged = Merged(scratch, run.output);
  EXPECT_EQ(merged["reads"], summary["latency_histogram"]["reads"]);
  EXPECT_EQ(merged["reads"].get<std::uint64_t>(),
            summary["blocks"].get<std::uint64_t>() - summary["short_reads"].get<std::uint64_t>());
  // Number for number, nulls included: the tails where too few reads.
  EXPECT_EQ(merged["latency_ms"], summary["latency_ms"]);
  EXPECT_EQ(summary["latency_ms"]["p99.9"].is_null(), merged["reads"].get<std::uint64_t>() < 10000);
  // The summary's own histogram is the intervals' sum, so it merges alike.
  EXPECT_EQ(Merged(scratch, run.output, {"--summaries"})["latency_ms"], summary["latency_ms"]);
}

// A profiles run merges point by point: each profile's intervals into
// exactly that profile's summary, never into one set of different loads.
TEST(LatencyMerge, EachProfileOfAProfilesRunMergesIntoItsOwnSummarysPercentiles) {
  const MemoryDevice on;
  if (!on.problem.empty()) GTEST_SKIP() << on.problem;
  const ScratchLoopDevice& device = *on.device;
  const CommandResult run = RunCommand(
      {kRandread, "--json", "--profiles=4K:1,64K:8", "-t", "2", device.Argument()}, 30);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  std::vector<json> summaries;
  for (const json& object : ParseJsonLines(run.output)) {
    if (object["event"] == "summary") summaries.push_back(object);
  }
  ASSERT_EQ(summaries.size(), 2u) << run.output;

  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const std::string file = scratch.File("profiles.jsonl");
  std::ofstream(file) << run.output;
  for (const bool ofSummaries : {false, true}) {
    std::vector<std::string> argv = {"python3", kMergeScript};
    if (ofSummaries) argv.push_back("--summaries");
    argv.push_back(file);
    const CommandResult merged = RunCommand(argv, 30);
    ASSERT_EQ(merged.exitCode, 0) << merged.output;
    const std::vector<json> points = ParseJsonLines(merged.output);
    ASSERT_EQ(points.size(), 2u) << merged.output;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(points[i]["point"], summaries[i]["profile"]);
      EXPECT_EQ(points[i]["reads"], summaries[i]["latency_histogram"]["reads"]);
      EXPECT_EQ(points[i]["latency_ms"], summaries[i]["latency_ms"]) << points[i].dump();
    }
  }
}

// What no run holds is refused with one line on standard error and exit
// status 2, never a traceback, never a merge of buckets that cannot be.
TEST(LatencyMerge, InputThatNoRunHoldsIsRefusedWithOneLine) {
  if (const std::string problem = PythonProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const std::string layout =
      R"("latency_buckets":{"buckets":1792,"sub_bucket_bits":6,"lowest_octave":9,)"
      R"("highest_octave":37})";
  const std::string start = R"({"event":"start","block_bytes":4096,"queue_depth":1,)" + layout +
                            "}\n";
  const auto interval = [](const std::string& buckets, int reads) {
    return R"({"event":"interval","latency_histogram":{"reads":)" + std::to_string(reads) +
           R"(,"min_ns":60000,"max_ns":90000,"buckets":)" + buckets + "}}\n";
  };
  const std::string file = scratch.File("run.jsonl");
  const struct {
    const char* name;
    std::string text;
    std::string line;  // after "merge-latencies: "; empty: merges
  } cases[] = {
      {"Merges", start + interval("[[400,2],[401,1]]", 3), ""},
      {"Garbage", "211.124512 MB/s\n", file + " line 1: not JSON"},
      {"NotUtf8", "\xff\xfe{}\n", file + " line 1: not JSON"},
      {"NotAnObject", start + "[1,2]\n", file + " line 2: not a JSON object"},
      {"ANumber", "5\n", file + " line 1: not a JSON object"},
      {"StartWithoutLayout", R"({"event":"start","block_bytes":4096,"queue_depth":1})" "\n",
       file + " line 1: a start line without its latency bucket layout"},
      {"LayoutOfNoRun",
       R"({"event":"start","latency_buckets":{"buckets":5,"sub_bucket_bits":6,)"
       R"("lowest_octave":9,"highest_octave":37}})" "\n",
       file + " line 1: a latency bucket layout no run writes"},
      {"IntervalBeforeStart", interval("[[400,1]]", 1),
       file + " line 1: an interval line before its run's start line"},
      {"BucketPastTheLayout", start + interval("[[999999,1]]", 1),
       file + " line 2: a latency bucket [999999, 1] that the layout does not have"},
      {"NegativeBucket", start + interval("[[-5,1]]", 1),
       file + " line 2: a latency bucket [-5, 1] that the layout does not have"},
      {"NegativeCount", start + interval("[[400,-5],[401,6]]", 1),
       file + " line 2: a latency bucket [400, -5] that the layout does not have"},
      {"BucketsAgainstReads", start + interval("[[400,2]]", 3),
       file + " line 2: the buckets do not add up to the reads"},
      {"NoHistogram", start + R"({"event":"interval"})" "\n", file + " line 2: no latency histogram"},
      {"NoStartAtAll", "", "no start line, so no bucket layout"},
      {"MissingFile", "", scratch.File("absent.jsonl") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    const std::string name = std::string(c.name) == "MissingFile" ? scratch.File("absent.jsonl")
                                                                  : file;
    const CommandResult merged = RunCommand({"python3", kMergeScript, name}, 30);
    if (c.line.empty()) {
      EXPECT_EQ(merged.exitCode, 0) << merged.output;
      const json point = json::parse(merged.output);
      EXPECT_EQ(point["point"], "4K:1");
      EXPECT_EQ(point["reads"], 3);
    } else {
      EXPECT_EQ(merged.exitCode, 2) << merged.output;
      EXPECT_EQ(merged.output, "merge-latencies: " + c.line + "\n");
    }
  }
}

// Depth 1 reads with pread: under strace, every offset the device was asked
// for is the region's start plus the generator's draw on a device as long as
// the region, and no read leaves the region.
TEST(Region, TheDeviceIsAskedOnlyForTheRegionAtTheScaledDraws) {
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  if (const std::string problem = StraceProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device(LoopDeviceOptions{64 * kMiB, 0, false, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  ScratchDirectory traces;
  ASSERT_EQ(traces.Problem(), "");
  const std::string trace = traces.File("trace");
  constexpr std::int64_t kStart = 40 * kMiB;
  constexpr std::int64_t kBytes = 8 * kMiB;
  const CommandResult run = RunCommand(
      TracedCommand(trace, "pread64",
                    {kRandread, "--json", "-t", "2", "-b", "4K", "--offset", "40M", "--size",
                     "8M", device.Argument()}),
      60);
  const std::vector<json> objects = JsonRun(run, 2);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.front()["region"], (json{{"offset_bytes", kStart}, {"size_bytes", kBytes}}));

  // The offsets' alignment unit, as the device reported it.
  BlockPlacer scaled(DriveInfo{kBytes, objects.front()["sector_bytes"].get<std::uint32_t>()}, 4096);
  std::size_t reads = 0;
  for (const TracedCall& call : ReadTrace(trace)) {
    if (call.arguments.size() < 4 ||
        call.arguments[0].find("<" + device.Node() + ">") == std::string::npos) {
      continue;
    }
    const std::int64_t offset = std::stoll(call.arguments[3]);
    SCOPED_TRACE(reads);
    EXPECT_GE(offset, kStart);
    EXPECT_LE(offset + 4096, kStart + kBytes);
    ASSERT_EQ(offset, kStart + scaled.NextBlockOffset());
    ++reads;
  }
  EXPECT_GE(reads, objects.back()["blocks"].get<std::size_t>());
  EXPECT_GT(reads, 100u);
}

}  // namespace
