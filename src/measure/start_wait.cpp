#include "measure/start_wait.h"

#include <algorithm>

bool AwaitStartMoment(platform::System& system, std::int64_t moment, std::int64_t* startedAt,
                      RunEnding* ending) {
  constexpr std::int64_t kStepNanoseconds = std::int64_t{kStartWaitStepMilliseconds} * 1000000;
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
    // To the moment on the fine clock, which the system's timers reach
    // closely: the wall clock only says how far it is.
    system.WaitUntilNanoseconds(system.NowNanoseconds() +
                                std::min(moment - now, kStepNanoseconds));
  }
}
