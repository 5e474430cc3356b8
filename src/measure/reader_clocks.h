// The readers' threads' clocks, read where an interval closes: how much of
// the interval the readers ran on a processor, and how much they waited
// for one. Read once an interval for every reader, never per read.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/system.h"
#include "record/run_record.h"

// One clock for each reader, each opened by the reader's own thread as it
// starts (with one reader, the loop's own thread). Closes them when it goes.
struct ReaderClocks {
  explicit ReaderClocks(platform::System& clocksOf) : system(clocksOf) {}

  platform::System& system;
  // Null where a reader's clock could not be opened: its times are unknown.
  std::vector<platform::ThreadClock*> clocks;
  // Each reader's times at the last reading, and the fine clock then.
  std::vector<platform::ThreadTimes> last;
  std::int64_t lastNanoseconds = 0;

  ReaderClocks(const ReaderClocks&) = delete;
  ReaderClocks& operator=(const ReaderClocks&) = delete;
  ~ReaderClocks();
};

// Adds a reader's clock, which its thread opened as it started (null: an
// unknown reader); the list closes it.
void AddReaderClock(ReaderClocks* clocks, platform::ThreadClock* clock);

// Opens the calling thread's clock and adds it to the readers' (null, an
// unknown reader, where the system keeps none).
void AddCallingReader(ReaderClocks* clocks);

// Reads every reader's clock now, where the next interval's time starts.
void RestartReaderClocks(ReaderClocks* clocks);

// What the readers spent since the last reading, summed over them, out of
// their number times the time since; the next span starts here. Running
// or waiting is unknown where any reader's is unknown at either end.
ProcessorUse TakeProcessorUse(ReaderClocks* clocks);
