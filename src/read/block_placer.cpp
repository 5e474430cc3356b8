#include "read/block_placer.h"

namespace {

constexpr std::uint32_t kSeed = 5489;
constexpr std::size_t kMiddle = 397;
constexpr std::uint32_t kUpperMask = 0x80000000u;
constexpr std::uint32_t kLowerMask = 0x7fffffffu;
constexpr std::uint32_t kTwist = 0x9908b0dfu;

}  // namespace

BlockPlacer::BlockPlacer(const DriveInfo& drive, std::uint32_t blockBytes)
    : index_(kStateWords),
      range_(static_cast<double>(drive.DiskSize - static_cast<std::int64_t>(blockBytes))),
      mask_(~(drive.SectorSize - 1u)) {
  state_[0] = kSeed;
  for (std::size_t i = 1; i < kStateWords; ++i) {
    state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
  }
}

void BlockPlacer::Regenerate() {
  for (std::size_t i = 0; i < kStateWords; ++i) {
    const std::uint32_t y = (state_[i] & kUpperMask) | (state_[(i + 1) % kStateWords] & kLowerMask);
    state_[i] = state_[(i + kMiddle) % kStateWords] ^ (y >> 1) ^ ((y & 1u) != 0 ? kTwist : 0u);
  }
  index_ = 0;
}

std::uint32_t BlockPlacer::DrawOutput() {
  if (index_ == kStateWords) Regenerate();
  std::uint32_t y = state_[index_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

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
  return static_cast<std::int64_t>((bits & 0xffffffff00000000u) |
                                   (static_cast<std::uint32_t>(bits) & mask_));
}
