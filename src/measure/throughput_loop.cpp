#include "measure/throughput_loop.h"

#include "read/block_placer.h"
#include "read/synchronous_reader.h"
#include "read/queued_reader.h"
#include "read/zero_check.h"
#include "platform/platform.h"

namespace {

std::int32_t MillisecondsBetween(std::int32_t start, std::int32_t end) {
  // Wrapping subtraction: the millisecond clock may pass 2^31 during a run.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(end) -
                                   static_cast<std::uint32_t>(start));
}

// The accounting every reader feeds: the run's record, the clock its
// intervals are timed by, and where the run stops.
struct Measurement {
  RunStatistics* statistics;
  const LoopSettings* settings;
  HANDLE device;
  std::int32_t intervalStart;  // clock reading
  // Wall time since the loop's first clock reading, carried forward reading
  // by reading so that it stays right past the 32-bit clock's wrap.
  std::int32_t lastReading;
  std::int64_t elapsedMilliseconds;
  std::int64_t timeLimitMilliseconds;
  platform::IoCounters counters;
  // The reader's mark of its voided reads where the interval started.
  std::uint64_t voidedMark;
};

double ElapsedSeconds(const Measurement& measurement) {
  return static_cast<double>(measurement.elapsedMilliseconds) / 1000.0;
}

void AdvanceRunClock(Measurement* measurement, std::int32_t reading) {
  measurement->elapsedMilliseconds += MillisecondsBetween(measurement->lastReading, reading);
  measurement->lastReading = reading;
}

// The device's counters now, to count the next interval's other I/O from;
// null where the system keeps none.
const platform::IoCounters* ReadCounters(Measurement* measurement) {
  return platform::ReadIoCounters(measurement->device, &measurement->counters)
             ? &measurement->counters
             : nullptr;
}

void BeginInterval(Measurement* measurement) {
  measurement->intervalStart = platform::clock();
  AdvanceRunClock(measurement, measurement->intervalStart);
  StartInterval(measurement->statistics, ElapsedSeconds(*measurement));
}

// The interval in progress spans a stop: printing time belongs to no
// interval, so it is dropped, and the next one starts now.
template <typename Reader>
void VoidInterval(Measurement* measurement, const Reader& reader) {
  NoteCounters(measurement->statistics, ReadCounters(measurement));
  measurement->voidedMark = reader.VoidedBytes();
  BeginInterval(measurement);
}

enum class Verdict { Continue, TimeIsUp, WriteFailed };

// Adds a completed read to the interval in progress, and closes and reports
// the interval once it has lasted a second.
template <typename Reader>
Verdict AccountForRead(Measurement* measurement, const Reader& reader,
                       const CompletedBlock& block) {
  RunStatistics* statistics = measurement->statistics;
  RecordBlock(statistics, block.offset, block.bytesRead, block.bytesAsked, block.nanoseconds,
              block.chargedNanoseconds,
              LooksZeroFilled(block.data, block.bytesRead));
  const std::int32_t now = platform::clock();
  const std::int32_t milliseconds = MillisecondsBetween(measurement->intervalStart, now);
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  if (!(seconds >= 1.0)) return Verdict::Continue;
  AdvanceRunClock(measurement, now);
  FinishInterval(statistics, ElapsedSeconds(*measurement), seconds, ReadCounters(measurement),
                 reader.UncountedBytes(measurement->voidedMark));
  measurement->voidedMark = reader.VoidedBytes();
  if (!ReportInterval(measurement->settings->format, statistics->current)) {
    return Verdict::WriteFailed;
  }
  if (measurement->timeLimitMilliseconds > 0 &&
      measurement->elapsedMilliseconds >= measurement->timeLimitMilliseconds) {
    return Verdict::TimeIsUp;
  }
  // Read after the print, so that printing belongs to no interval.
  BeginInterval(measurement);
  return Verdict::Continue;
}

// The one loop, for any reader: ReadNext hands over the next completed read
// (false on a failure, which Failure describes); VoidReadsInFlight forgets
// reads that span a stop.
template <typename Reader>
bool MeasureWith(Reader* reader, Measurement* measurement) {
  const LoopSettings& settings = *measurement->settings;
  RunEnding ending = RunEnding::Key;
  while (!platform::_kbhit()) {
    CompletedBlock block;
    if (!reader->ReadNext(&block)) {
      ReportFailure(settings.format, OnDevice(reader->Failure(), settings.device));
      return false;
    }
    // Asked after the read: a stop (Ctrl+Z) lands there, in a read, and the
    // interval in progress, this block included, spans it.
    const platform::RunSignal signal = platform::TakeRunSignal();
    if (signal == platform::RunSignal::Resumed) {
      reader->VoidReadsInFlight();
      VoidInterval(measurement, *reader);
      continue;
    }
    const Verdict verdict = AccountForRead(measurement, *reader, block);
    if (verdict == Verdict::WriteFailed) return false;
    if (verdict == Verdict::TimeIsUp) {
      ending = RunEnding::Time;
      break;
    }
    // As a key: the read that was under way when it came is counted.
    if (signal == platform::RunSignal::EndRequested) {
      ending = RunEnding::Signal;
      break;
    }
  }
  if (ending == RunEnding::Key) platform::_getch();
  RunSummary summary;
  summary.endedBy = ending;
  summary.statistics = measurement->statistics;
  summary.volume = settings.volume;
  return ReportSummary(settings.format, summary);
}

}  // namespace

bool RunThroughputLoop(const DeviceHandle& device, const BlockBuffer& buffer,
                       const DriveInfo& drive, const LoopSettings& settings,
                       RunStatistics* statistics) {
  Measurement measurement{};
  measurement.statistics = statistics;
  measurement.settings = &settings;
  measurement.device = device.get();
  measurement.timeLimitMilliseconds = settings.timeLimitSeconds * 1000;
  // Before the first interval starts, so that none of it is timed.
  StartRunStatistics(statistics, drive.DiskSize);
  NoteCounters(statistics, ReadCounters(&measurement));
  measurement.intervalStart = platform::clock();
  measurement.lastReading = measurement.intervalStart;
  if (settings.queueDepth <= 1) {
    SynchronousReader reader(device, buffer, drive, settings.blockBytes);
    return MeasureWith(&reader, &measurement);
  }
  // Destroyed before the caller frees the buffer: no read is left in flight.
  QueuedReader reader(device, buffer, drive, settings.blockBytes, settings.queueDepth);
  if (!reader.Start()) {
    ReportFailure(settings.format, OnDevice(reader.Failure(), settings.device));
    return false;
  }
  return MeasureWith(&reader, &measurement);
}
