// The command line: options anywhere, the first plain argument as the path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/start_at.h"
#include "read/point.h"
#include "record/point_bounds.h"

// The bound of the reads -b and -q keep in flight together (-b, -q and -j
// themselves: record/point_bounds.h; their defaults: Point's).
constexpr std::int64_t kMostBytesInFlight = std::int64_t{1} << 30;
// The bound of --offset and --size: 8 EiB less one MiB, past any device.
constexpr std::int64_t kLargestRegionBytes = (std::int64_t{1} << 62) - (std::int64_t{1} << 20);

// The standard points' block sizes and depths, in the order they run: large
// blocks deep and shallow, small blocks deep and shallow.
std::vector<Point> StandardProfiles();

// A profiles run's seconds per point when -t does not say.
constexpr std::int64_t kDefaultProfileSeconds = 5;

// The longest --latency-target time: a minute, well inside the latency
// histogram's range.
constexpr std::int64_t kLongestTargetNanoseconds = 60'000'000'000;
// --curve's percents of the closed-loop maximum when it names none.
std::vector<double> StandardCurvePercents();

// A --fail-slower percentage above this is no slowdown any run could show.
constexpr std::int64_t kLargestSlowdownPercent = 100;
constexpr std::int64_t kHighestProcessor = 4095;

struct RunOptions {
  bool hasPath = false;
  std::string path;
  std::int64_t timeLimitSeconds = 0;  // 0: no limit
  // The points measured, in order: the one -b and -q name, or with
  // --profiles each of its list; every one with the readers (-j), their
  // processors (--cpus) and the region (--offset, --size) the line names.
  // Filled by ParseOptions.
  std::vector<Point> points;
  bool blockBytesGiven = false;  // -b named it (perhaps as the default)
  // --profiles: the points one after another, then the table.
  bool profiles = false;
  // --cpus as given: every processor it names is checked, though reader k
  // runs on the k-th alone.
  std::vector<int> cpus;
  bool json = false;
  // --compare FILE, and --fail-slower PCT (negative: not given).
  bool compare = false;
  std::string compareFile;
  double failSlowerPercent = -1;
  // --rate and --arrivals are each point's pacing. --curve: the closed-loop
  // maximum, then paced runs at `curvePercents` of it (rising, 1 to 100).
  bool curve = false;
  std::vector<double> curvePercents;
  // --latency-target PCT=TIME: the highest rate whose response-time
  // percentile `targetFraction` (0.99 for "p99", its name) stays within
  // `targetNanoseconds`; --fail-below N (negative: not given) in reads/s.
  bool latencyTarget = false;
  double targetFraction = 0;
  std::string targetName;
  std::int64_t targetNanoseconds = 0;
  double failBelowReadsPerSecond = -1;
  // --start-at TIME: the first point's clock starts at that wall-clock
  // moment, everything set up before it.
  StartAt startAt;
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
