// What -v and --json show besides the rate: the device, each interval's
// latencies, zero-filled blocks and other I/O, and the run's confidence,
// latencies, parts and notes; on the stand-in platform with its exact clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake_run.h"

namespace {

using nlohmann::json;

// A final newline adds no extra entry, while an empty line in the middle is kept as "", so the
// indexes used below count the empty line before the average. Empty output gives no lines.
std::vector<std::string> LinesOf(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Reads of 10 ms, then of 20 ms from the fourth second on (100 blocks an
// interval, then 50); every block holds data but those of the second
// interval, which read as zeros; 3 MiB read and 1 MiB written by others in
// the third interval.
void ScriptRun(platform::FakeOperations& fake) {
  fake.AddDevice(kDrive, {1600 * kMiB, 512, 4096, -1,
                         [&fake](std::int64_t, unsigned char* bytes, DWORD count) {
                           // Integer division makes this true from 1000 to 1999 ms, which is the
                           // second interval.
                           const bool zeros = fake.now / 1000 == 1;
                           std::fill(bytes, bytes + count, static_cast<unsigned char>(zeros ? 0 : 7));
                         }});
  platform::VolumeDescription description;
  description.path = "/dev/sdz";
  description.logicalSectorBytes = 512;
  description.physicalSectorBytes = 4096;
  description.model = "Test Disk";
  description.rotational = 1;
  fake.DescribeDevice(kDrive, description);
  fake.readMilliseconds = [&fake](std::uint64_t) { return fake.now >= 3000 ? 20 : 10; };
  fake.SetOtherIo(kDrive, [](std::int32_t now) {
    platform::IoCounters counters;
    // The counters are running totals: they stay at 3 MiB and 1 MiB from 2500 ms on. Only the
    // change within an interval may be reported, so the third shows it and the fourth shows
    // nothing.
    if (now >= 2500) counters.bytesRead = 3 * kMiB, counters.bytesWritten = kMiB;
    return counters;
  });
  // Half way through the sixth interval, so that five whole ones are printed and the unfinished
  // one is dropped.
  fake.PressKeyAt(5500);
}

TEST(RunReport, VerboseLinesBeginAsTheTextLinesAndAddWhatElseWasMeasured) {
  platform::FakeOperations text;
  ScriptRun(text);
  ASSERT_EQ(RunProgram({"C:"}), 0);
  const std::vector<std::string> plain = LinesOf(text.output);
  ASSERT_EQ(plain.size(), 7u) << text.output;  // five intervals, the empty line, the average

  for (const char* option : {"-v", "--verbose"}) {
    // A new fake for each option, so that clock, key press and output start afresh.
    platform::FakeOperations fake;
    ScriptRun(fake);
    ASSERT_EQ(RunProgram({option, "C:"}), 0);
    SCOPED_TRACE(fake.output);
    const std::vector<std::string> lines = LinesOf(fake.output);
    ASSERT_GE(lines.size(), 1 + plain.size() + 4);
    EXPECT_EQ(lines[0],
              "device /dev/sdz, 1600.0 MiB, sectors 512 B logical, 4096 B physical, 1 MiB reads, "
              "queue depth 1, model Test Disk, rotational, started 2026-12-14T03:05:09+00:00 on "
              "fakehost");
    // The device line comes first, so interval i of the plain run is line i + 1 here.
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(lines[i + 1]);
      // With position 0, rfind can match only at the start of the line, so a result of 0 means
      // that the line has this prefix.
      EXPECT_EQ(lines[i + 1].rfind(plain[i] + "  latency ms min ", 0), 0u);
    }
    EXPECT_NE(lines[1].find("p50 10.000"), std::string::npos);
    EXPECT_NE(lines[2].find("zero-filled blocks"), std::string::npos);
    EXPECT_EQ(lines[1].find("zero-filled"), std::string::npos);
    EXPECT_NE(lines[3].find("other I/O read 3.0 MiB, written 1.0 MiB"), std::string::npos);
    EXPECT_EQ(lines[4].find("other I/O"), std::string::npos);
    EXPECT_NE(lines[5].find("p50 20.000"), std::string::npos);
    // One read of 20 ms after another makes 1000 / 20 = 50 in a second.
    EXPECT_NE(lines[5].find(", 50 IOPS"), std::string::npos);
    EXPECT_EQ(lines[6], "");
    // The average has to be the same text as in the plain run: measuring more must not change the
    // rate.
    EXPECT_EQ(lines[7], plain[6]);
    EXPECT_EQ(lines[8].rfind("95% confidence +-", 0), 0u) << lines[8];
    EXPECT_EQ(lines[9].rfind("latency ms min 10.000 ", 0), 0u) << lines[9];
    // Three intervals of 100 reads and two of 50 make 400 reads in 5 seconds, or 80 a second.
    EXPECT_NE(lines[9].find("max 20.000, 400 reads, 80 IOPS"), std::string::npos) << lines[9];
    EXPECT_EQ(lines[10].rfind("MiB/s by sixteenth of the device: ", 0), 0u) << lines[10];
    EXPECT_EQ(lines[11], "zero-filled blocks 25.0% (100 of 400)");
    EXPECT_EQ(lines[12], "other I/O read 3.0 MiB, written 1.0 MiB");
    // Zeros above 5%, other I/O and a wide confidence band each call for a
    // note.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[13].rfind("note: 25.0% of the blocks read were all zeros", 0), 0u);
    EXPECT_EQ(lines[14].rfind("note: Others read 3.0 MiB and wrote 1.0 MiB", 0), 0u);
    EXPECT_EQ(lines[15].rfind("note: The average is known only to within", 0), 0u);
    EXPECT_EQ(text.output.find("latency"), std::string::npos) << "the plain run shows none of it";
  }
}

// Runs the same script once with -v and once with --json, then compares the two outputs by
// position. JSON has no empty line, so its seven objects are the start, five intervals and the
// summary.
TEST(RunReport, JsonCarriesTheSameFiguresAsTheVerboseLines) {
  platform::FakeOperations verbose;
  ScriptRun(verbose);
  ASSERT_EQ(RunProgram({"-v", "C:"}), 0);
  const std::vector<std::string> lines = LinesOf(verbose.output);

  platform::FakeOperations fake;
  ScriptRun(fake);
  ASSERT_EQ(RunProgram({"--json", "C:"}), 0);
  std::vector<json> objects;
  // An empty line or stray text makes parse throw, which fails the test.
  for (const std::string& line : LinesOf(fake.output)) objects.push_back(json::parse(line));
  ASSERT_EQ(objects.size(), 7u) << fake.output;

  const json& start = objects[0];
  EXPECT_EQ(start["device"], "/dev/sdz");
  EXPECT_EQ(start["logical_sector_bytes"], 512);
  EXPECT_EQ(start["physical_sector_bytes"], 4096);
  EXPECT_EQ(start["model"], "Test Disk");
  // The script sets no vendor, and that comes out as null rather than as an empty string.
  EXPECT_EQ(start["vendor"], nullptr);
  // The description holds the number 1; JSON gives a boolean.
  EXPECT_EQ(start["rotational"], true);
  EXPECT_EQ(start["loop_backing_file"], nullptr);
  EXPECT_EQ(start["loop_direct_io"], nullptr);

  std::uint64_t blocks = 0, zeros = 0;
  // Both outputs open with one entry about the device, so index i is the same interval in each.
  for (std::size_t i = 1; i <= 5; ++i) {
    const json& interval = objects[i];
    SCOPED_TRACE(interval.dump());
    char p50[32];
    // Rounded to three decimals as in the verbose line, so 10.0 is looked for as "p50 10.000".
    std::snprintf(p50, sizeof p50, "p50 %.3f", interval["latency_ms"]["p50"].get<double>());
    EXPECT_NE(lines[i].find(p50), std::string::npos) << lines[i];
    EXPECT_EQ(interval["other_read_bytes"], i == 3 ? 3 * kMiB : 0);
    EXPECT_EQ(interval["other_write_bytes"], i == 3 ? kMiB : 0);
    // Every block of the second interval is zeros, so the two counts are equal there. The 0 is
    // wrapped in json to give both branches one type.
    EXPECT_EQ(interval["zero_blocks"], i == 2 ? interval["blocks"] : json(0));
    blocks += interval["blocks"].get<std::uint64_t>();
    zeros += interval["zero_blocks"].get<std::uint64_t>();
  }
  const json& summary = objects[6];
  EXPECT_EQ(summary["blocks"], blocks);
  // 400 blocks over 5 seconds, 80 a second.
  EXPECT_DOUBLE_EQ(summary["iops"].get<double>(),
                   static_cast<double>(blocks) / summary["seconds"].get<double>());
  EXPECT_EQ(summary["zero_blocks"], zeros);
  // 100 of 400 blocks, a share of 0.25.
  EXPECT_DOUBLE_EQ(summary["zero_share"].get<double>(),
                   static_cast<double>(zeros) / static_cast<double>(blocks));
  EXPECT_EQ(summary["latency_ms"]["min"], 10.0);
  EXPECT_EQ(summary["latency_ms"]["max"], 20.0);
  EXPECT_EQ(summary["other_read_bytes"], 3 * kMiB);
  EXPECT_EQ(summary["other_write_bytes"], kMiB);
  char confidence[64];
  std::snprintf(confidence, sizeof confidence, "95%% confidence +-%.2f%%",
                summary["ci95_pct"].get<double>());
  EXPECT_EQ(lines[8].rfind(confidence, 0), 0u) << lines[8];
  ASSERT_EQ(summary["parts"].size(), 16u);
  // Only the outer edges are checked: the parts begin at byte 0 and end at the device's full size.
  EXPECT_EQ(summary["parts"][0]["start_bytes"], 0);
  EXPECT_EQ(summary["parts"][15]["end_bytes"], 1600 * kMiB);
  std::uint64_t partBlocks = 0;
  for (const json& part : summary["parts"]) partBlocks += part["blocks"].get<std::uint64_t>();
  // Reads made between 5000 ms and the key at 5500 ms are in the parts but not in the summary's
  // blocks, hence "at least" and not "equal".
  EXPECT_GE(partBlocks, blocks) << "the parts also count the interval dropped at the key";
  ASSERT_EQ(summary["notes"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The same notes in the same order; only the "note: " prefix is added in the verbose text.
    EXPECT_EQ("note: " + summary["notes"][i].get<std::string>(), lines[13 + i]);
  }
}

}  // namespace
