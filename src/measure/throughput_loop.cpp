#include "measure/throughput_loop.h"

#include "measure/block_placer.h"
#include "platform/platform.h"

namespace {

double SecondsBetween(std::int32_t start, std::int32_t end) {
  // Wrapping subtraction: the millisecond clock may pass 2^31 during a run.
  const auto ticks = static_cast<std::int32_t>(static_cast<std::uint32_t>(end) -
                                               static_cast<std::uint32_t>(start));
  return static_cast<double>(ticks) / 1000.0;
}

// The device's counters now, to count the next interval's other I/O from.
void ReadCounters(const DeviceHandle& device, platform::IoCounters* counters, bool* known) {
  *known = platform::ReadIoCounters(device.get(), counters) != FALSE;
}

}  // namespace

bool RunThroughputLoop(const DeviceHandle& device, const BlockBuffer& buffer,
                       const DriveInfo& drive, RunStatistics* statistics) {
  ThroughputMeter meter;
  meter.totalMiB = 0;
  meter.totalSeconds = 0;
  BlockPlacer placer(drive);
  // Before the first interval starts, so that none of it is timed.
  StartRunStatistics(statistics, drive.DiskSize);
  statistics->volumeKnown = platform::DescribeVolume(device.get(), &statistics->volume) != FALSE;
  platform::IoCounters counters;
  bool countersKnown = false;
  ReadCounters(device, &counters, &countersKnown);
  NoteCounters(statistics, countersKnown ? &counters : nullptr);
  meter.intervalStart = platform::clock();
  meter.intervalMiB = 0;
  const std::int32_t loopStart = meter.intervalStart;

  bool endRequested = false;
  while (!platform::_kbhit()) {
    const std::int64_t offset = placer.NextBlockOffset();
    DWORD bytesRead = 0;
    const std::int64_t readStart = platform::ReadFineClock();
    switch (ReadBlockAt(device, buffer, offset, &bytesRead)) {
      case ReadFailure::Positioning:
        platform::printf("SetFilePointerEx() failed: %u\n",
                         static_cast<unsigned>(platform::GetLastError()));
        return false;
      case ReadFailure::Reading:
        platform::printf("ReadFile() failed: %u\n",
                         static_cast<unsigned>(platform::GetLastError()));
        return false;
      case ReadFailure::None:
        break;
    }
    const std::int64_t readEnd = platform::ReadFineClock();
    // Asked after the read: a stop (Ctrl+Z) lands there, in a read, and the
    // interval in progress, this block included, spans it.
    const platform::RunSignal signal = platform::TakeRunSignal();
    if (signal == platform::RunSignal::EndRequested) {
      endRequested = true;
      break;
    }
    if (signal == platform::RunSignal::Resumed) {
      // Drop it, as printing time belongs to no interval; this block's read
      // time holds the stop, so it is not counted anywhere.
      DropInterval(statistics);
      ReadCounters(device, &counters, &countersKnown);
      NoteCounters(statistics, countersKnown ? &counters : nullptr);
      meter.intervalMiB = 0;
      meter.intervalStart = platform::clock();
      continue;
    }
    RecordBlock(statistics, offset, bytesRead, readEnd - readStart,
                LooksZeroFilled(buffer.get(), bytesRead));
    meter.intervalMiB += static_cast<double>(bytesRead) * 0x1p-20;
    const double elapsed = SecondsBetween(meter.intervalStart, platform::clock());
    if (elapsed >= 1.0) {
      ReadCounters(device, &counters, &countersKnown);
      FinishInterval(statistics, SecondsBetween(loopStart, meter.intervalStart), elapsed,
                     meter.intervalMiB, countersKnown ? &counters : nullptr);
      platform::printf("%f MB/s\n", meter.intervalMiB / elapsed);
      meter.totalMiB += meter.intervalMiB;
      meter.totalSeconds += elapsed;
      meter.intervalMiB = 0;
      // Read after the print, so that printing belongs to no interval.
      meter.intervalStart = platform::clock();
    }
  }
  if (!endRequested) platform::_getch();
  // No completed interval: no data over no time reads as zero.
  const double average = meter.totalSeconds > 0 ? meter.totalMiB / meter.totalSeconds : 0.0;
  platform::printf("\n%f MB/s\n", average);
  return true;
}
