// The measuring loop: reads blocks and prints each interval's rate and the average.
#pragma once

#include <cstdint>

#include "measure/run_statistics.h"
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
//
// Fills `statistics` as it goes, printing none of it: each read's latency by
// the fine clock, blocks read as zeros, the device's I/O by others per
// interval, the blocks of each part of the device, and the device's
// description. On return it holds the completed intervals (the same ones
// the rate lines and the average cover), also after a failure; the output
// reads it with ConfidenceOf, PartsOf, NotesOf (measure/run_statistics.h).
bool RunThroughputLoop(const DeviceHandle& device, const BlockBuffer& buffer,
                       const DriveInfo& drive, RunStatistics* statistics);
