// The offset generator: where each block is read.
#pragma once

#include <cstdint>
#include <random>

#include "volume/drive_info.h"

// Chooses where each block is read: uniformly over the device, rounded down
// to the sector size, leaving room for a whole block before the end. Always
// seeded alike, so a device gets the same offsets in the same order on
// every run.
class BlockPlacer {
 public:
  // Offsets for blocks of `blockBytes`, which leave room for a whole block
  // before the end of the device.
  explicit BlockPlacer(const DriveInfo& drive, std::uint32_t blockBytes = BlockSize);

  // A byte offset from the start of the device; negative when the device is
  // smaller than a block.
  std::int64_t NextBlockOffset();

  // One raw 32-bit output of the MT19937 generator.
  std::uint32_t DrawOutput();

 private:
  // The standard library's MT19937: its state regenerates in straight
  // loops, without a modulo per word.
  std::mt19937 generator_;
  double range_;
  std::uint32_t mask_;
};
