// Many readers (-j) of the real program on a loop device with direct I/O:
// what --json says against what the device counted. Needs root; skips,
// saying why, without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/device_reads.h"
#include "support/json_lines.h"
#include "support/scratch.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;

struct ReadersCase {
  const char* name;
  std::uint64_t readers;
  std::uint64_t depth;
};

void PrintTo(const ReadersCase& c, std::ostream* out) { *out << c.name; }

class ReadersOnADeviceTest : public ::testing::TestWithParam<ReadersCase> {};

// One start and one summary; the lines add up to the summary; the device
// counted what the run reports plus at most the reads in flight at the end
// (those the readers had asked for and not handed over when the last
// interval closed), and the run's own reads are no one else's I/O.
TEST_P(ReadersOnADeviceTest, TheDeviceCountsWhatTheRunReportsPlusAtMostTheReadsInFlight) {
  const ReadersCase& c = GetParam();
  constexpr std::uint64_t kBlock = 65536;
  ScratchLoopDevice device({64 * kMiB, 0, true, false});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  RunCommand({"udevadm", "settle", "--timeout=5"}, 10);

  const std::int64_t before = BytesReadFrom(device.Name());
  const CommandResult run =
      RunCommand({kRandread, "--json", "-t", "2", "-b", "64K", "-q", std::to_string(c.depth), "-j",
                  std::to_string(c.readers), device.Argument()},
                 30);
  const std::int64_t after = BytesReadFrom(device.Name());
  const std::vector<json> objects = JsonRun(run, 2);
  ASSERT_FALSE(objects.empty());

  std::size_t starts = 0, summaries = 0;
  std::uint64_t bytes = 0, blocks = 0;
  for (const json& object : objects) {
    if (object["event"] == "start") ++starts;
    if (object["event"] == "summary") ++summaries;
    if (object["event"] != "interval") continue;
    EXPECT_GT(object["blocks"].get<std::uint64_t>(), 0u) << object.dump();
    EXPECT_EQ(object["bytes"].get<std::uint64_t>(), object["blocks"].get<std::uint64_t>() * kBlock)
        << object.dump();
    EXPECT_LE(object["other_read_bytes"], object["other_read_uncertain_bytes"]) << object.dump();
    bytes += object["bytes"].get<std::uint64_t>();
    blocks += object["blocks"].get<std::uint64_t>();
  }
  EXPECT_EQ(starts, 1u);
  EXPECT_EQ(summaries, 1u);
  const json& start = objects.front();
  // Every start says its readers, one reader's too.
  EXPECT_EQ(start["readers"].get<std::uint64_t>(), c.readers) << start.dump();
  EXPECT_TRUE(start["processors"].is_null()) << start.dump();
  const json& summary = objects.back();
  ASSERT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["ended_by"], "time");
  EXPECT_EQ(summary["bytes"].get<std::uint64_t>(), bytes);
  EXPECT_EQ(summary["blocks"].get<std::uint64_t>(), blocks);
  EXPECT_LE(summary["other_read_bytes"], summary["other_read_uncertain_bytes"]) << summary.dump();
  EXPECT_EQ(summary["reads_left_in_flight"], 0) << summary.dump();
  const auto inFlight = summary["reads_in_flight_at_end"].get<std::uint64_t>();
  EXPECT_LE(inFlight, c.readers * c.depth);

  const auto counted = static_cast<std::uint64_t>(after - before);
  EXPECT_GE(counted, bytes) << "the run reports reads the device never saw";
  EXPECT_LE(counted - bytes, inFlight * kBlock)
      << "the device read " << counted << " bytes, the run reports " << bytes;
  std::printf("%s: %llu reads reported, the device read %llu bytes more, %llu in flight at the end\n",
              c.name, static_cast<unsigned long long>(blocks),
              static_cast<unsigned long long>(counted - bytes),
              static_cast<unsigned long long>(inFlight));
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevice, ReadersOnADeviceTest,
    ::testing::Values(ReadersCase{"OneReaderDepth1", 1, 1}, ReadersCase{"TwoReadersDepth1", 2, 1},
                      ReadersCase{"FourReadersDepth1", 4, 1}, ReadersCase{"OneReaderDepth8", 1, 8},
                      ReadersCase{"TwoReadersDepth8", 2, 8}, ReadersCase{"FourReadersDepth8", 4, 8}),
    [](const ::testing::TestParamInfo<ReadersCase>& param) { return param.param.name; });

}  // namespace
