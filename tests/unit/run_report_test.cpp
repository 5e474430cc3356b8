// What -v and --json show besides the rate: the device, each interval's
// latencies, zero-filled blocks and other I/O, and the run's confidence,
// latencies, parts and notes; on the stand-in platform with its exact clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "fake_run.h"

namespace {

using nlohmann::json;

// Reads of 10 ms, then of 20 ms from the fourth second on (100 blocks an
// interval, then 50); every block holds data but those of the second
// interval, which read as zeros; 3 MiB read and 1 MiB written by others in
// the third interval.
void ScriptRun(platform::fake::Model& fake) {
  fake.AddDevice(kDrive, {1600 * kMiB, 512, 4096, -1,
                          [&fake](std::int64_t, unsigned char* bytes, std::uint32_t count) {
                            const bool zeros = fake.NowMilliseconds() / 1000 == 1;
                            std::fill(bytes, bytes + count,
                                      static_cast<unsigned char>(zeros ? 0 : 7));
                          }});
  platform::VolumeDescription description;
  description.path = "/dev/sdz";
  description.logicalSectorBytes = 512;
  description.physicalSectorBytes = 4096;
  description.model = "Test Disk";
  description.rotational = 1;
  fake.DescribeDevice(kDrive, description);
  fake.readMilliseconds = [&fake](std::uint64_t) {
    return fake.NowMilliseconds() >= 3000 ? 20 : 10;
  };
  fake.SetOtherIo(kDrive, [](std::int64_t now) {
    platform::IoCounters counters;
    if (now >= 2500) counters.bytesRead = 3 * kMiB, counters.bytesWritten = kMiB;
    return counters;
  });
  fake.PressKeyAt(5500);
}

TEST(RunReport, VerboseLinesBeginAsTheTextLinesAndAddWhatElseWasMeasured) {
  platform::fake::World textWorld;
  platform::fake::Model& text = textWorld.model;
  ScriptRun(text);
  ASSERT_EQ(RunProgram(textWorld, {"C:"}), 0);
  const std::vector<std::string> plain = SplitLines(text.output);
  ASSERT_EQ(plain.size(), 7u) << text.output;  // five intervals, the empty line, the average

  for (const char* option : {"-v", "--verbose"}) {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    ScriptRun(fake);
    ASSERT_EQ(RunProgram(world, {option, "C:"}), 0);
    SCOPED_TRACE(fake.output);
    const std::vector<std::string> lines = SplitLines(fake.output);
    ASSERT_GE(lines.size(), 1 + plain.size() + 4);
    EXPECT_EQ(lines[0],
              "device /dev/sdz, 1600.0 MiB, sectors 512 B logical, 4096 B physical, 1 MiB reads, "
              "queue depth 1, model Test Disk, rotational, started 2026-12-14T03:05:09+00:00 on "
              "fakehost");
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(lines[i + 1]);
      EXPECT_EQ(lines[i + 1].rfind(plain[i] + "  latency ms min ", 0), 0u);
    }
    EXPECT_NE(lines[1].find("p50 10.000"), std::string::npos);
    EXPECT_NE(lines[2].find("zero-filled blocks"), std::string::npos);
    EXPECT_EQ(lines[1].find("zero-filled"), std::string::npos);
    EXPECT_NE(lines[3].find("other I/O read 3.0 MiB, written 1.0 MiB"), std::string::npos);
    EXPECT_EQ(lines[4].find("other I/O"), std::string::npos);
    EXPECT_NE(lines[5].find("p50 20.000"), std::string::npos);
    EXPECT_NE(lines[5].find(", 50 IOPS"), std::string::npos);
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], plain[6]);
    EXPECT_EQ(lines[8].rfind("95% confidence +-", 0), 0u) << lines[8];
    EXPECT_EQ(lines[9].rfind("latency ms min 10.000 ", 0), 0u) << lines[9];
    EXPECT_NE(lines[9].find("max 20.000, 400 reads, 80 IOPS"), std::string::npos) << lines[9];
    EXPECT_EQ(lines[10].rfind("MiB/s by sixteenth of the device: ", 0), 0u) << lines[10];
    EXPECT_EQ(lines[11].rfind("blocks by sixteenth of the device: ", 0), 0u) << lines[11];
    EXPECT_EQ(lines[12], "zero-filled blocks 25.0% (100 of 400)");
    EXPECT_EQ(lines[13], "readers running -, waiting for a processor -");
    EXPECT_EQ(lines[14], "other I/O read 3.0 MiB, written 1.0 MiB");
    // Zeros above 5%, other I/O and a wide confidence band each call for a
    // note.
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[15].rfind("note: 25.0% of the blocks read were all zeros", 0), 0u);
    EXPECT_EQ(lines[16].rfind("note: Others read 3.0 MiB and wrote 1.0 MiB", 0), 0u);
    EXPECT_EQ(lines[17].rfind("note: The average is known only to within", 0), 0u);
    EXPECT_EQ(text.output.find("latency"), std::string::npos) << "the plain run shows none of it";
  }
}

TEST(RunReport, JsonCarriesTheSameFiguresAsTheVerboseLines) {
  platform::fake::World verboseWorld;
  platform::fake::Model& verbose = verboseWorld.model;
  ScriptRun(verbose);
  ASSERT_EQ(RunProgram(verboseWorld, {"-v", "C:"}), 0);
  const std::vector<std::string> lines = SplitLines(verbose.output);

  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  ScriptRun(fake);
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  std::vector<json> objects = ParseJsonLines(fake.output);
  ASSERT_EQ(objects.size(), 7u) << fake.output;

  const json& start = objects[0];
  EXPECT_EQ(start["device"], "/dev/sdz");
  EXPECT_EQ(start["logical_sector_bytes"], 512);
  EXPECT_EQ(start["physical_sector_bytes"], 4096);
  EXPECT_EQ(start["model"], "Test Disk");
  EXPECT_EQ(start["vendor"], nullptr);
  EXPECT_EQ(start["rotational"], true);
  EXPECT_EQ(start["loop_backing_file"], nullptr);
  EXPECT_EQ(start["loop_direct_io"], nullptr);

  std::uint64_t blocks = 0, zeros = 0;
  for (std::size_t i = 1; i <= 5; ++i) {
    const json& interval = objects[i];
    SCOPED_TRACE(interval.dump());
    char p50[32];
    std::snprintf(p50, sizeof p50, "p50 %.3f", interval["latency_ms"]["p50"].get<double>());
    EXPECT_NE(lines[i].find(p50), std::string::npos) << lines[i];
    EXPECT_EQ(interval["other_read_bytes"], i == 3 ? 3 * kMiB : 0);
    EXPECT_EQ(interval["other_write_bytes"], i == 3 ? kMiB : 0);
    EXPECT_EQ(interval["zero_blocks"], i == 2 ? interval["blocks"] : json(0));
    blocks += interval["blocks"].get<std::uint64_t>();
    zeros += interval["zero_blocks"].get<std::uint64_t>();
  }
  const json& summary = objects[6];
  EXPECT_EQ(summary["blocks"], blocks);
  EXPECT_DOUBLE_EQ(summary["iops"].get<double>(),
                   static_cast<double>(blocks) / summary["seconds"].get<double>());
  EXPECT_EQ(summary["zero_blocks"], zeros);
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
  EXPECT_EQ(summary["parts"][0]["start_bytes"], 0);
  EXPECT_EQ(summary["parts"][15]["end_bytes"], 1600 * kMiB);
  std::uint64_t partBlocks = 0;
  for (const json& part : summary["parts"]) partBlocks += part["blocks"].get<std::uint64_t>();
  EXPECT_GE(partBlocks, blocks) << "the parts also count the interval dropped at the key";
  ASSERT_EQ(summary["notes"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ("note: " + summary["notes"][i].get<std::string>(), lines[15 + i]);
  }
}

// Each part's block count stands under its rate, ending in the same column,
// and is the count the JSON summary gives.
TEST(RunReport, VerboseSummaryShowsEachPartsBlocksUnderItsRate) {
  platform::fake::World verboseWorld;
  platform::fake::Model& verbose = verboseWorld.model;
  ScriptRun(verbose);
  ASSERT_EQ(RunProgram(verboseWorld, {"-v", "C:"}), 0);
  const std::vector<std::string> lines = SplitLines(verbose.output);
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  ScriptRun(fake);
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  const json summary = json::parse(SplitLines(fake.output).back());

  const std::string ratesLabel = "MiB/s by sixteenth of the device:";
  const std::string blocksLabel = "blocks by sixteenth of the device:";
  const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(ratesLabel, 0) == 0;
  });
  ASSERT_NE(at, lines.end()) << verbose.output;
  ASSERT_NE(at + 1, lines.end());
  const std::string& rates = *at;
  const std::string& blocks = *(at + 1);
  ASSERT_EQ(blocks.rfind(blocksLabel, 0), 0u) << blocks;
  // Where each figure ends, after the label.
  const auto figureEnds = [](const std::string& line, std::size_t from) {
    std::vector<std::pair<std::size_t, std::string>> figures;
    for (std::size_t i = from; i < line.size();) {
      if (line[i] == ' ') {
        ++i;
        continue;
      }
      const std::size_t end = std::min(line.find(' ', i), line.size());
      figures.emplace_back(end, line.substr(i, end - i));
      i = end;
    }
    return figures;
  };
  const auto rateFigures = figureEnds(rates, ratesLabel.size());
  const auto blockFigures = figureEnds(blocks, blocksLabel.size());
  ASSERT_EQ(rateFigures.size(), 16u) << rates;
  ASSERT_EQ(blockFigures.size(), 16u) << blocks;
  ASSERT_EQ(summary["parts"].size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(rates + "\n" + blocks);
    EXPECT_EQ(blockFigures[i].second, summary["parts"][i]["blocks"].dump());
    EXPECT_EQ(blockFigures[i].first, rateFigures[i].first) << "part " << i + 1;
  }
}

// Text a crafted device could give the system: a title and a colour set by
// escape sequences, a bare 0x9b (CSI to some terminals), a carriage
// return, bytes that are no UTF-8.
platform::VolumeDescription HostileDescription() {
  platform::VolumeDescription description;
  description.path = "/dev/\x1b[2Jloop7";
  description.logicalSectorBytes = 512;
  description.physicalSectorBytes = 512;
  description.model = "Disk\x1b]0;owned\x07\x1b[31m";
  description.vendor = "V\x9b" "2J caf\xc3\xa9";
  description.loop = true;
  description.loopBackingFile = "/tmp/\x1b[1A\x1b[2Kfake\rline\\\xff.img";
  description.loopDirectIo = 0;  // so that a note names the file too
  return description;
}

TEST(RunReport, TextFromTheSystemReachesTheTerminalEscaped) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  fake.DescribeDevice(kDrive, HostileDescription());
  fake.PressKeyAt(2500);
  ASSERT_EQ(RunProgram(world, {"-v", "C:"}), 0);
  const std::vector<std::string> lines = SplitLines(fake.output);
  ASSERT_GE(lines.size(), 2u) << fake.output;
  EXPECT_EQ(lines[0],
            "device /dev/\\x1b[2Jloop7, 64.0 MiB, sectors 512 B logical, 512 B physical, 1 MiB "
            "reads, queue depth 1, model Disk\\x1b]0;owned\\x07\\x1b[31m, vendor V\\x9b2J "
            "caf\xc3\xa9, loop device over /tmp/\\x1b[1A\\x1b[2Kfake\\x0dline\\\\xff.img without "
            "direct I/O, started 2026-12-14T03:05:09+00:00 on fakehost");
  EXPECT_EQ(lines.back(),
            "note: The loop device reads its backing file /tmp/\\x1b[1A\\x1b[2Kfake\\x0dline\\"
            "\\xff.img without direct I/O: the page cache under it answers repeat reads.");
  for (std::size_t i = 0; i < fake.output.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(fake.output[i]);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f && byte != 0x9b && byte != 0xff))
        << "byte " << static_cast<int>(byte) << " at " << i;
  }

  // JSON escapes by its own rules: the text stays what the system said.
  platform::fake::World jsonRunWorld;
  platform::fake::Model& jsonRun = jsonRunWorld.model;
  jsonRun.AddDevice(kDrive, {64 * kMiB, 512, 512});
  jsonRun.DescribeDevice(kDrive, HostileDescription());
  jsonRun.PressKeyAt(2500);
  ASSERT_EQ(RunProgram(jsonRunWorld, {"--json", "C:"}), 0);
  const json start = json::parse(SplitLines(jsonRun.output).at(0));
  EXPECT_EQ(start["device"], HostileDescription().path);
  EXPECT_EQ(start["model"], HostileDescription().model);
}

// A key before the first interval completed: nothing was measured over
// time, so the run's latencies, zero share and average are unknown, and so
// is the rate of every part no block was read in. JSON says null; -v says
// "-" where the figure would be; the plain run is as it always was.
TEST(RunReport, WithNoCompletedIntervalUnknownFiguresAreNotZeros) {
  const auto script = [](platform::fake::Model& fake) {
    fake.AddDevice(kDrive, {1600 * kMiB, 512, 512});
    // The reader's clock reads, but no interval is there to share it out.
    fake.threadTimes = [](std::size_t, std::int64_t fine) {
      return platform::ThreadTimes{fine / 2, fine / 4};
    };
    fake.PressKeyAt(25);  // during the third read
  };
  platform::fake::World plainWorld;
  platform::fake::Model& plain = plainWorld.model;
  script(plain);
  ASSERT_EQ(RunProgram(plainWorld, {"C:"}), 0);
  EXPECT_EQ(plain.output, "\n0.000000 MB/s\n");

  platform::fake::World verboseWorld;
  platform::fake::Model& verbose = verboseWorld.model;
  script(verbose);
  ASSERT_EQ(RunProgram(verboseWorld, {"-v", "C:"}), 0);
  const std::vector<std::string> lines = SplitLines(verbose.output);
  SCOPED_TRACE(verbose.output);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "0.000000 MB/s");
  EXPECT_EQ(lines[3], "confidence unknown: fewer than 3 intervals");
  EXPECT_EQ(lines[4], "latency ms min - p50 - p90 - p99 - p99.9 - p99.99 - max -, 0 reads, - IOPS");
  EXPECT_EQ(lines[7], "zero-filled blocks - (0 of 0)");
  EXPECT_EQ(lines[8], "readers running -, waiting for a processor -");

  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  script(fake);
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  const json summary = json::parse(SplitLines(fake.output).back());
  SCOPED_TRACE(summary.dump());
  EXPECT_EQ(summary["intervals"], 0);
  // As the text's average line shows it, and as scripts have always read it.
  EXPECT_EQ(summary["mib_per_s"], 0.0);
  EXPECT_EQ(summary["iops"], nullptr);
  EXPECT_EQ(summary["latency_ms"],
            json::parse(R"({"min":null,"p50":null,"p90":null,"p99":null,"p99.9":null,"p99.99":null,"max":null})"));
  EXPECT_EQ(summary["latency_histogram"],
            json::parse(R"({"reads":0,"min_ns":null,"max_ns":null,"buckets":[]})"));
  EXPECT_EQ(summary["zero_share"], nullptr);
  EXPECT_EQ(summary["ci95_pct"], nullptr);
  EXPECT_EQ(summary["settled_after_s"], nullptr);
  EXPECT_EQ(summary["cpu_running_share"], nullptr);
  EXPECT_EQ(summary["cpu_waiting_share"], nullptr);

  // The three reads up to the key (the one it came during included) count
  // in their parts; the other parts read nothing.
  const std::string ratesLabel = "MiB/s by sixteenth of the device:";
  ASSERT_EQ(lines[5].rfind(ratesLabel, 0), 0u);
  std::istringstream rates(lines[5].substr(ratesLabel.size()));
  std::vector<std::string> shown;
  for (std::string rate; rates >> rate;) shown.push_back(rate);
  ASSERT_EQ(shown.size(), 16u) << lines[5];
  ASSERT_EQ(summary["parts"].size(), 16u);
  std::uint64_t blocks = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const json& part = summary["parts"][i];
    blocks += part["blocks"].get<std::uint64_t>();
    if (part["blocks"] == 0) {
      EXPECT_EQ(part["mib_per_s"], nullptr) << i;
      EXPECT_EQ(shown[i], "-") << i;
    } else {
      EXPECT_GT(part["mib_per_s"].get<double>(), 0) << i;
      EXPECT_NE(shown[i], "-") << i;
    }
  }
  EXPECT_EQ(blocks, 3u);
}

}  // namespace
