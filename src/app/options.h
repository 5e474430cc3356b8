// The command line: options anywhere, the first plain argument as the path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/point_bounds.h"

// The default of -b, and the bound of the reads -b and -q keep in flight
// together (-b, -q and -j themselves: record/point_bounds.h).
constexpr std::int64_t kDefaultBlockBytes = std::int64_t{1} << 20;
constexpr std::int64_t kMostBytesInFlight = std::int64_t{1} << 30;
// The bound of --offset and --size: 8 EiB less one MiB, past any device.
constexpr std::int64_t kLargestRegionBytes = (std::int64_t{1} << 62) - (std::int64_t{1} << 20);

// One point of a profiles run: a block size and a depth.
struct ProfilePoint {
  std::uint32_t blockBytes = 0;
  std::uint32_t depth = 1;
};

// The standard points, in the order they run: large blocks deep and
// shallow, small blocks deep and shallow.
std::vector<ProfilePoint> StandardProfiles();

// A profiles run's seconds per point when -t does not say.
constexpr std::int64_t kDefaultProfileSeconds = 5;

// A --fail-slower percentage above this is no slowdown any run could show.
constexpr std::int64_t kLargestSlowdownPercent = 100;
constexpr std::int64_t kHighestProcessor = 4095;

struct RunOptions {
  bool hasPath = false;
  std::string path;
  std::int64_t timeLimitSeconds = 0;  // 0: no limit
  std::int64_t blockBytes = kDefaultBlockBytes;
  bool blockBytesGiven = false;  // -b named it (perhaps as the default)
  std::int64_t queueDepth = 1;
  // The part of the device read: from regionOffset on, regionBytes long (0:
  // to the end of the device). Either option asks for a region.
  bool regionGiven = false;
  std::int64_t regionOffset = 0;
  std::int64_t regionBytes = 0;
  std::int64_t readers = 1;  // reading threads, each with its own depth
  // --cpus: reader k runs on the k-th processor of the list; empty: where
  // the scheduler puts it.
  std::vector<int> processors;
  bool json = false;
  // --profiles: the points to run one after another; empty without it.
  std::vector<ProfilePoint> profiles;
  // --compare FILE, and --fail-slower PCT (negative: not given).
  bool compare = false;
  std::string compareFile;
  double failSlowerPercent = -1;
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
std::string DescribeUsage();

// The processor of each reader: the first -j of --cpus (the options checked
// that it names one for every reader); empty without --cpus.
std::vector<int> ReaderProcessors(const RunOptions& options);
