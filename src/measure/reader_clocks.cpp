/*
 * Measures how the readers' threads spent the time between two readings. Clocks are added first,
 * RestartReaderClocks then takes the baseline, and each TakeProcessorUse returns the differences
 * since the last reading and leaves its own as the next baseline. `clocks` and `last` run in
 * parallel, one entry for each reader.
 */
#include "measure/reader_clocks.h"

namespace {

// Adds `now - then` to `share`, or makes it unknown where either end is.
void AddDifference(std::int64_t then, std::int64_t now, TimeShare* share) {
  if (then < 0 || now < 0) {
    // Nothing sets `known` back to true while the readers are summed, so one unknown reader makes
    // the whole share unknown.
    share->known = false;
    return;
  }
  share->nanoseconds += now - then;
}

platform::ThreadTimes ReadTimes(platform::System& system, platform::ThreadClock* clock) {
  platform::ThreadTimes times;
  if (clock == nullptr || system.ReadThreadClock(clock, &times) != 0) {
    return platform::ThreadTimes{};
  }
  return times;
}

}  // namespace

ReaderClocks::~ReaderClocks() {
  for (platform::ThreadClock* clock : clocks) system.CloseThreadClock(clock);
}

void AddReaderClock(ReaderClocks* clocks, platform::ThreadClock* clock) {
  clocks->clocks.push_back(clock);
  clocks->last.push_back(platform::ThreadTimes{});
}

void AddCallingReader(ReaderClocks* clocks) {
  platform::ThreadClock* clock = nullptr;
  if (clocks->system.OpenThreadClock(&clock) != 0) clock = nullptr;
  AddReaderClock(clocks, clock);
}

void RestartReaderClocks(ReaderClocks* clocks) {
  clocks->lastNanoseconds = clocks->system.NowNanoseconds();
  for (std::size_t i = 0; i < clocks->clocks.size(); ++i) {
    clocks->last[i] = ReadTimes(clocks->system, clocks->clocks[i]);
  }
}

ProcessorUse TakeProcessorUse(ReaderClocks* clocks) {
  const std::int64_t now = clocks->system.NowNanoseconds();
  // With 4 readers and 1000 ms since the last reading this is 4000 ms, so 1000 ms of running over
  // all readers is a quarter.
  const std::int64_t readerTime =
      static_cast<std::int64_t>(clocks->clocks.size()) * (now - clocks->lastNanoseconds);
  ProcessorUse use;
  use.running.known = use.waiting.known = readerTime > 0;
  use.running.ofNanoseconds = use.waiting.ofNanoseconds = readerTime;
  for (std::size_t i = 0; i < clocks->clocks.size(); ++i) {
    const platform::ThreadTimes times = ReadTimes(clocks->system, clocks->clocks[i]);
    // A reference into the list: both differences must be taken before the entry is overwritten
    // below.
    const platform::ThreadTimes& last = clocks->last[i];
    AddDifference(last.runningNanoseconds, times.runningNanoseconds, &use.running);
    AddDifference(last.waitingNanoseconds, times.waitingNanoseconds, &use.waiting);
    clocks->last[i] = times;
  }
  clocks->lastNanoseconds = now;
  return use;
}
