// What the measurement needs to know about the device.
#pragma once

#include <cstdint>

// What the measurement needs to know about the target device.
struct DriveInfo {
  std::int64_t DiskSize;
  // The alignment unit for read offsets.
  std::uint32_t SectorSize;
};
