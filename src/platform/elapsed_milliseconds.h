// The loop's millisecond clock from a system tick count: the milliseconds
// between two readings of a 64-bit millisecond count, kept to their low 32
// bits. The clock then wraps every 2^32 ms (49.7 days), and the loop's
// wrapping subtraction of two readings gives the time between them as long
// as it is under 2^31 ms, however long the process has run.
#pragma once

#include <cstdint>

namespace platform {

inline std::int32_t MillisecondsSince(std::uint64_t startTicks, std::uint64_t nowTicks) {
  // Through uint32_t: the narrowing is modular there, and the conversion to
  // int32_t keeps the same bits.
  const auto low = static_cast<std::uint32_t>(nowTicks - startTicks);
  return low <= 0x7fffffffu ? static_cast<std::int32_t>(low)
                            : static_cast<std::int32_t>(low - 0x80000000u) - 0x7fffffff - 1;
}

// The milliseconds from one clock reading to a later one: wrapping
// subtraction, right across the clock's wrap for spans under 2^31 ms.
inline std::int32_t MillisecondsBetween(std::int32_t start, std::int32_t end) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(end) -
                                   static_cast<std::uint32_t>(start));
}

}  // namespace platform
