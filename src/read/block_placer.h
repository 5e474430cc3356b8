// The offset generator: where each block is read.
#pragma once

#include <cstdint>
#include <random>

#include "volume/block_size.h"
#include "volume/drive_info.h"

// Chooses where each block is read: uniformly over the device, rounded down
// to the sector size, leaving room for a whole block before the end. Always
// seeded alike, so a device gets the same offsets in the same order on
// every run. Over a region, the same draws are scaled into the region: the
// region's start plus the offset the draw gives on a device as long as the
// region, so that, as on the whole device, the block that would end exactly
// at the end is never drawn (the draw is below 1). Reader k of several draws from the generator seeded with the
// fixed seed + k: reader 0 reads the one reader's sequence, and no two
// readers read the same places in the same order.
class BlockPlacer {
 public:
  // Offsets for blocks of `blockBytes`, which leave room for a whole block
  // before the end of the device.
  explicit BlockPlacer(const DriveInfo& drive, std::uint32_t blockBytes = BlockSize);
  // Offsets within `regionBytes` from `regionStart` on (a multiple of the
  // sector size), leaving room for a whole block before the region's end,
  // for reader `reader`.
  BlockPlacer(const DriveInfo& drive, std::uint32_t blockBytes, std::int64_t regionStart,
              std::int64_t regionBytes, std::uint32_t reader = 0);

  // A byte offset from the start of the device; before the region's start
  // when the region is smaller than a block. Inline: it runs once a read.
  std::int64_t NextBlockOffset() {
    // One output per offset: y / 2^32 is exact and below 1, so the retry
    // the rule allows for never happens in practice.
    double unit;
    do {
      unit = static_cast<double>(DrawOutput()) * 0x1p-32;
    } while (!(unit < 1.0));
    const auto offset = static_cast<std::int64_t>(unit * range_);
    // Only the low half is masked; a device of 2^32 sectors or more keeps
    // its high bits as they are.
    const auto bits = static_cast<std::uint64_t>(offset);
    return start_ + static_cast<std::int64_t>((bits & 0xffffffff00000000u) |
                                              (static_cast<std::uint32_t>(bits) & mask_));
  }

  // One raw 32-bit output of the MT19937 generator.
  std::uint32_t DrawOutput() { return static_cast<std::uint32_t>(generator_()); }

 private:
  // The standard library's MT19937: its state regenerates in straight
  // loops, without a modulo per word.
  std::mt19937 generator_;
  std::int64_t start_;
  double range_;
  std::uint32_t mask_;
};
