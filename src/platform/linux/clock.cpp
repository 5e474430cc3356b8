// The monotonic clock, the wall clock, and waits.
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

}  // namespace platform
