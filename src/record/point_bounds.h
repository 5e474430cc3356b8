// The points a run can measure: what -b, -q and -j accept, and so all that a
// saved run of this program can hold.
#pragma once

#include <cstdint>

constexpr std::int64_t kSmallestBlockBytes = 512;
constexpr std::int64_t kLargestBlockBytes = std::int64_t{64} << 20;
constexpr std::int64_t kDeepestQueue = 1024;
constexpr std::int64_t kMostReaders = 256;
// The highest --rate, in reads per second for all readers together.
constexpr double kHighestRate = 1e8;
