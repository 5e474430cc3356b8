// The loop's millisecond clock.
#include <ctime>

#include "platform/windows/operations.h"

namespace platform {

// The CRT's clock counts wall-clock milliseconds since the process
// started, not processor time.
static_assert(CLOCKS_PER_SEC == 1000, "the loop counts clock ticks as milliseconds");
std::int32_t WindowsOperations::clock() { return static_cast<std::int32_t>(std::clock()); }

}  // namespace platform
