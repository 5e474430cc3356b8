#include "measure/throughput_loop.h"

#include "measure/reader_clocks.h"
#include "platform/elapsed_milliseconds.h"
#include "platform/platform.h"

#include <algorithm>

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
  // The bytes of the reads in flight where the interval started.
  std::uint64_t inFlightMark;
  ReaderClocks* clocks;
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
  accounting->inFlightMark = reader.UncountedBytes(accounting->voidedMark);
  BeginInterval(accounting);
  RestartReaderClocks(accounting->clocks);
}

// The accounting of a run for every loop, its record started and its first
// interval begun: after the setup, so that none of it is timed.
Accounting StartAccounting(HANDLE device, std::int64_t deviceBytes, const LoopSettings& settings,
                           RunStatistics* statistics, ReaderClocks* clocks) {
  Accounting accounting{};
  accounting.statistics = statistics;
  accounting.settings = &settings;
  accounting.device = device;
  accounting.timeLimitMilliseconds = settings.timeLimitSeconds * 1000;
  accounting.clocks = clocks;
  StartRunStatistics(statistics, deviceBytes, settings.regionStart);
  NoteCounters(statistics, ReadCounters(&accounting));
  accounting.intervalStart = platform::clock();
  accounting.lastReading = accounting.intervalStart;
  RestartReaderClocks(clocks);
  return accounting;
}

enum class Verdict { Continue, TimeIsUp, WriteFailed };

// Adds a batch of reads to the interval in progress, and then closes and
// reports the interval once it has lasted a second: reads taken together
// count together, in the interval their batch closes.
template <typename Reader>
Verdict AccountForBatch(Accounting* accounting, const Reader& reader, const ReadBatch& batch) {
  RunStatistics* statistics = accounting->statistics;
  RecordBatch(statistics, batch);
  const std::int32_t now = platform::clock();
  const std::int32_t milliseconds = MillisecondsBetween(accounting->intervalStart, now);
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  if (!(seconds >= 1.0)) return Verdict::Continue;
  AdvanceRunClock(accounting, now);
  statistics->current.processor = TakeProcessorUse(accounting->clocks);
  const std::uint64_t inFlight = reader.UncountedBytes(reader.VoidedBytes());
  FinishInterval(statistics, ElapsedSeconds(*accounting), seconds, ReadCounters(accounting),
                 reader.VoidedBytes() - accounting->voidedMark,
                 std::max(accounting->inFlightMark, inFlight));
  accounting->voidedMark = reader.VoidedBytes();
  accounting->inFlightMark = inFlight;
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
  // One reader, which reads in this very thread.
  ReaderClocks clocks;
  AddCallingReader(&clocks);
  Accounting accounting = StartAccounting(device, deviceBytes, settings, statistics, &clocks);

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
    platform::WaitMilliseconds(1);
  }
}

// The others stop and end their reads first: the failure line is the
// run's last word, and nothing counted since the last interval is shown.
bool EndWithFailure(ReaderTeam* team, const LoopSettings& settings) {
  StopReaders(team);
  const auto failed = static_cast<std::size_t>(team->board.firstFailed.load());
  // The failure line on a line of its own, not after a profile's status.
  if (settings.profile != nullptr) platform::ShowProgress("");
  ReportFailure(settings.format, OnDevice(team->desks[failed]->failure, settings.device));
  return false;
}

// The loop for readers in threads: it reads no device itself, but closes
// the intervals by its one clock and sums what each reader hands over.
// The readers read on while a line is printed, so that each interval
// starts where the one before ended.
bool MeasureTeam(ReaderTeam* team, HANDLE device, std::int64_t deviceBytes,
                 const LoopSettings& settings, RunStatistics* statistics, RunEnding* endedBy) {
  // Each reader's clock, as its thread opened it.
  ReaderClocks clocks;
  for (const auto& desk : team->desks) {
    AddReaderClock(&clocks, desk->clock);
    desk->clock = nullptr;
  }
  Accounting accounting = StartAccounting(device, deviceBytes, settings, statistics, &clocks);
  PostOrder(&team->board, ReaderOrder::Read);

  RunEnding ending = RunEnding::Key;
  for (;;) {
    if (team->board.firstFailed.load(std::memory_order_acquire) >= 0) {
      return EndWithFailure(team, settings);
    }
    if (platform::_kbhit()) break;
    const platform::RunSignal signal = platform::TakeRunSignal();
    if (signal == platform::RunSignal::Resumed) {
      // The interval in progress spans the stop: every reader drops it and
      // waits, and the next one starts when all have.
      if (!AwaitAnswers(team, PostOrder(&team->board, ReaderOrder::VoidInterval))) {
        return EndWithFailure(team, settings);
      }
      NoteCounters(statistics, ReadCounters(&accounting));
      accounting.voidedMark = VoidedBytesOf(*team);
      BeginInterval(&accounting);
      RestartReaderClocks(&clocks);
      PostOrder(&team->board, ReaderOrder::Read);
      continue;
    }
    if (signal == platform::RunSignal::EndRequested) {
      ending = RunEnding::Signal;
      break;
    }
    const std::int32_t now = platform::clock();
    const std::int32_t milliseconds = MillisecondsBetween(accounting.intervalStart, now);
    if (milliseconds < 1000) {
      platform::WaitMilliseconds(static_cast<std::uint32_t>(std::min(10, 1000 - milliseconds)));
      continue;
    }
    // Where the time limit ends the run at this interval's end, the readers
    // stop there: what they take after it was in flight at the end.
    const bool last =
        accounting.timeLimitMilliseconds > 0 &&
        accounting.elapsedMilliseconds + MillisecondsBetween(accounting.lastReading, now) >=
            accounting.timeLimitMilliseconds;
    // Before the order: at the run's last interval the readers end after
    // answering it, and an ended thread's clock can no longer be read.
    const ProcessorUse processor = TakeProcessorUse(&clocks);
    const std::uint64_t order = PostOrder(
        &team->board, last ? ReaderOrder::CloseLast : ReaderOrder::CloseInterval, now);
    const platform::IoCounters* counters = ReadCounters(&accounting);
    if (!AwaitAnswers(team, order, true, last)) return EndWithFailure(team, settings);
    for (const auto& desk : team->desks) AddReaderInterval(statistics, desk->handed);
    AdvanceRunClock(&accounting, now);
    const std::uint64_t voided = VoidedBytesOf(*team);
    statistics->current.processor = processor;
    FinishInterval(statistics, ElapsedSeconds(accounting),
                   static_cast<double>(milliseconds) / 1000.0, counters,
                   voided - accounting.voidedMark, settings.bytesInSlots);
    accounting.voidedMark = voided;
    if (!ReportInterval(settings.format, statistics->current, settings.profile)) {
      StopReaders(team);
      return false;
    }
    if (last) {
      ending = RunEnding::Time;
      break;
    }
    accounting.intervalStart = now;
    StartInterval(statistics, ElapsedSeconds(accounting));
  }
  if (ending == RunEnding::Key) platform::_getch();
  // A read that fails after the end was decided does not change the run.
  StopReaders(team);
  for (const auto& desk : team->desks) {
    statistics->end.readsInFlight += desk->end.readsInFlight;
    statistics->end.bytesInFlight += desk->end.bytesInFlight;
    statistics->end.readsLeft += desk->end.readsLeft;
    AddReaderParts(statistics, desk->own);
  }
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

bool MeasureThroughput(ReaderTeam* team, HANDLE device, std::int64_t deviceBytes,
                       const LoopSettings& settings, RunStatistics* statistics,
                       RunEnding* endedBy) {
  return MeasureTeam(team, device, deviceBytes, settings, statistics, endedBy);
}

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
