#include "measure/start_wait.h"

#include <algorithm>

bool AwaitStartMoment(platform::System& system, std::int64_t moment, std::int64_t* startedAt,
                      RunEnding* ending) {
  constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;
  for (;;) {
    if (system.KeyWaiting()) {
      system.TakeKey();
      *ending = RunEnding::Key;
      return false;
    }
    if (system.TakeRunSignal() == platform::RunSignal::EndRequested) {
      *ending = RunEnding::Signal;
      return false;
    }
    const std::int64_t now = system.WallClockNanoseconds();
    if (now >= moment) {
      *startedAt = now;
      return true;
    }
    // Whole milliseconds while they last, then one more: the start comes
    // at most about a millisecond late, never early.
    const std::int64_t left = (moment - now) / kNanosecondsPerMillisecond;
    system.WaitMilliseconds(static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(left, 1, kStartWaitStepMilliseconds)));
  }
}
