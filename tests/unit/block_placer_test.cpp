#include "read/block_placer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "support/scratch.h"

namespace {

using test_support::kMiB;

TEST(BlockPlacerTest, DrawsThePublishedSequenceForSeed5489) {
  BlockPlacer placer(DriveInfo{1024 * kMiB, 512});
  std::mt19937 oracle;  // default seed 5489
  std::uint32_t last = 0;
  for (int i = 0; i < 10000; ++i) {
    last = placer.DrawOutput();
    ASSERT_EQ(last, oracle()) << "output " << i + 1;
  }
  EXPECT_EQ(last, 4123659995u);
}

// Reader k of several draws from the same generator seeded with the fixed
// seed + k; reader 0 is the one reader's sequence. Over a region, reader
// k's draws are scaled into the region as the one reader's are.
TEST(BlockPlacerTest, ReaderKDrawsTheSequenceOfTheFixedSeedPlusK) {
  const DriveInfo drive{1024 * kMiB, 512};
  for (std::uint32_t reader : {0u, 1u, 2u, 255u}) {
    SCOPED_TRACE("reader " + std::to_string(reader));
    BlockPlacer placer(drive, 4096, 0, drive.DiskSize, reader);
    std::mt19937 oracle(5489u + reader);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(placer.DrawOutput(), oracle()) << "output " << i + 1;
    // The region's start plus where the draw lands on a device as long as
    // the region.
    constexpr std::int64_t kStart = 100 * kMiB;
    constexpr std::int64_t kLength = 64 * kMiB;
    BlockPlacer inRegion(drive, 4096, kStart, kLength, reader);
    BlockPlacer alone(DriveInfo{kLength, 512}, 4096, 0, kLength, reader);
    for (int i = 0; i < 2000; ++i) {
      const std::int64_t offset = inRegion.NextBlockOffset();
      ASSERT_EQ(offset, kStart + alone.NextBlockOffset()) << "offset " << i + 1;
      ASSERT_LE(offset + 4096, kStart + kLength);
    }
  }
  BlockPlacer one(drive, 4096);
  BlockPlacer first(drive, 4096, 0, drive.DiskSize, 0);
  BlockPlacer second(drive, 4096, 0, drive.DiskSize, 1);
  const std::int64_t offset = one.NextBlockOffset();
  EXPECT_EQ(first.NextBlockOffset(), offset);
  EXPECT_NE(second.NextBlockOffset(), offset);
}

// Each offset comes from exactly one output, y / 2^32 times the range,
// truncated and masked in the low half; computed here from an independent
// generator.
std::int64_t ExpectedOffset(std::uint32_t y, std::int64_t diskSize, std::uint32_t sectorSize) {
  const double range = static_cast<double>(diskSize - kMiB);
  const auto truncated = static_cast<std::int64_t>(std::ldexp(static_cast<double>(y), -32) * range);
  const std::uint32_t mask = ~(sectorSize - 1u);
  const auto bits = static_cast<std::uint64_t>(truncated);
  return static_cast<std::int64_t>((bits & 0xffffffff00000000u) |
                                   (static_cast<std::uint32_t>(bits) & mask));
}

struct PlacementCase {
  const char* name;
  std::int64_t diskSize;
  std::uint32_t sectorSize;
};

class BlockPlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(BlockPlacementTest, OffsetsFollowTheGeneratorOneOutputEach) {
  const PlacementCase& c = GetParam();
  BlockPlacer placer(DriveInfo{c.diskSize, c.sectorSize});
  std::mt19937 oracle;
  for (int i = 0; i < 2000; ++i) {  // crosses three regenerations of the state
    ASSERT_EQ(placer.NextBlockOffset(),
              ExpectedOffset(static_cast<std::uint32_t>(oracle()), c.diskSize, c.sectorSize))
        << "offset " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BlockPlacementTest,
    ::testing::Values(PlacementCase{"Sectors512", 100 * 1000 * 1000 * 1000LL, 512},
                      PlacementCase{"Sectors4096", 100 * 1000 * 1000 * 1000LL, 4096},
                      PlacementCase{"ExactlyOneBlock", kMiB, 512},
                      PlacementCase{"HalfABlock", kMiB / 2, 512},
                      PlacementCase{"NotAPowerOfTwo", 10 * kMiB, 1000},
                      PlacementCase{"ZeroSector", 10 * kMiB, 0},
                      PlacementCase{"MoreThan2To32Sectors", (1LL << 32) * 4096 + 12345 * 4096,
                                    4096}),
    [](const ::testing::TestParamInfo<PlacementCase>& param) { return param.param.name; });

TEST(BlockPlacerTest, OffsetsAreAlignedAndLeaveRoomForABlock) {
  for (std::uint32_t sector : {512u, 4096u}) {
    const std::int64_t diskSize = 3 * kMiB + 7 * 512;  // not a multiple of 4096
    BlockPlacer placer(DriveInfo{diskSize, sector});
    for (int i = 0; i < 5000; ++i) {
      const std::int64_t offset = placer.NextBlockOffset();
      ASSERT_EQ(offset % sector, 0) << "sector " << sector;
      ASSERT_GE(offset, 0);
      ASSERT_LT(offset, diskSize - kMiB);
    }
  }
}

TEST(BlockPlacerTest, TwoPlacersForTheSameDeviceAgree) {
  const DriveInfo drive{500 * kMiB, 4096};
  BlockPlacer first(drive), second(drive);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(first.NextBlockOffset(), second.NextBlockOffset());
}

TEST(BlockPlacerTest, EdgeDevicesGiveTheOffsetsTheRuleImplies) {
  BlockPlacer oneBlock(DriveInfo{kMiB, 512});
  for (int i = 0; i < 100; ++i) ASSERT_EQ(oneBlock.NextBlockOffset(), 0);

  // The first output for seed 5489 is 3499211612, so the very first offset
  // of a device smaller than a block is already negative.
  BlockPlacer halfBlock(DriveInfo{kMiB / 2, 512});
  EXPECT_LT(halfBlock.NextBlockOffset(), 0);

  // Sector 1000: only the bits of 999 are cleared, not a multiple of 1000.
  BlockPlacer odd(DriveInfo{10 * kMiB, 1000});
  bool notMultiple = false;
  for (int i = 0; i < 100; ++i) {
    const std::int64_t offset = odd.NextBlockOffset();
    ASSERT_EQ(offset & 999, 0);
    notMultiple = notMultiple || offset % 1000 != 0;
  }
  EXPECT_TRUE(notMultiple);

  // Sector 0 clears the whole low half: on a device below 4 GiB, always 0.
  BlockPlacer zero(DriveInfo{2048 * kMiB, 0});
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zero.NextBlockOffset(), 0);
}

TEST(BlockPlacerTest, ReachesBeyond2To32SectorsOfAHugeDevice) {
  const std::int64_t diskSize = 15LL << 40;  // 15 TiB
  BlockPlacer placer(DriveInfo{diskSize, 4096});
  std::int64_t largest = 0;
  for (int i = 0; i < 10000; ++i) largest = std::max(largest, placer.NextBlockOffset());
  EXPECT_GT(largest, diskSize / 10 * 9);
  EXPECT_LT(largest, diskSize - kMiB);
}

// The places a region is read at, against those of a device as long as the
// region: the same positions moved to the region's start. The block that
// would end exactly at the end is never drawn, over a region as over the
// whole device: the generator leaves room for a whole block before the end
// and draws below it (u < 1), so the last place read starts one sector
// before the last one that fits.
struct PlacesCase {
  const char* name;
  std::int64_t start;
  std::int64_t bytes;
  std::uint32_t block;
  std::uint32_t sector;
  std::vector<std::int64_t> places;  // every offset drawn, from the region's start
};

class RegionPlacesTest : public ::testing::TestWithParam<PlacesCase> {};

std::set<std::int64_t> PlacesDrawn(BlockPlacer* placer, std::int64_t start) {
  std::set<std::int64_t> places;
  for (int i = 0; i < 20000; ++i) places.insert(placer->NextBlockOffset() - start);
  return places;
}

TEST_P(RegionPlacesTest, AreTheWholeDeviceRulesPlacesMovedToTheRegion) {
  const PlacesCase c = GetParam();
  const DriveInfo device{64 * kMiB, c.sector};
  BlockPlacer inRegion(device, c.block, c.start, c.bytes);
  BlockPlacer alone(DriveInfo{c.bytes, c.sector}, c.block);
  const std::set<std::int64_t> expected(c.places.begin(), c.places.end());
  EXPECT_EQ(PlacesDrawn(&inRegion, c.start), expected);
  EXPECT_EQ(PlacesDrawn(&alone, 0), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, RegionPlacesTest,
    ::testing::Values(
        // 16 KiB from 4096 in 8 KiB blocks: 4096 and 8192, never 12288.
        PlacesCase{"SixteenKiBInEightKiBBlocks", 4096, 16384, 8192, 4096, {0, 4096}},
        PlacesCase{"OneBlockExactly", 8192, 8192, 8192, 4096, {0}},
        PlacesCase{"OneSectorMoreThanABlock", 0, 8192 + 4096, 8192, 4096, {0}},
        PlacesCase{"FiveSectorsOf512", 1536, 5 * 512, 1024, 512, {0, 512, 1024}},
        PlacesCase{"OneMiBBlocksIn3MiB", 1 * kMiB, 3 * kMiB, kMiB, 1 * kMiB,
                   {0, 1 * kMiB}}),
    [](const ::testing::TestParamInfo<PlacesCase>& param) { return param.param.name; });

}  // namespace
