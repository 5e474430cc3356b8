// The monotonic clock, the wall clock, and waits.
#include <sys/prctl.h>
#include <time.h>

#include "platform/linux/system.h"

namespace platform {

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t LinuxSystem::NowNanoseconds() { return MonotonicNanoseconds(); }

std::int64_t LinuxSystem::WallClockNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A signal ends the wait early: the loop then looks at it at once.
void LinuxSystem::WaitMilliseconds(std::uint32_t milliseconds) {
  const timespec wait{static_cast<time_t>(milliseconds / 1000),
                      static_cast<long>(milliseconds % 1000) * 1000000};
  ::nanosleep(&wait, nullptr);
}

// To the clock's own deadline, with the thread's timer slack (50 us by
// default) made the least there is, once per thread: a paced reader's reads
// go out at their due times, not up to the slack after them.
void LinuxSystem::WaitUntilNanoseconds(std::int64_t deadline) {
  thread_local const bool slackCut = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  static_cast<void>(slackCut);
  const timespec until{static_cast<time_t>(deadline / 1000000000),
                       static_cast<long>(deadline % 1000000000)};
  ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

}  // namespace platform
