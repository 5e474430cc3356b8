// The loop's millisecond clock.
#include <ctime>

#include "platform/windows/operations.h"

namespace platform {

// The CRT's clock counts wall-clock milliseconds since the process
// started, not processor time.
static_assert(CLOCKS_PER_SEC == 1000, "the loop counts clock ticks as milliseconds");
std::int32_t WindowsOperations::clock() { return static_cast<std::int32_t>(std::clock()); }

std::int64_t WindowsOperations::ReadFineClock() {
  LARGE_INTEGER counter, frequency;
  ::QueryPerformanceCounter(&counter);
  ::QueryPerformanceFrequency(&frequency);
  // Whole seconds and the remainder apart, so that the product never
  // overflows.
  const LONGLONG seconds = counter.QuadPart / frequency.QuadPart;
  const LONGLONG rest = counter.QuadPart % frequency.QuadPart;
  return seconds * 1000000000 + rest * 1000000000 / frequency.QuadPart;
}

}  // namespace platform
