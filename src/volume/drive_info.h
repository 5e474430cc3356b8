// The block size and what the measurement needs to know about the device.
#pragma once

#include <cstdint>

// Every read, the read buffer, and the room kept below the end of the device.
constexpr std::uint32_t BlockSize = 0x100000;

// What the measurement needs to know about the target device.
struct DriveInfo {
  std::int64_t DiskSize;
  // The alignment unit for read offsets.
  std::uint32_t SectorSize;
};
