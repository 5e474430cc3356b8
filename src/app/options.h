// The command line: options anywhere, the first plain argument as the path.
#pragma once

#include <cstdint>
#include <string>

// The bounds of -b and -q, and of the reads they keep in flight together.
constexpr std::int64_t kDefaultBlockBytes = std::int64_t{1} << 20;
constexpr std::int64_t kSmallestBlockBytes = 512;
constexpr std::int64_t kLargestBlockBytes = std::int64_t{64} << 20;
constexpr std::int64_t kDeepestQueue = 1024;
constexpr std::int64_t kMostBytesInFlight = std::int64_t{1} << 30;

struct RunOptions {
  bool hasPath = false;
  std::string path;
  std::int64_t timeLimitSeconds = 0;  // 0: no limit
  std::int64_t blockBytes = kDefaultBlockBytes;
  bool blockBytesGiven = false;  // -b named it (perhaps as the default)
  std::int64_t queueDepth = 1;
  bool json = false;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// The longest --time accepted: 68 years, far past any run, and small enough
// that its milliseconds never overflow.
constexpr std::int64_t kLongestTimeLimitSeconds = 2147483647;

// Fills *options from argv. Returns "" when the command line is good, else
// the one line that names what is wrong, to be shown on standard error.
std::string ParseOptions(int argc, char** argv, RunOptions* options);

// What --help prints.
const char* DescribeUsage();
