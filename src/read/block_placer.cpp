/*
 * Sets up the scale and mask that NextBlockOffset draws with; a whole device is the region from 0
 * to DiskSize, so both constructors share one path.
 */
#include "read/block_placer.h"

namespace {

constexpr std::uint32_t kSeed = 5489;

}  // namespace

BlockPlacer::BlockPlacer(const DriveInfo& drive, std::uint32_t blockBytes)
    : BlockPlacer(drive, blockBytes, 0, drive.DiskSize) {}

BlockPlacer::BlockPlacer(const DriveInfo& drive, std::uint32_t blockBytes,
                         std::int64_t regionStart, std::int64_t regionBytes, std::uint32_t reader)
    : generator_(kSeed + reader),
      start_(regionStart),
      range_(static_cast<double>(regionBytes - static_cast<std::int64_t>(blockBytes))),
      mask_(~(drive.SectorSize - 1u)) {}
