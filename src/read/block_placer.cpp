#include "read/block_placer.h"

namespace {

constexpr std::uint32_t kSeed = 5489;

}  // namespace

BlockPlacer::BlockPlacer(const DriveInfo& drive, std::uint32_t blockBytes)
    : BlockPlacer(drive, blockBytes, 0, drive.DiskSize) {}

BlockPlacer::BlockPlacer(const DriveInfo& drive, std::uint32_t blockBytes,
                         std::int64_t regionStart, std::int64_t regionBytes)
    : generator_(kSeed),
      start_(regionStart),
      range_(static_cast<double>(regionBytes - static_cast<std::int64_t>(blockBytes))),
      mask_(~(drive.SectorSize - 1u)) {}

std::uint32_t BlockPlacer::DrawOutput() { return static_cast<std::uint32_t>(generator_()); }

std::int64_t BlockPlacer::NextBlockOffset() {
  // One output per offset: y / 2^32 is exact and below 1, so the retry the
  // rule allows for never happens in practice.
  double unit;
  do {
    unit = static_cast<double>(DrawOutput()) * 0x1p-32;
  } while (!(unit < 1.0));
  const auto offset = static_cast<std::int64_t>(unit * range_);
  // Only the low half is masked; a device of 2^32 sectors or more keeps its
  // high bits as they are.
  const auto bits = static_cast<std::uint64_t>(offset);
  return start_ + static_cast<std::int64_t>((bits & 0xffffffff00000000u) |
                                            (static_cast<std::uint32_t>(bits) & mask_));
}
