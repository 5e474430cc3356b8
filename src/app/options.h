// The command line: options anywhere, the first plain argument as the path.
#pragma once

#include <cstdint>
#include <string>

struct RunOptions {
  bool hasPath = false;
  std::string path;
  std::int64_t timeLimitSeconds = 0;  // 0: no limit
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
