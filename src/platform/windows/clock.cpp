// The loop's millisecond clock, and the fine clock, from the performance
// counter. Not the C runtime's clock(): it stops at 2^31 - 1 after 24.8
// days, while the loop expects a count that wraps at 32 bits.
#include "platform/elapsed_milliseconds.h"
#include "platform/windows/operations.h"

namespace platform {
namespace {

LONGLONG CounterFrequency() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// At namespace scope, not a function's static: a call needs no guard check.
const LONGLONG counterFrequency = CounterFrequency();

// Whole seconds and the remainder apart, so that the product never
// overflows.
std::uint64_t CounterIn(LONGLONG unitsPerSecond) {
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  const LONGLONG seconds = counter.QuadPart / counterFrequency;
  const LONGLONG rest = counter.QuadPart % counterFrequency;
  return static_cast<std::uint64_t>(seconds * unitsPerSecond +
                                    rest * unitsPerSecond / counterFrequency);
}

// The clock counts from here, which is as close to the process's start as
// a library can get.
const std::uint64_t processStartMs = CounterIn(1000);

}  // namespace

std::int32_t WindowsOperations::clock() {
  return MillisecondsSince(processStartMs, CounterIn(1000));
}

void WindowsOperations::WaitMilliseconds(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

std::int64_t WindowsOperations::ReadFineClock() {
  return static_cast<std::int64_t>(CounterIn(1000000000));
}

}  // namespace platform
