// The one clock, from the performance counter: monotonic, never processor
// time, fine enough to time one read. A 64-bit count of nanoseconds wraps
// only after 292 years, so the loop subtracts two readings as they are.
#include <algorithm>

#include "platform/windows/system.h"

namespace platform {
namespace {

LONGLONG CounterFrequency() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// At namespace scope, not a function's static: a call needs no guard check.
const LONGLONG counterFrequency = CounterFrequency();

}  // namespace

// Whole seconds and the remainder apart, so that the product never
// overflows.
std::int64_t WindowsSystem::NowNanoseconds() {
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  const LONGLONG seconds = counter.QuadPart / counterFrequency;
  const LONGLONG rest = counter.QuadPart % counterFrequency;
  return seconds * 1000000000 + rest * 1000000000 / counterFrequency;
}

// FILETIME counts 100 ns from 1601; the precise reading, not the one the
// timer tick rounds to, so that a start lands within a millisecond.
std::int64_t WindowsSystem::WallClockNanoseconds() {
  constexpr LONGLONG kFrom1601To1970 = 116444736000000000;
  FILETIME now{};
  ::GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER ticks;
  ticks.LowPart = now.dwLowDateTime;
  ticks.HighPart = now.dwHighDateTime;
  return (static_cast<LONGLONG>(ticks.QuadPart) - kFrom1601To1970) * 100;
}

void WindowsSystem::WaitMilliseconds(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// Whole milliseconds, rounded up: Sleep ends no sooner than the system's
// timer tick (1 ms to 15.6 ms), which bounds a paced reader's precision.
void WindowsSystem::WaitUntilNanoseconds(std::int64_t deadline) {
  const std::int64_t left = deadline - NowNanoseconds();
  if (left <= 0) return;
  ::Sleep(static_cast<DWORD>(std::min<std::int64_t>((left + 999999) / 1000000, 0x7FFFFFFF)));
}

}  // namespace platform
