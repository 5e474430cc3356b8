// A region of the device (--offset, --size) and the device's link, on the
// stand-in platform: where the reads land, what the output says of them, the
// refusals, and the note on rates faster than the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fake_run.h"
#include "read/block_placer.h"

namespace {

using nlohmann::json;

// The refusal table below spells this size out as 1048576000 bytes, and the cases at the end of
// the device (900M, 990M, 1000M, 1023488K) are chosen around it, so a change here means changing
// those too.
constexpr std::int64_t kDeviceBytes = 1000 * kMiB;
// Larger than the 512 that option values are checked against, so that a value can pass as an
// option and still fail on the device: 1025K is 1049600 bytes, a multiple of 512 but 1024 bytes
// past a multiple of 4096.
constexpr std::uint32_t kSector = 4096;

// Every offset the run read at, synchronous or queued (a run reads one way
// only), in the order the reads went out.
std::vector<std::int64_t> OffsetsRead(const platform::fake::Model& fake) {
  std::vector<std::int64_t> offsets = fake.ReadOffsets();
  const std::vector<std::int64_t> queued = fake.QueuedOffsets();
  // Appending keeps the sending order only because one of the two lists is empty.
  offsets.insert(offsets.end(), queued.begin(), queued.end());
  return offsets;
}

// The expected region is written out with its defaults resolved: --offset=900M alone expects 900
// MiB as start and the remaining 100 MiB as bytes.
struct RegionRun {
  const char* name;
  std::vector<std::string> arguments;  // besides --json and the path
  std::int64_t start;
  std::int64_t bytes;
  // Has to agree with -b in the arguments, or with the 1 MiB default where there is none;
  // otherwise the expected draws differ from the run's.
  std::uint32_t blockBytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const RegionRun& region, std::ostream* out) { *out << region.name; }

class RegionTest : public ::testing::TestWithParam<RegionRun> {};

TEST_P(RegionTest, ReadsOnlyInsideItAtTheGeneratorsDrawsScaledIntoIt) {
  const RegionRun& region = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, kSector});
  // The key ends the run halfway through the fourth one-second interval, which leaves three
  // completed intervals and a partial one.
  fake.PressKeyAt(3500);
  std::vector<std::string> arguments = region.arguments;
  arguments.insert(arguments.end(), {"--json", "C:"});
  ASSERT_EQ(RunProgram(world, arguments), 0) << fake.output;

  const std::vector<std::int64_t> offsets = OffsetsRead(fake);
  // Without this the loop below would pass on a run that read nothing.
  ASSERT_GT(offsets.size(), 100u);
  // The draws are those of a device as long as the region, shifted to its
  // start: the same generator, scaled into the region.
  BlockPlacer scaled(DriveInfo{region.bytes, kSector}, region.blockBytes);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(offsets[i], region.start);
    // The region's end is exclusive, so a block may finish exactly on it.
    EXPECT_LE(offsets[i] + region.blockBytes, region.start + region.bytes);
    EXPECT_EQ(offsets[i] % kSector, 0);
    // NextBlockOffset() moves the generator on, so it is called exactly once for each read, in
    // sending order. The assertion stops at the first difference because one read too many or too
    // few would shift every later comparison.
    ASSERT_EQ(offsets[i], region.start + scaled.NextBlockOffset());
  }

  const std::vector<std::string> lines = SplitLines(fake.output);
  const json start = json::parse(lines.front());
  EXPECT_EQ(start["region"],
            (json{{"offset_bytes", region.start}, {"size_bytes", region.bytes}}));
  // The device's size stays that of the whole device; only the region object tells of the narrower
  // range.
  EXPECT_EQ(start["size_bytes"], kDeviceBytes);
  const json summary = json::parse(lines.back());
  const json& parts = summary["parts"];
  ASSERT_EQ(parts.size(), 16u);
  EXPECT_EQ(parts.front()["start_bytes"], region.start);
  EXPECT_EQ(parts.back()["end_bytes"], region.start + region.bytes);
  std::uint64_t blocks = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Every region in the table divides by 16 without remainder, so the integer division is exact.
    // For --offset=900M a part is 6553600 bytes (6.25 MiB), and the second starts at 943718400 +
    // 6553600 = 950272000.
    const std::int64_t first = region.start + static_cast<std::int64_t>(i) * (region.bytes / 16);
    EXPECT_EQ(parts[i]["start_bytes"], first);
    blocks += parts[i]["blocks"].get<std::uint64_t>();
  }
  // Not an equality: the parts also count blocks read in the interval the key cut short, which the
  // summary's total leaves out.
  EXPECT_GE(blocks, summary["blocks"].get<std::uint64_t>());
}

// The cases vary the spelling (a separate value or one after =, K or M), which of the two options
// is left to its default, the block size, and synchronous or queued reads. The last names the
// whole device explicitly and still expects a region object, where a run without the options
// reports null.
INSTANTIATE_TEST_SUITE_P(
    Regions, RegionTest,
    ::testing::Values(
        RegionRun{"OffsetAndSize", {"--offset", "100M", "--size", "64M"}, 100 * kMiB, 64 * kMiB,
                  1u << 20},
        RegionRun{"SizeAloneFromTheStart", {"--size=16M", "-b", "4K"}, 0, 16 * kMiB, 4096},
        RegionRun{"OffsetAloneToTheEnd", {"--offset=900M"}, 900 * kMiB, 100 * kMiB, 1u << 20},
        RegionRun{"QueuedReads", {"--offset", "4096K", "--size", "32M", "-q", "8"}, 4 * kMiB,
                  32 * kMiB, 1u << 20},
        RegionRun{"TheWholeDeviceAsARegion", {"--offset", "0", "--size", "1000M"}, 0,
                  kDeviceBytes, 1u << 20}),
    [](const ::testing::TestParamInfo<RegionRun>& param) { return std::string(param.param.name); });

TEST(Region, WithoutItTheOffsetsAreTheWholeDevicesAsEver) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, kSector});
  fake.PressKeyAt(2500);
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  // The block size is left to its default here, which has to match the run's own default for the
  // draws to agree.
  BlockPlacer whole(DriveInfo{kDeviceBytes, kSector});
  const std::vector<std::int64_t> offsets = OffsetsRead(fake);
  ASSERT_GT(offsets.size(), 100u);
  for (std::int64_t offset : offsets) ASSERT_EQ(offset, whole.NextBlockOffset());
  EXPECT_EQ(json::parse(SplitLines(fake.output).front())["region"], nullptr);
}

TEST(Region, VerboseSaysTheRegionAndSplitsItIntoTheParts) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, kSector});
  fake.PressKeyAt(2500);
  ASSERT_EQ(RunProgram(world, {"-v", "--offset", "100M", "--size", "64M", "C:"}), 0);
  const std::vector<std::string> lines = SplitLines(fake.output);
  SCOPED_TRACE(fake.output);
  // 104857600 is 100 MiB and 171966464 is 164 MiB, the exclusive end: offset plus size.
  EXPECT_NE(lines[0].find(", queue depth 1, region bytes 104857600 to 171966464 (64.0 MiB), "),
            std::string::npos);
  bool parts = false;
  for (const std::string& line : lines) {
    // The line is searched for by its beginning, so the test doesn't depend on how many lines come
    // before it. The label says "region" here, where a run over the whole device says "device".
    parts = parts || line.rfind("MiB/s by sixteenth of the region:", 0) == 0;
  }
  EXPECT_TRUE(parts);
}

// A region the device cannot give: one failure line, status 255, not one
// read; or, where the options alone show it, a usage error (status 2) with
// nothing opened.
struct RegionRefusal {
  const char* name;
  std::vector<std::string> arguments;
  // The value RunProgram returns: -1 is what a POSIX shell shows as 255, since only the low eight
  // bits of an exit status are kept.
  int status;
  // Both texts are compared whole. A refusal by the device is expected on standard output and a
  // usage error on standard error, with the other one empty.
  std::string output;
  std::string errorOutput;
};

void PrintTo(const RegionRefusal& refusal, std::ostream* out) { *out << refusal.name; }

class RegionRefusalTest : public ::testing::TestWithParam<RegionRefusal> {};

TEST_P(RegionRefusalTest, IsOneLineBeforeAnyRead) {
  const RegionRefusal& refusal = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, kSector});
  // Should a region be accepted by mistake, the key still ends the run, and the test fails instead
  // of reading on.
  fake.PressKeyAt(2500);
  std::vector<std::string> arguments = refusal.arguments;
  // The path goes first so that a case can end in an option without its value; placed last, "C:"
  // would be taken as the value of a bare --offset.
  arguments.insert(arguments.begin(), "C:");
  EXPECT_EQ(RunProgram(world, arguments), refusal.status);
  EXPECT_EQ(fake.output, refusal.output);
  EXPECT_EQ(fake.errorOutput, refusal.errorOutput);
  EXPECT_TRUE(fake.reads.empty());
  EXPECT_TRUE(fake.queueOpens.empty());
  // Only a usage error can be told without the device; the other refusals need its size or sector
  // size, so it may have been opened by then.
  if (refusal.status == 2) {
    EXPECT_TRUE(fake.opens.empty());
  }
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
}

// Unlike the wording for --offset, this one gives a minimum, because an offset of 0 is valid and a
// size of 0 is not.
const std::string kSizeWanted =
    " (a multiple of 512 B from 512 B on, in bytes or with K, KiB, M or MiB)";

// What decides the status is whether the device is needed. --size 512K is below the 1 MiB block on
// the options alone, so it gives 2; --offset 1023488K leaves the same 524288 bytes, but only once
// the device's end is known, so it gives -1. An offset right at the end leaves an empty region,
// which is reported as outside the device, not as smaller than a block. 1025K is just over one
// block, so that it gets as far as the sector check.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RegionRefusalTest,
    ::testing::Values(
        RegionRefusal{"PastTheEnd", {"--offset", "990M", "--size", "20M"}, -1,
                      "region from 1038090240 to 1059061760 bytes is outside the device "
                      "(1048576000 bytes)\n",
                      ""},
        RegionRefusal{"StartingAtTheEnd", {"--offset", "1000M"}, -1,
                      "region from 1048576000 to 1048576000 bytes is outside the device "
                      "(1048576000 bytes)\n",
                      ""},
        RegionRefusal{"LessThanABlockLeftAtTheEnd", {"--offset", "1023488K"}, -1,
                      "region of 524288 bytes is smaller than one block (1048576 bytes)\n", ""},
        RegionRefusal{"OffsetOffTheSectors", {"--offset", "512"}, -1,
                      "region offset 512 bytes is not a multiple of the device's sector size "
                      "(4096 bytes)\n",
                      ""},
        RegionRefusal{"SizeOffTheSectors", {"--size", "1025K"}, -1,
                      "region size 1049600 bytes is not a multiple of the device's sector size "
                      "(4096 bytes)\n",
                      ""},
        RegionRefusal{"SizeBelowTheBlock", {"--size", "512K"}, 2, "",
                      "randread: region of 524288 bytes is smaller than one block (1048576 "
                      "bytes); see randread --help\n"},
        RegionRefusal{"SizeZero", {"--size", "0"}, 2, "",
                      "randread: invalid value '0' for --size" + kSizeWanted +
                          "; see randread --help\n"},
        RegionRefusal{"OffsetNotAMultipleOf512", {"--offset", "1000"}, 2, "",
                      "randread: invalid value '1000' for --offset (a multiple of 512 B, in "
                      "bytes or with K, KiB, M or MiB); see randread --help\n"},
        RegionRefusal{"OffsetWithoutValue", {"--offset"}, 2, "",
                      "randread: option --offset needs a size; see randread --help\n"}),
    [](const ::testing::TestParamInfo<RegionRefusal>& param) {
      return std::string(param.param.name);
    });

// A device of 1 MiB reads on a link of `linkBytesPerSecond`: 200 MiB/s in
// the second interval, 100 MiB/s in the others.
void ScriptLinkedDevice(platform::fake::Model& fake, std::uint64_t linkBytesPerSecond) {
  // Data, not zeros, so that the link's note is the only one the rate calls for.
  fake.AddDevice(kDrive, {kDeviceBytes, 512, kSector, -1,
                          [](std::int64_t, unsigned char* bytes, std::uint32_t count) {
                            std::fill(bytes, bytes + count, static_cast<unsigned char>(7));
                          }});
  platform::VolumeDescription description;
  description.path = "/dev/sdz";
  description.link = "SATA 1.5 Gbps";
  // Zero stands for a rate that is not known.
  description.linkBytesPerSecond = linkBytesPerSecond;
  fake.DescribeDevice(kDrive, description);
  fake.readMilliseconds = [&fake](std::uint64_t) {
    // Blocks are 1 MiB, so 5 ms a read is 200 MiB/s and 10 ms is 100 MiB/s. The division picks the
    // times from 1000 to 1999 ms.
    return fake.NowMilliseconds() / 1000 == 1 ? 5 : 10;
  };
  fake.PressKeyAt(3500);
}

TEST(Link, ARateAboveTheLinkIsNotedWithTheFastestIntervalAndTheLinksRate) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  ScriptLinkedDevice(fake, 150000000);  // 143.1 MiB/s
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  const std::vector<std::string> lines = SplitLines(fake.output);
  const json start = json::parse(lines.front());
  EXPECT_EQ(start["link"], (json{{"description", "SATA 1.5 Gbps"}, {"bytes_per_s", 150000000}}));
  const json summary = json::parse(lines.back());
  SCOPED_TRACE(summary.dump());
  // The three completed intervals hold about 100, 200 and 100 blocks, some 133 MiB/s on average.
  // That is below the link's 143.1, so the note can only come from comparing the fastest interval.
  ASSERT_LT(summary["mib_per_s"].get<double>(), 143.0) << "only an interval is faster";
  // After the confidence's note, which three uneven intervals call for.
  ASSERT_EQ(summary["notes"].size(), 2u);
  EXPECT_EQ(summary["notes"][1],
            "200.0 MiB/s is more than the device's link carries (143.1 MiB/s): the reads were "
            "answered by a cache or the volume is not what it seems.");

  // A second world, because the clock, the scripted key and the output collected so far belong to
  // the first one's model.
  platform::fake::World verboseWorld;
  platform::fake::Model& verbose = verboseWorld.model;
  ScriptLinkedDevice(verbose, 150000000);
  ASSERT_EQ(RunProgram(verboseWorld, {"-v", "C:"}), 0);
  const std::vector<std::string> text = SplitLines(verbose.output);
  EXPECT_NE(text.front().find(", link SATA 1.5 Gbps (143.1 MiB/s)"), std::string::npos)
      << text.front();
  EXPECT_EQ(text.back(),
            "note: 200.0 MiB/s is more than the device's link carries (143.1 MiB/s): the reads "
            "were answered by a cache or the volume is not what it seems.");
}

TEST(Link, NoNoteWithinTheLinkOrWhereItsRateIsNotKnown) {
  // 600000000 bytes/s is 572.2 MiB/s, well above the fastest interval's 200. With 0 there is no
  // rate to compare with, and taking it literally would put every interval above the link.
  for (const std::uint64_t link : {std::uint64_t{600000000}, std::uint64_t{0}}) {
    SCOPED_TRACE(link);
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    ScriptLinkedDevice(fake, link);
    ASSERT_EQ(RunProgram(world, {"-v", "C:"}), 0);
    EXPECT_EQ(fake.output.find("link carries"), std::string::npos) << fake.output;
    // Said where its rate is known, and only there.
    EXPECT_EQ(fake.output.find(", link SATA 1.5 Gbps (572.2 MiB/s)") != std::string::npos,
              link != 0)
        << fake.output;
  }
}

}  // namespace
