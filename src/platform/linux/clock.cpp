// The loop's millisecond clock: wall-clock time since the process started.
#include <time.h>

#include "platform/elapsed_milliseconds.h"
#include "platform/linux/operations.h"

namespace platform {

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

std::uint64_t MonotonicMilliseconds() {
  return static_cast<std::uint64_t>(MonotonicNanoseconds() / 1000000);
}

// The clock counts from here, which is as close to the process's start as
// a library can get without asking /proc.
const std::uint64_t processStartMs = MonotonicMilliseconds();

}  // namespace

std::int64_t LinuxOperations::ReadFineClock() { return MonotonicNanoseconds(); }

// A signal ends the wait early: the loop then looks at it at once.
void LinuxOperations::WaitMilliseconds(std::uint32_t milliseconds) {
  const timespec wait{static_cast<time_t>(milliseconds / 1000),
                      static_cast<long>(milliseconds % 1000) * 1000000};
  ::nanosleep(&wait, nullptr);
}

std::int32_t LinuxOperations::clock() {
  return MillisecondsSince(processStartMs, MonotonicMilliseconds());
}

}  // namespace platform
