// What a run of the real program on a real loop device says besides its
// rate (measure/run_statistics.h): the share of blocks that came back all
// zeros, other processes' reads of the device, how far the average can be
// trusted and what the reads waited under a throttle of known rate, and that
// -v shows the figures --json gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_lines.h"
#include "support/read_throttle.h"
#include "support/scratch.h"
#include "support/terminal_session.h"
#include "support/text_lines.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;
constexpr char kZeroFilledNote[] = "of the blocks read were all zeros";

// A sparse loop device reading its image with direct I/O where the file
// system allows it, as a real disk is read; otherwise through the image's
// page cache, which changes no byte that is read.
std::unique_ptr<ScratchLoopDevice> MakeDevice(std::int64_t size) {
  auto device = std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{size, 0, true, false});
  if (device->Problem().empty() || !LoopDevicesProblem().empty()) return device;
  device.reset();
  return std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{size, 0, false, false});
}

// Writes `mebibytes` from /dev/urandom at the start of the device; "" or
// what went wrong.
std::string WriteRandomStart(const ScratchLoopDevice& device, std::int64_t mebibytes) {
  if (mebibytes == 0) return std::string();
  const std::vector<std::string> argv = {"dd",          "if=/dev/urandom", "of=" + device.Node(),
                                         "bs=1M",       "count=" + std::to_string(mebibytes),
                                         "oflag=direct", "conv=fsync",     "status=none"};
  const CommandResult dd = RunCommand(argv, 60);
  if (dd.finished && dd.exitCode == 0) return std::string();
  return "dd into " + device.Node() + " failed: " + dd.output;
}

bool HasNoteContaining(const json& summary, const std::string& text) {
  for (const json& note : summary["notes"]) {
    if (note.get<std::string>().find(text) != std::string::npos) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Short reads

// A device cut from 64 to 16 MiB under the run (held stopped meanwhile, so
// that no read falls between the image's cut and the device's notice of it)
// answers the three quarters of reads past its new end with no data: they
// count as short reads, not in the latencies or the parts, and a note says so.
TEST(ShortReads, ADeviceThatShrinksUnderTheRunShowsItsShortReads) {
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device(LoopDeviceOptions{64 * kMiB, 0, false, true});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  const std::string script =
      std::string(kRandread) + " --json -t 4 " + device.Argument() +
      " & pid=$!; sleep 1.5; kill -STOP $pid; truncate -s 16M " + device.ImagePath() +
      " && losetup -c " + device.Node() + "; kill -CONT $pid; wait $pid";
  const std::vector<json> objects = JsonRun(RunCommand({"bash", "-c", script}, 30), 3);
  ASSERT_FALSE(objects.empty());
  const json& summary = objects.back();
  const std::uint64_t blocks = summary["blocks"];
  const std::uint64_t shortReads = summary["short_reads"];
  EXPECT_GT(shortReads, blocks / 4) << summary;
  // Before the cut every part was read alike; after it only the first four
  // (the device's new 16 MiB) are read whole, so they hold about 2.5 times
  // as many blocks as each of the rest. Counting short reads would even them.
  double first = 0;
  double rest = 0;
  for (std::size_t part = 0; part < 16; ++part) {
    (part < 4 ? first : rest) += summary["parts"][part]["blocks"].get<double>();
  }
  EXPECT_GT(first / 4, 1.5 * rest / 12) << summary["parts"];
  EXPECT_TRUE(HasNoteContaining(summary, "reads returned fewer bytes than asked")) << summary;
  std::uint64_t intervalShortReads = 0;
  for (const json& object : objects) {
    if (object["event"] == "interval") {
      intervalShortReads += object["short_reads"].get<std::uint64_t>();
    }
  }
  EXPECT_EQ(intervalShortReads, shortReads);
}

// ---------------------------------------------------------------------------
// Zero-filled blocks

struct ZeroFilledCase {
  const char* name;
  std::int64_t randomMiB;  // of the device's 64 MiB, from its start; the rest is a hole
  double share;            // the share of zero-filled blocks expected
  double tolerance;
};

void PrintTo(const ZeroFilledCase& c, std::ostream* out) { *out << c.name; }

class ZeroFilledShareTest : public ::testing::TestWithParam<ZeroFilledCase> {};

// Offsets are drawn uniformly, so the share of blocks that start in the
// hole (and read as zeros) is the hole's share of the device, give or take
// the few hundred draws' spread. A block that starts in the random half and
// runs into the hole holds data: it counts as data.
TEST_P(ZeroFilledShareTest, TheShareOfZeroFilledBlocksIsTheHolesShareOfTheDevice) {
  const ZeroFilledCase& c = GetParam();
  const std::unique_ptr<ScratchLoopDevice> device = MakeDevice(64 * kMiB);
  if (!device->Problem().empty()) GTEST_SKIP() << device->Problem();
  ASSERT_EQ(WriteRandomStart(*device, c.randomMiB), "");

  const std::vector<json> objects =
      JsonRun(RunCommand({kRandread, "--json", "-t", "2", device->Argument()}, 20), 2);
  ASSERT_FALSE(objects.empty());
  const json& summary = objects.back();
  std::uint64_t blocks = 0;
  std::uint64_t zeroBlocks = 0;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    blocks += objects[i]["blocks"].get<std::uint64_t>();
    zeroBlocks += objects[i]["zero_blocks"].get<std::uint64_t>();
  }
  EXPECT_GE(blocks, 300u) << "too few blocks for the share to mean much";
  EXPECT_EQ(summary["blocks"].get<std::uint64_t>(), blocks);
  EXPECT_EQ(summary["zero_blocks"].get<std::uint64_t>(), zeroBlocks);
  const double share = summary["zero_share"].get<double>();
  // Written to six decimals.
  EXPECT_EQ(share,
            std::round(1e6 * static_cast<double>(zeroBlocks) / static_cast<double>(blocks)) / 1e6);
  if (c.tolerance == 0) {
    EXPECT_EQ(share, c.share) << summary.dump();
  } else {
    EXPECT_NEAR(share, c.share, c.tolerance) << summary.dump();
  }
  // Noted above 5%.
  EXPECT_EQ(HasNoteContaining(summary, kZeroFilledNote), c.share > 0.05) << summary.dump();
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevice, ZeroFilledShareTest,
    ::testing::Values(ZeroFilledCase{"AllRandom", 64, 0.0, 0},
                      ZeroFilledCase{"Sparse", 0, 1.0, 0},
                      ZeroFilledCase{"FirstHalfRandom", 32, 0.5, 0.15}),
    [](const ::testing::TestParamInfo<ZeroFilledCase>& param) { return param.param.name; });

// ---------------------------------------------------------------------------
// Other processes' I/O on the device

// dd reads the device with direct I/O while the run goes on, starting after
// the second interval line; the run goes on until two more intervals have
// ended after dd did, so that all dd read falls in completed intervals. The
// intervals before dd show no other I/O, and those after hold all dd read,
// and no more than that (the run's own reads are not counted as others').
TEST(OtherIo, AnotherReaderOfTheDeviceShowsInTheIntervalsItOverlapped) {
  const std::unique_ptr<ScratchLoopDevice> device = MakeDevice(256 * kMiB);
  if (!device->Problem().empty()) GTEST_SKIP() << device->Problem();
  constexpr std::int64_t kDdMiB = 200;
  constexpr std::uint64_t kSlackBytes = 4 * kMiB;

  TerminalSession session;
  ASSERT_EQ(session.Problem(), "");
  SessionOptions piped;
  piped.output = OutputTo::Pipe;
  ASSERT_TRUE(session.Start({kRandread, "--json", device->Argument()}, piped));
  ASSERT_TRUE(session.WaitForLines(3, 20.0)) << session.Text();  // the start and two intervals
  const std::size_t linesBeforeDd = session.Lines().size();
  const CommandResult dd =
      RunCommand({"dd", "if=" + device->Node(), "of=/dev/null", "bs=1M",
                  "count=" + std::to_string(kDdMiB), "iflag=direct", "status=none"},
                 60);
  ASSERT_TRUE(dd.finished && dd.exitCode == 0) << dd.output;
  const std::size_t linesAfterDd = session.Lines().size();
  ASSERT_TRUE(session.WaitForLines(linesAfterDd + 2, 20.0)) << session.Text();
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(10.0), ExitedWith(0)) << session.Text();

  std::vector<json> objects;
  for (const ArrivedLine& line : session.Lines()) objects.push_back(json::parse(line.text));
  ASSERT_GE(objects.size(), linesAfterDd + 3) << session.Text();
  ASSERT_EQ(objects.back()["event"], "summary");

  std::uint64_t before = 0;
  std::uint64_t after = 0;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    const json& interval = objects[i];
    ASSERT_EQ(interval["event"], "interval");
    ASSERT_TRUE(interval["other_read_bytes"].is_number()) << "unknown: " << interval.dump();
    const std::uint64_t other = interval["other_read_bytes"].get<std::uint64_t>();
    (i < linesBeforeDd ? before : after) += other;
    EXPECT_EQ(interval["other_write_bytes"], 0) << interval.dump();
  }
  const std::uint64_t ddBytes = static_cast<std::uint64_t>(kDdMiB * kMiB);
  EXPECT_EQ(before, 0u) << "other I/O before dd started";
  EXPECT_GE(after + kSlackBytes, ddBytes);
  EXPECT_LE(after, ddBytes + kSlackBytes);
  const json& summary = objects.back();
  EXPECT_EQ(summary["other_read_bytes"].get<std::uint64_t>(), before + after);
  EXPECT_TRUE(HasNoteContaining(summary, "Others read")) << summary.dump();
  std::printf("dd read %lld MiB during intervals %zu..%zu; others' reads there: %llu bytes\n",
              static_cast<long long>(kDdMiB), linesBeforeDd, linesAfterDd,
              static_cast<unsigned long long>(after));
}

// ---------------------------------------------------------------------------
// A device of known speed

struct ThrottledCase {
  const char* name;
  double mebibytesPerSecond;
  // Whether the throttle makes every read wait for its own share. The
  // kernel grants a rate in slices of time (100 ms in cgroup v1 here): where
  // a slice's share holds several blocks, they pass at once and only the
  // next waits, so the median read does not wait at all; where it holds
  // less than a block, each read waits a block's time at the rate.
  bool eachReadWaits;
};

void PrintTo(const ThrottledCase& c, std::ostream* out) { *out << c.name; }

class ThrottledDeviceTest : public ::testing::TestWithParam<ThrottledCase> {};

TEST_P(ThrottledDeviceTest, TheTrueRateLiesWithinTheConfidenceAndReadsWaitForTheirShare) {
  const ThrottledCase& c = GetParam();
  const std::unique_ptr<ScratchLoopDevice> device = MakeDevice(64 * kMiB);
  if (!device->Problem().empty()) GTEST_SKIP() << device->Problem();
  const ReadThrottle throttle(
      *device, static_cast<std::uint64_t>(c.mebibytesPerSecond * static_cast<double>(kMiB)));
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();

  const std::vector<json> objects = JsonRun(
      RunCommand(throttle.Inside({kRandread, "--json", "-t", "8", device->Argument()}), 30), 3);
  ASSERT_FALSE(objects.empty());
  const json& summary = objects.back();
  ASSERT_TRUE(summary["ci95_pct"].is_number()) << summary.dump();
  const double average = summary["mib_per_s"].get<double>();
  const double ci95 = summary["ci95_pct"].get<double>();
  const double seconds = summary["seconds"].get<double>();
  // The throttle lets the run's first read through at once: one block more
  // than the rate allows, over the whole run, is within its granularity.
  const double tolerance = 1.0 / seconds;
  EXPECT_LE(std::fabs(average - c.mebibytesPerSecond), average * ci95 / 100 + tolerance)
      << "average " << average << " MiB/s +- " << ci95 << "% over " << seconds << " s";

  // The reads follow one another, so an interval's time is theirs (and a
  // little of the loop's): its mean read time lies between its fastest and
  // its slowest read.
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    const json& interval = objects[i];
    const double milliseconds = 1000 * interval["seconds"].get<double>();
    const double blocks = interval["blocks"].get<double>();
    ASSERT_GT(blocks, 0) << interval.dump();
    const json& latency = interval["latency_ms"];
    EXPECT_LE(latency["min"].get<double>() * blocks, milliseconds + 2) << interval.dump();
    EXPECT_GE(latency["max"].get<double>(), 0.9 * milliseconds / blocks) << interval.dump();
  }
  const double blockTimeMs = 1000 / c.mebibytesPerSecond;
  const double p50 = summary["latency_ms"]["p50"].get<double>();
  if (c.eachReadWaits) {
    EXPECT_GE(p50, 0.5 * blockTimeMs);
    EXPECT_LE(p50, 2.0 * blockTimeMs);
  }
  std::printf("throttled to %.0f MiB/s: average %.3f MiB/s +- %.2f%% over %.3f s, latency ms "
              "p50 %.3f p90 %.3f max %.3f (a block's time at the rate: %.1f ms)\n",
              c.mebibytesPerSecond, average, ci95, seconds, p50,
              summary["latency_ms"]["p90"].get<double>(), summary["latency_ms"]["max"].get<double>(),
              blockTimeMs);
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevice, ThrottledDeviceTest,
    ::testing::Values(ThrottledCase{"FiftyMiBPerSecond", 50, false},
                      ThrottledCase{"EightMiBPerSecond", 8, true}),
    [](const ::testing::TestParamInfo<ThrottledCase>& param) { return param.param.name; });

// ---------------------------------------------------------------------------
// -v and --json

// Two-sided 95% quantiles of Student's t, by degrees of freedom, for the
// few intervals of a short run.
double StudentT95ForShortRuns(std::size_t degreesOfFreedom) {
  switch (degreesOfFreedom) {
    case 2:
      return 4.303;
    case 3:
      return 3.182;
    case 4:
      return 2.776;
  }
  ADD_FAILURE() << "no t quantile here for " << degreesOfFreedom << " degrees of freedom";
  return NAN;
}

// The 95% half-width of the mean of interval rates, in percent of
// `average`.
double HalfWidthPercent(const std::vector<double>& rates, double average) {
  double sum = 0;
  for (const double rate : rates) sum += rate;
  const double n = static_cast<double>(rates.size());
  const double mean = sum / n;
  double squares = 0;
  for (const double rate : rates) squares += (rate - mean) * (rate - mean);
  return 100 * StudentT95ForShortRuns(rates.size() - 1) * std::sqrt(squares / (n - 1)) /
         std::sqrt(n) / average;
}

std::vector<std::string> NotesBesidesConfidence(const std::vector<std::string>& notes) {
  std::vector<std::string> kept;
  for (const std::string& note : notes) {
    // How far the average can be trusted, others' I/O and the readers'
    // share of the processor differ from run to run.
    if (note.find("The average is known only") == std::string::npos &&
        note.rfind("Others read", 0) != 0 && note.rfind("The readers", 0) != 0) {
      kept.push_back(note);
    }
  }
  return kept;
}

struct AgreementCase {
  const char* name;
  std::int64_t randomMiB;  // of the device's 64 MiB; the rest is a hole
  bool zeroFilled;         // every block read comes back all zeros
};

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

class VerboseAndJsonTest : public ::testing::TestWithParam<AgreementCase> {};

// Two runs on the same device, one with -v and one with --json: each one's
// confidence agrees with the interval rates it printed; both cut the device
// into 16 parts, see the same exact zero-filled share and give the same
// notes; -v's device line says what --json's start object says.
TEST_P(VerboseAndJsonTest, VerboseLinesShowWhatTheJsonSummaryGives) {
  const AgreementCase& c = GetParam();
  const std::unique_ptr<ScratchLoopDevice> device = MakeDevice(64 * kMiB);
  if (!device->Problem().empty()) GTEST_SKIP() << device->Problem();
  ASSERT_EQ(WriteRandomStart(*device, c.randomMiB), "");

  const std::vector<json> objects =
      JsonRun(RunCommand({kRandread, "--json", "-t", "3", device->Argument()}, 20), 3);
  ASSERT_FALSE(objects.empty());
  const json& start = objects.front();
  const json& summary = objects.back();
  std::vector<double> jsonRates;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    jsonRates.push_back(objects[i]["mib_per_s"].get<double>());
  }
  ASSERT_TRUE(summary["ci95_pct"].is_number()) << summary.dump();
  EXPECT_NEAR(summary["ci95_pct"].get<double>(),
              HalfWidthPercent(jsonRates, summary["mib_per_s"].get<double>()),
              0.0005 + 1e-9 * summary["ci95_pct"].get<double>())
      << "written to three decimals";
  EXPECT_EQ(summary["zero_share"].get<double>(), c.zeroFilled ? 1.0 : 0.0);
  const json& parts = summary["parts"];
  ASSERT_EQ(parts.size(), 16u) << summary.dump();
  std::int64_t partStart = 0;
  std::uint64_t partBlocks = 0;
  for (const json& part : parts) {
    EXPECT_EQ(part["start_bytes"].get<std::int64_t>(), partStart);
    partStart = part["end_bytes"].get<std::int64_t>();
    partBlocks += part["blocks"].get<std::uint64_t>();
    EXPECT_GT(part["mib_per_s"].get<double>(), 0) << part.dump();
  }
  EXPECT_EQ(partStart, start["size_bytes"].get<std::int64_t>());
  // The parts count the interval in progress at the end too.
  EXPECT_GE(partBlocks, summary["blocks"].get<std::uint64_t>());

  const CommandResult verbose = RunCommand({kRandread, "-v", "-t", "3", device->Argument()}, 20);
  ASSERT_TRUE(verbose.finished && verbose.exitCode == 0) << verbose.output;
  const std::vector<std::string> lines = SplitLines(verbose.output);
  ASSERT_GE(lines.size(), 10u) << verbose.output;

  // The device line: the node, its size, and the loop device as --json has it.
  EXPECT_EQ(lines[0].rfind("device " + start["device"].get<std::string>() + ", 64.0 MiB, ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find("loop device over " + start["loop_backing_file"].get<std::string>() +
                          (start["loop_direct_io"] == true ? " with direct I/O" : " without direct I/O")),
            std::string::npos)
      << lines[0] << "\n" << start.dump();

  const std::regex rateLine(
      R"(([0-9]+\.[0-9]{6}) MB/s  latency ms min [0-9.]+ p50 [0-9.]+ p90 [0-9.]+ p99 [0-9.]+ max [0-9.]+(, ([0-9]+) zero-filled blocks)?(?:, [0-9]+ short reads)?(?:, other I/O read [0-9.]+ MiB, written [0-9.]+ MiB)?, ([0-9]+) IOPS, readers running [0-9.]+%, waiting for a processor [0-9.]+%)");
  std::vector<double> rates;
  std::uint64_t intervalZeroBlocks = 0;
  std::size_t at = 1;
  for (std::smatch match; at < lines.size() && std::regex_match(lines[at], match, rateLine); ++at) {
    rates.push_back(std::stod(match[1]));
    if (match[3].matched) intervalZeroBlocks += std::stoull(match[3]);
    // Whole 1 MiB blocks: as many reads a second as MiB a second.
    EXPECT_NEAR(std::stod(match[4]), rates.back(), 0.5) << lines[at];
  }
  ASSERT_EQ(rates.size(), 3u) << verbose.output;
  // The empty line, the average, the confidence, the latencies, the parts'
  // rates and blocks, the zero-filled share and the readers' processor
  // shares; other I/O and notes only where called for.
  ASSERT_LT(at + 7, lines.size()) << verbose.output;
  EXPECT_EQ(lines[at], "");
  const double average = std::stod(lines[at + 1]);

  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      lines[at + 2], match,
      std::regex(R"(95% confidence \+-([0-9]+\.[0-9]{2})%, (settled after [0-9]+ s|not settled by the end))")))
      << lines[at + 2];
  // Printed to two decimals; the rates it comes from, to six.
  EXPECT_NEAR(std::stod(match[1]), HalfWidthPercent(rates, average), 0.0051) << verbose.output;

  EXPECT_EQ(lines[at + 3].rfind("latency ms min ", 0), 0u) << lines[at + 3];

  const std::string partsPrefix = "MiB/s by sixteenth of the device:";
  ASSERT_EQ(lines[at + 4].rfind(partsPrefix, 0), 0u) << lines[at + 4];
  std::vector<double> partRates;
  std::istringstream partText(lines[at + 4].substr(partsPrefix.size()));
  for (double rate; partText >> rate;) partRates.push_back(rate);
  EXPECT_TRUE(partText.eof()) << lines[at + 4];
  EXPECT_EQ(partRates.size(), 16u) << lines[at + 4];
  for (const double rate : partRates) EXPECT_GT(rate, 0) << lines[at + 4];
  const std::string blocksPrefix = "blocks by sixteenth of the device:";
  ASSERT_EQ(lines[at + 5].rfind(blocksPrefix, 0), 0u) << lines[at + 5];
  std::vector<std::uint64_t> partCounts;
  std::istringstream countText(lines[at + 5].substr(blocksPrefix.size()));
  for (std::uint64_t count; countText >> count;) partCounts.push_back(count);
  EXPECT_TRUE(countText.eof()) << lines[at + 5];
  EXPECT_EQ(partCounts.size(), 16u) << lines[at + 5];

  ASSERT_TRUE(std::regex_match(lines[at + 6], match,
                               std::regex(R"(zero-filled blocks ([0-9.]+)% \(([0-9]+) of ([0-9]+)\))")))
      << lines[at + 6];
  EXPECT_EQ(match[1], c.zeroFilled ? "100.0" : "0.0");
  const std::uint64_t zeroBlocks = std::stoull(match[2]);
  const std::uint64_t blocks = std::stoull(match[3]);
  EXPECT_GT(blocks, 0u);
  EXPECT_EQ(zeroBlocks, c.zeroFilled ? blocks : 0u);
  EXPECT_EQ(intervalZeroBlocks, zeroBlocks) << "the intervals' zero-filled blocks add up";
  std::uint64_t shownPartBlocks = 0;
  for (const std::uint64_t count : partCounts) shownPartBlocks += count;
  EXPECT_GE(shownPartBlocks, blocks) << "the parts count the interval in progress at the end too";

  EXPECT_TRUE(std::regex_match(
      lines[at + 7], std::regex(R"(readers running [0-9.]+%, waiting for a processor [0-9.]+%)")))
      << lines[at + 7];

  std::vector<std::string> verboseNotes;
  std::size_t notesAt = at + 8;
  // Others' I/O (the system probing a new device, say) is each run's own.
  if (notesAt < lines.size() && lines[notesAt].rfind("other I/O read ", 0) == 0) ++notesAt;
  for (std::size_t i = notesAt; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].rfind("note: ", 0), 0u) << lines[i];
    verboseNotes.push_back(lines[i].substr(6));
  }
  EXPECT_EQ(NotesBesidesConfidence(verboseNotes),
            NotesBesidesConfidence(summary["notes"].get<std::vector<std::string>>()));
  std::printf("-v: average %.1f MiB/s, %s; --json: average %.1f MiB/s, ci95 %.2f%%\n", average,
              lines[at + 2].c_str(), summary["mib_per_s"].get<double>(),
              summary["ci95_pct"].get<double>());
}

INSTANTIATE_TEST_SUITE_P(LoopDevice, VerboseAndJsonTest,
                         ::testing::Values(AgreementCase{"AllRandom", 64, false},
                                           AgreementCase{"Sparse", 0, true}),
                         [](const ::testing::TestParamInfo<AgreementCase>& param) {
                           return param.param.name;
                         });

}  // namespace
