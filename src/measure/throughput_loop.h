// The measuring loop: reads blocks and prints each interval's rate and the average.
#pragma once

#include <cstdint>

#include "volume/drive_info.h"
#include "volume/read_channel.h"

struct ThroughputMeter {
  double intervalMiB;
  std::int32_t intervalStart;  // clock reading, milliseconds
  double totalMiB;
  double totalSeconds;
};

// Reads blocks at the placer's offsets, printing each interval's rate, until
// a key is pressed; then prints the average over the completed intervals and
// returns true. Prints the failure line and returns false when positioning
// or reading fails.
bool RunThroughputLoop(const DeviceHandle& device, const BlockBuffer& buffer,
                       const DriveInfo& drive);
