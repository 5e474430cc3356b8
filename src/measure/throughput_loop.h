// The measuring loop: reads blocks and prints each interval's rate and the average.
#pragma once

#include <cstdint>
#include <string>

#include "report/report.h"
#include "record/run_record.h"
#include "volume/drive_info.h"
#include "volume/read_channel.h"

struct LoopSettings {
  OutputFormat format = OutputFormat::Text;
  // End at the first interval end at or after this many seconds of
  // measuring; 0: only a key or a signal ends the run.
  std::int64_t timeLimitSeconds = 0;
  // Every read's size, and how many reads are kept in flight at once.
  std::uint32_t blockBytes = BlockSize;
  std::uint32_t queueDepth = 1;
  // What the system says of the device, for the notes; null: nothing.
  const platform::VolumeDescription* volume = nullptr;
  // The device read, as a failure names it: /dev/sdb1.
  std::string device;
};

// Reads blocks at the placer's offsets, reporting each interval's rate,
// until a key is pressed, the time limit is reached or a signal asks to end;
// then reports the average over the completed intervals and returns true.
// Reports the failure and returns false when positioning or reading fails,
// or returns false at once when a write to standard output fails.
//
// Fills `statistics` as it goes: each read's latency by the fine clock,
// blocks read as zeros, the device's I/O by others per interval, the blocks
// of each part of the device. The report shows the figures in the verbose
// and JSON formats.
bool RunThroughputLoop(const DeviceHandle& device, const BlockBuffer& buffer,
                       const DriveInfo& drive, const LoopSettings& settings,
                       RunStatistics* statistics);
