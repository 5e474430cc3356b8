#include "measure/throughput_loop.h"

#include "measure/reader_clocks.h"
#include "read/reader.h"
#include "platform/system.h"

#include <algorithm>

static_assert(IsReader<SynchronousReader>::value && IsReader<QueuedReader>::value,
              "each reader keeps the contract read/reader.h states");

namespace {

// What every loop keeps of a run: the run's record, the clock its
// intervals are timed by, the device's counters, and where the run stops.
struct ThroughputMeter {
  platform::System* system;
  RunStatistics* statistics;
  const LoopSettings* settings;
  Reporter* reporter;
  platform::Volume* device;
  std::int64_t intervalStart;  // clock reading
  // Wall time since the loop's first clock reading.
  std::int64_t lastReading;
  std::int64_t elapsedMilliseconds;
  std::int64_t timeLimitMilliseconds;
  platform::IoCounters counters;
  // The reader's mark of its voided reads where the interval started.
  std::uint64_t voidedMark;
  // The bytes of the reads in flight where the interval started.
  std::uint64_t inFlightMark;
  ReaderClocks* clocks;
};

double ElapsedSeconds(const ThroughputMeter& meter) {
  return static_cast<double>(meter.elapsedMilliseconds) / 1000.0;
}

void AdvanceRunClock(ThroughputMeter* meter, std::int64_t reading) {
  meter->elapsedMilliseconds += reading - meter->lastReading;
  meter->lastReading = reading;
}

// The device's counters now, to count the next interval's other I/O from;
// null where the system keeps none.
const platform::IoCounters* ReadCounters(ThroughputMeter* meter) {
  return meter->system->ReadIoCounters(meter->device, &meter->counters) == 0 ? &meter->counters
                                                                            : nullptr;
}

void BeginInterval(ThroughputMeter* meter) {
  meter->intervalStart = LoopMilliseconds(*meter->system);
  AdvanceRunClock(meter, meter->intervalStart);
  StartInterval(meter->statistics, ElapsedSeconds(*meter));
}

// The interval in progress spans a stop: printing time belongs to no
// interval, so it is dropped, and the next one starts now.
template <typename Reader>
void VoidInterval(ThroughputMeter* meter, const Reader& reader) {
  NoteCounters(meter->statistics, ReadCounters(meter));
  meter->voidedMark = reader.VoidedBytes();
  meter->inFlightMark = reader.UncountedBytes(meter->voidedMark);
  BeginInterval(meter);
  RestartReaderClocks(meter->clocks);
}

// Where the loop's clock read `startMilliseconds`, the wall clock's
// millisecond, from one reading of each clock taken together: the
// intervals' wall-clock ends follow the loop's clock from there.
void StampWallClock(platform::System& system, std::int64_t startMilliseconds,
                    RunStatistics* statistics) {
  const std::int64_t now = system.NowNanoseconds();
  const std::int64_t wall = system.WallClockNanoseconds();
  const std::int64_t sinceStart = now - startMilliseconds * 1000000;
  statistics->wallMillisecondsAtStart = (wall - sinceStart + 500000) / 1000000;
}

// The meter of a run for every loop, its record started and its first
// interval begun: after the setup, so that none of it is timed.
ThroughputMeter StartThroughputMeter(platform::System& system, platform::Volume* device,
                                     const LoopSettings& settings,
                                     Reporter& reporter, RunStatistics* statistics,
                                     ReaderClocks* clocks) {
  ThroughputMeter meter{};
  meter.system = &system;
  meter.statistics = statistics;
  meter.settings = &settings;
  meter.reporter = &reporter;
  meter.device = device;
  meter.timeLimitMilliseconds = settings.timeLimitSeconds * 1000;
  meter.clocks = clocks;
  StartRunStatistics(statistics, settings.region.bytes, settings.region.start);
  statistics->pacing = settings.pacing;
  NoteCounters(statistics, ReadCounters(&meter));
  meter.intervalStart = LoopMilliseconds(system);
  meter.lastReading = meter.intervalStart;
  StampWallClock(system, meter.intervalStart, statistics);
  RestartReaderClocks(clocks);
  return meter;
}

enum class Verdict { Continue, TimeIsUp, WriteFailed };

// Adds a batch of reads to the interval in progress, and then closes and
// reports the interval once it has lasted a second: reads taken together
// count together, in the interval their batch closes.
template <typename Reader>
Verdict AccountForBatch(ThroughputMeter* meter, const Reader& reader, const ReadBatch& batch) {
  RunStatistics* statistics = meter->statistics;
  RecordBatch(statistics, batch);
  const std::int64_t now = LoopMilliseconds(*meter->system);
  const std::int64_t milliseconds = now - meter->intervalStart;
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  if (!(seconds >= 1.0)) return Verdict::Continue;
  AdvanceRunClock(meter, now);
  statistics->current.processor = TakeProcessorUse(meter->clocks);
  const std::uint64_t inFlight = reader.UncountedBytes(reader.VoidedBytes());
  FinishInterval(statistics, ElapsedSeconds(*meter), seconds, ReadCounters(meter),
                 reader.VoidedBytes() - meter->voidedMark,
                 std::max(meter->inFlightMark, inFlight));
  meter->voidedMark = reader.VoidedBytes();
  meter->inFlightMark = inFlight;
  if (!meter->reporter->Interval(statistics->current)) return Verdict::WriteFailed;
  if (meter->timeLimitMilliseconds > 0 &&
      meter->elapsedMilliseconds >= meter->timeLimitMilliseconds) {
    return Verdict::TimeIsUp;
  }
  // Read after the print, so that printing belongs to no interval.
  BeginInterval(meter);
  return Verdict::Continue;
}

// The run's end, for every loop: what ended it, and the summary.
bool ReportEnd(Reporter& reporter, const RunStatistics* statistics, RunEnding ending,
               RunEnding* endedBy) {
  if (endedBy != nullptr) *endedBy = ending;
  return reporter.Summary(*statistics, ending);
}

// The loop that reads itself, for either reader (read/reader.h says what
// it asks of one).
template <typename Reader>
bool MeasureOneReader(platform::System& system, Reader* reader, platform::Volume* device,
                      const LoopSettings& settings,
                      Reporter& reporter, RunStatistics* statistics, RunEnding* endedBy) {
  // One reader, which reads in this very thread.
  ReaderClocks clocks(system);
  AddCallingReader(&clocks);
  ThroughputMeter meter =
      StartThroughputMeter(system, device, settings, reporter, statistics, &clocks);

  RunEnding ending = RunEnding::Key;
  while (!system.KeyWaiting()) {
    ReadBatch batch;
    if (!reader->TakeBatch(&batch)) {
      reporter.Failure(reader->Failure());
      return false;
    }
    // Asked after the reads: a stop (Ctrl+Z) lands there, in a wait, and
    // the interval in progress, this batch included, spans it.
    const platform::RunSignal signal = system.TakeRunSignal();
    if (signal == platform::RunSignal::Resumed) {
      reader->VoidReadsInFlight();
      VoidInterval(&meter, *reader);
      continue;
    }
    const Verdict verdict = AccountForBatch(&meter, *reader, batch);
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
  if (ending == RunEnding::Key) system.TakeKey();
  statistics->end.readsInFlight = reader->ReadsInFlight();
  statistics->end.bytesInFlight = reader->UncountedBytes(reader->VoidedBytes());
  statistics->end.readsLeft = reader->Finish(kEndWaitMilliseconds);
  return ReportEnd(reporter, statistics, ending, endedBy);
}

// Bytes of the readers' reads voided by a stop that have completed.
std::uint64_t VoidedBytesOf(const ReaderTeam& team) {
  std::uint64_t bytes = 0;
  for (const auto& desk : team.desks) bytes += desk->voidedBytes.load(std::memory_order_relaxed);
  return bytes;
}

// Waits until every reader has answered order `number`; false when one
// failed instead. For a close (`closing`), a reader that waits on the device
// meanwhile is answered for (CloseIntervalFor), so that the line is not
// held by a read that does not come back; `last`, the run ends there.
bool AwaitAnswers(ReaderTeam* team, std::uint64_t number, bool closing = false,
                  bool last = false) {
  for (;;) {
    if (team->board.firstFailed.load(std::memory_order_acquire) >= 0) return false;
    bool all = true;
    for (const auto& desk : team->desks) {
      if (desk->answered.load(std::memory_order_acquire) == number) continue;
      if (closing && CloseIntervalFor(desk.get(), number, last)) continue;
      all = false;
    }
    if (all) return true;
    team->system.WaitMilliseconds(1);
  }
}

// The others stop and end their reads first: the failure line is the
// run's last word, and nothing counted since the last interval is shown.
bool EndWithFailure(ReaderTeam* team, Reporter& reporter) {
  StopReaders(team);
  const auto failed = static_cast<std::size_t>(team->board.firstFailed.load());
  reporter.Failure(team->desks[failed]->failure);
  return false;
}

// The loop for readers in threads: it reads no device itself, but closes
// the intervals by its one clock and sums what each reader hands over.
// The readers read on while a line is printed, so that each interval
// starts where the one before ended.
bool MeasureTeam(platform::System& system, ReaderTeam* team, platform::Volume* device,
                 const LoopSettings& settings, Reporter& reporter,
                 RunStatistics* statistics, RunEnding* endedBy) {
  // Each reader's clock, as its thread opened it.
  ReaderClocks clocks(system);
  for (const auto& desk : team->desks) {
    AddReaderClock(&clocks, desk->clock);
    desk->clock = nullptr;
  }
  ThroughputMeter meter =
      StartThroughputMeter(system, device, settings, reporter, statistics, &clocks);
  PostOrder(&team->board, ReaderOrder::Read, meter.intervalStart);

  RunEnding ending = RunEnding::Key;
  for (;;) {
    if (team->board.firstFailed.load(std::memory_order_acquire) >= 0) {
      return EndWithFailure(team, reporter);
    }
    if (system.KeyWaiting()) break;
    const platform::RunSignal signal = system.TakeRunSignal();
    if (signal == platform::RunSignal::Resumed) {
      // The interval in progress spans the stop: every reader drops it and
      // waits, and the next one starts when all have.
      if (!AwaitAnswers(team, PostOrder(&team->board, ReaderOrder::VoidInterval,
                                                  LoopMilliseconds(system)))) {
        return EndWithFailure(team, reporter);
      }
      NoteCounters(statistics, ReadCounters(&meter));
      meter.voidedMark = VoidedBytesOf(*team);
      BeginInterval(&meter);
      RestartReaderClocks(&clocks);
      PostOrder(&team->board, ReaderOrder::Read, meter.intervalStart);
      continue;
    }
    if (signal == platform::RunSignal::EndRequested) {
      ending = RunEnding::Signal;
      break;
    }
    const std::int64_t now = LoopMilliseconds(system);
    const std::int64_t milliseconds = now - meter.intervalStart;
    if (milliseconds < 1000) {
      system.WaitMilliseconds(
          static_cast<std::uint32_t>(std::min<std::int64_t>(10, 1000 - milliseconds)));
      continue;
    }
    // Where the time limit ends the run at this interval's end, the readers
    // stop there: what they take after it was in flight at the end.
    const bool last =
        meter.timeLimitMilliseconds > 0 &&
        meter.elapsedMilliseconds + (now - meter.lastReading) >=
            meter.timeLimitMilliseconds;
    // Before the order: at the run's last interval the readers end after
    // answering it, and an ended thread's clock can no longer be read.
    const ProcessorUse processor = TakeProcessorUse(&clocks);
    const std::uint64_t order = PostOrder(
        &team->board, last ? ReaderOrder::CloseLast : ReaderOrder::CloseInterval, now, now);
    const platform::IoCounters* counters = ReadCounters(&meter);
    if (!AwaitAnswers(team, order, true, last)) return EndWithFailure(team, reporter);
    for (const auto& desk : team->desks) AddReaderInterval(statistics, desk->handed);
    AdvanceRunClock(&meter, now);
    const std::uint64_t voided = VoidedBytesOf(*team);
    statistics->current.processor = processor;
    FinishInterval(statistics, ElapsedSeconds(meter),
                   static_cast<double>(milliseconds) / 1000.0, counters,
                   voided - meter.voidedMark, settings.bytesInSlots);
    meter.voidedMark = voided;
    if (!reporter.Interval(statistics->current)) {
      StopReaders(team);
      return false;
    }
    if (last) {
      ending = RunEnding::Time;
      break;
    }
    meter.intervalStart = now;
    StartInterval(statistics, ElapsedSeconds(meter));
  }
  if (ending == RunEnding::Key) system.TakeKey();
  // A read that fails after the end was decided does not change the run.
  StopReaders(team);
  for (const auto& desk : team->desks) {
    statistics->end.readsInFlight += desk->end.readsInFlight;
    statistics->end.bytesInFlight += desk->end.bytesInFlight;
    statistics->end.readsLeft += desk->end.readsLeft;
    AddReaderParts(statistics, desk->own);
  }
  return ReportEnd(reporter, statistics, ending, endedBy);
}

}  // namespace

bool RunThroughputLoop(platform::System& system, ReaderTeam* team, platform::Volume* device,
                       const LoopSettings& settings,
                       Reporter& reporter, RunStatistics* statistics, RunEnding* endedBy) {
  return MeasureTeam(system, team, device, settings, reporter, statistics, endedBy);
}

bool RunThroughputLoop(platform::System& system, SynchronousReader* reader,
                       platform::Volume* device, const LoopSettings& settings, Reporter& reporter,
                       RunStatistics* statistics, RunEnding* endedBy) {
  return MeasureOneReader(system, reader, device, settings, reporter, statistics,
                          endedBy);
}

bool RunThroughputLoop(platform::System& system, QueuedReader* reader, platform::Volume* device,
                       const LoopSettings& settings,
                       Reporter& reporter, RunStatistics* statistics, RunEnding* endedBy) {
  return MeasureOneReader(system, reader, device, settings, reporter, statistics,
                          endedBy);
}
