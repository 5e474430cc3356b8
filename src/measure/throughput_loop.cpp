#include "measure/throughput_loop.h"

#include "platform/elapsed_milliseconds.h"
#include "platform/platform.h"

namespace {

using platform::MillisecondsBetween;

// What every reader feeds: the run's record, the clock its intervals are
// timed by, the device's counters, and where the run stops.
struct Accounting {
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

double ElapsedSeconds(const Accounting& accounting) {
  return static_cast<double>(accounting.elapsedMilliseconds) / 1000.0;
}

void AdvanceRunClock(Accounting* accounting, std::int32_t reading) {
  accounting->elapsedMilliseconds += MillisecondsBetween(accounting->lastReading, reading);
  accounting->lastReading = reading;
}

// The device's counters now, to count the next interval's other I/O from;
// null where the system keeps none.
const platform::IoCounters* ReadCounters(Accounting* accounting) {
  return platform::ReadIoCounters(accounting->device, &accounting->counters)
             ? &accounting->counters
             : nullptr;
}

void BeginInterval(Accounting* accounting) {
  accounting->intervalStart = platform::clock();
  AdvanceRunClock(accounting, accounting->intervalStart);
  StartInterval(accounting->statistics, ElapsedSeconds(*accounting));
}

// The interval in progress spans a stop: printing time belongs to no
// interval, so it is dropped, and the next one starts now.
template <typename Reader>
void VoidInterval(Accounting* accounting, const Reader& reader) {
  NoteCounters(accounting->statistics, ReadCounters(accounting));
  accounting->voidedMark = reader.VoidedBytes();
  BeginInterval(accounting);
}

enum class Verdict { Continue, TimeIsUp, WriteFailed };

// Adds a batch of reads to the interval in progress, and then closes and
// reports the interval once it has lasted a second: reads taken together
// count together, in the interval their batch closes.
template <typename Reader>
Verdict AccountForBatch(Accounting* accounting, const Reader& reader, const ReadBatch& batch) {
  RunStatistics* statistics = accounting->statistics;
  for (std::uint32_t i = 0; i < batch.count; ++i) {
    const CompletedBlock& block = batch.blocks[i];
    RecordBlock(statistics, block.offset, block.bytesRead, block.bytesAsked, block.nanoseconds,
                block.zeroFilled);
  }
  RecordBatchTime(statistics, batch.chargedNanoseconds);
  const std::int32_t now = platform::clock();
  const std::int32_t milliseconds = MillisecondsBetween(accounting->intervalStart, now);
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  if (!(seconds >= 1.0)) return Verdict::Continue;
  AdvanceRunClock(accounting, now);
  FinishInterval(statistics, ElapsedSeconds(*accounting), seconds, ReadCounters(accounting),
                 reader.UncountedBytes(accounting->voidedMark));
  accounting->voidedMark = reader.VoidedBytes();
  if (!ReportInterval(accounting->settings->format, statistics->current,
                      accounting->settings->profile)) {
    return Verdict::WriteFailed;
  }
  if (accounting->timeLimitMilliseconds > 0 &&
      accounting->elapsedMilliseconds >= accounting->timeLimitMilliseconds) {
    return Verdict::TimeIsUp;
  }
  // Read after the print, so that printing belongs to no interval.
  BeginInterval(accounting);
  return Verdict::Continue;
}

// The one loop, for any reader: TakeBatch hands over the reads completed
// together (false on a failure, which Failure describes);
// VoidReadsInFlight forgets reads that span a stop; Finish ends what is
// still in flight, within a bound.
template <typename Reader>
bool MeasureWith(Reader* reader, HANDLE device, std::int64_t deviceBytes,
                 const LoopSettings& settings, RunStatistics* statistics, RunEnding* endedBy) {
  Accounting accounting{};
  accounting.statistics = statistics;
  accounting.settings = &settings;
  accounting.device = device;
  accounting.timeLimitMilliseconds = settings.timeLimitSeconds * 1000;
  // Before the first interval starts, so that none of it is timed.
  StartRunStatistics(statistics, deviceBytes, settings.regionStart);
  NoteCounters(statistics, ReadCounters(&accounting));
  accounting.intervalStart = platform::clock();
  accounting.lastReading = accounting.intervalStart;

  RunEnding ending = RunEnding::Key;
  while (!platform::_kbhit()) {
    ReadBatch batch;
    if (!reader->TakeBatch(&batch)) {
      // The failure line on a line of its own, not after a profile's status.
      if (settings.profile != nullptr) platform::ShowProgress("");
      ReportFailure(settings.format, OnDevice(reader->Failure(), settings.device));
      return false;
    }
    // Asked after the reads: a stop (Ctrl+Z) lands there, in a wait, and
    // the interval in progress, this batch included, spans it.
    const platform::RunSignal signal = platform::TakeRunSignal();
    if (signal == platform::RunSignal::Resumed) {
      reader->VoidReadsInFlight();
      VoidInterval(&accounting, *reader);
      continue;
    }
    const Verdict verdict = AccountForBatch(&accounting, *reader, batch);
    if (verdict == Verdict::WriteFailed) return false;
    if (verdict == Verdict::TimeIsUp) {
      ending = RunEnding::Time;
      break;
    }
    // As a key: the reads taken when it came are counted.
    if (signal == platform::RunSignal::EndRequested) {
      ending = RunEnding::Signal;
      break;
    }
  }
  if (ending == RunEnding::Key) platform::_getch();
  statistics->end.readsInFlight = reader->ReadsInFlight();
  statistics->end.bytesInFlight = reader->UncountedBytes(reader->VoidedBytes());
  statistics->end.readsLeft = reader->Finish(kEndWaitMilliseconds);
  if (endedBy != nullptr) *endedBy = ending;
  RunSummary summary;
  summary.endedBy = ending;
  summary.statistics = statistics;
  summary.volume = settings.volume;
  summary.profile = settings.profile;
  summary.regionGiven = settings.regionGiven;
  return ReportSummary(settings.format, summary);
}

}  // namespace

bool MeasureThroughput(SynchronousReader* reader, HANDLE device, std::int64_t deviceBytes,
                       const LoopSettings& settings, RunStatistics* statistics,
                       RunEnding* endedBy) {
  return MeasureWith(reader, device, deviceBytes, settings, statistics, endedBy);
}

bool MeasureThroughput(QueuedReader* reader, HANDLE device, std::int64_t deviceBytes,
                       const LoopSettings& settings, RunStatistics* statistics,
                       RunEnding* endedBy) {
  return MeasureWith(reader, device, deviceBytes, settings, statistics, endedBy);
}
