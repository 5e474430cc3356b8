// The measuring loop: takes the readers' completed reads, accounts for them
// in the run's record, and reports each interval's rate and the average.
#pragma once

#include <cstdint>
#include <string>

#include "measure/reader_threads.h"
#include "read/queued_reader.h"
#include "read/synchronous_reader.h"
#include "record/run_record.h"
#include "report/reporter.h"

struct LoopSettings {
  // End at the first interval end at or after this many seconds of
  // measuring; 0: only a key or a signal ends the run.
  std::int64_t timeLimitSeconds = 0;
  // The part of the device read, laid on it: its length sizes the parts
  // (the whole device's where no region was asked for).
  Region region;
  // Several readers: the most bytes all of them may have asked of the
  // device and not yet handed over (their slots), which may look like
  // others' reads.
  std::uint64_t bytesInSlots = 0;
  // How the readers pace their reads, for the record.
  Pacing pacing;
};


// Takes completed reads from the started reader until a key is pressed, the
// time limit is reached or a signal asks to end, reporting each interval to
// `reporter`; then reports the average over the completed intervals and
// returns true. Reports the failure and returns false when a read fails, or
// returns false at once when a write to standard output fails.
//
// Fills `statistics` as it goes: each read's latency, blocks read as zeros,
// the device's I/O by others per interval, the blocks and time of each part
// of the device, and the reads still in flight at the end; and `endedBy`,
// where not null, with what ended it.
bool RunThroughputLoop(platform::System& system, SynchronousReader* reader,
                       platform::Volume* device, const LoopSettings& settings, Reporter& reporter,
                       RunStatistics* statistics, RunEnding* endedBy = nullptr);
bool RunThroughputLoop(platform::System& system, QueuedReader* reader, platform::Volume* device,
                       const LoopSettings& settings, Reporter& reporter, RunStatistics* statistics,
                       RunEnding* endedBy = nullptr);
// The same with readers in threads of their own, started by StartReaders:
// one line per interval for all of them, each interval closed by one clock
// reading, its counts their exact sums. A failure in any reader stops the
// others and reports that reader's failure.
bool RunThroughputLoop(platform::System& system, ReaderTeam* team, platform::Volume* device,
                       const LoopSettings& settings, Reporter& reporter, RunStatistics* statistics,
                       RunEnding* endedBy = nullptr);
