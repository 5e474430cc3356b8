#include "measure/throughput_loop.h"

#include "measure/block_placer.h"
#include "platform/platform.h"

namespace {

std::int32_t MillisecondsBetween(std::int32_t start, std::int32_t end) {
  // Wrapping subtraction: the millisecond clock may pass 2^31 during a run.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(end) -
                                   static_cast<std::uint32_t>(start));
}

double SecondsBetween(std::int32_t start, std::int32_t end) {
  return static_cast<double>(MillisecondsBetween(start, end)) / 1000.0;
}

// Wall time since the loop's first clock reading, carried forward reading by
// reading so that it stays right past the 32-bit clock's wrap.
struct RunClock {
  std::int32_t lastReading;
  std::int64_t elapsedMilliseconds;
};

void AdvanceRunClock(RunClock* clock, std::int32_t reading) {
  clock->elapsedMilliseconds += MillisecondsBetween(clock->lastReading, reading);
  clock->lastReading = reading;
}

void StartInterval(ThroughputMeter* meter, RunClock* clock) {
  meter->intervalMiB = 0;
  meter->intervalStart = platform::clock();
  AdvanceRunClock(clock, meter->intervalStart);
}

// The device's counters now, to count the next interval's other I/O from;
// null where the system keeps none.
const platform::IoCounters* ReadCounters(const DeviceHandle& device,
                                         platform::IoCounters* counters) {
  return platform::ReadIoCounters(device.get(), counters) ? counters : nullptr;
}

}  // namespace

bool RunThroughputLoop(const DeviceHandle& device, const BlockBuffer& buffer,
                       const DriveInfo& drive, const LoopSettings& settings,
                       RunStatistics* statistics) {
  ThroughputMeter meter{};
  BlockPlacer placer(drive);
  // Before the first interval starts, so that none of it is timed.
  StartRunStatistics(statistics, drive.DiskSize);
  platform::IoCounters counters;
  NoteCounters(statistics, ReadCounters(device, &counters));
  meter.intervalStart = platform::clock();
  RunClock runClock{meter.intervalStart, 0};
  const std::int64_t timeLimitMilliseconds = settings.timeLimitSeconds * 1000;

  RunEnding ending = RunEnding::Key;
  while (!platform::_kbhit()) {
    const std::int64_t offset = placer.NextBlockOffset();
    DWORD bytesRead = 0;
    const std::int64_t readStart = platform::ReadFineClock();
    switch (ReadBlockAt(device, buffer, offset, &bytesRead)) {
      case ReadFailure::Positioning:
        ReportFailure(settings.format,
                      OnDevice(DescribeFailure("SetFilePointerEx() failed",
                                               static_cast<std::uint32_t>(platform::GetLastError())),
                               settings.device));
        return false;
      case ReadFailure::Reading:
        ReportFailure(settings.format,
                      OnDevice(DescribeFailure("ReadFile() failed",
                                               static_cast<std::uint32_t>(platform::GetLastError())),
                               settings.device));
        return false;
      case ReadFailure::None:
        break;
    }
    const std::int64_t readEnd = platform::ReadFineClock();
    // Asked after the read: a stop (Ctrl+Z) lands there, in a read, and the
    // interval in progress, this block included, spans it.
    const platform::RunSignal signal = platform::TakeRunSignal();
    if (signal == platform::RunSignal::EndRequested) {
      ending = RunEnding::Signal;
      break;
    }
    if (signal == platform::RunSignal::Resumed) {
      // Drop it, as printing time belongs to no interval; this block's read
      // time holds the stop, so it is not counted anywhere.
      DropInterval(statistics);
      NoteCounters(statistics, ReadCounters(device, &counters));
      StartInterval(&meter, &runClock);
      continue;
    }
    RecordBlock(statistics, offset, bytesRead, readEnd - readStart,
                LooksZeroFilled(buffer.get(), bytesRead));
    meter.intervalMiB += static_cast<double>(bytesRead) * 0x1p-20;
    const std::int32_t now = platform::clock();
    const double elapsed = SecondsBetween(meter.intervalStart, now);
    if (elapsed >= 1.0) {
      // Counted whole by RecordBlock, for the JSON output; taken before
      // FinishInterval empties the tally.
      const std::uint64_t intervalBytes = statistics->current.bytesRead;
      const std::uint64_t intervalBlocks = statistics->current.blocks;
      // The run clock stands at the interval's start until advanced here.
      const double startSeconds = static_cast<double>(runClock.elapsedMilliseconds) / 1000.0;
      AdvanceRunClock(&runClock, now);
      FinishInterval(statistics, startSeconds, elapsed, meter.intervalMiB,
                     ReadCounters(device, &counters));
      IntervalReport interval;
      interval.index = ++meter.intervals;
      interval.elapsedSeconds = static_cast<double>(runClock.elapsedMilliseconds) / 1000.0;
      interval.seconds = elapsed;
      interval.bytes = intervalBytes;
      interval.blocks = intervalBlocks;
      interval.mebibytes = meter.intervalMiB;
      interval.statistics = &statistics->intervals.back();
      if (!ReportInterval(settings.format, interval)) return false;
      meter.totalMiB += meter.intervalMiB;
      meter.totalSeconds += elapsed;
      meter.totalBytes += intervalBytes;
      if (timeLimitMilliseconds > 0 && runClock.elapsedMilliseconds >= timeLimitMilliseconds) {
        ending = RunEnding::Time;
        break;
      }
      // Read after the print, so that printing belongs to no interval.
      StartInterval(&meter, &runClock);
    }
  }
  if (ending == RunEnding::Key) platform::_getch();
  RunSummary summary;
  summary.intervals = meter.intervals;
  summary.seconds = meter.totalSeconds;
  summary.bytes = meter.totalBytes;
  summary.mebibytes = meter.totalMiB;
  summary.endedBy = ending;
  summary.statistics = statistics;
  return ReportSummary(settings.format, summary);
}
