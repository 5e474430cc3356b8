// Two runs of one device side by side: each point's figures, and whether
// the later run is faster, slower or not clearly either, judged by the two
// runs' 95% bands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "read/point.h"
#include "record/run_record.h"

// What one point (a block size at a depth) measured: a single run, or one
// profile of a profiles run.
struct PointFigures {
  // Its region laid on the device: the whole device is 0 and its size.
  Point point;
  std::uint64_t intervals = 0;
  double mebibytesPerSecond = 0;
  double readsPerSecond = 0;  // not a number where unknown
  bool latencyKnown = false;
  double p50Ms = 0;
  double p99Ms = 0;
  // The 95% band's half-width in percent of the average; unknown with
  // fewer than three intervals.
  bool bandKnown = false;
  double halfWidthPercent = 0;
  bool settled = false;
  // A paced point (point.pacing): p50Ms and p99Ms count from each read's
  // due time (response), these from its submission (service); the share of
  // reads that went out late, and the backlog at the end.
  bool p999Known = false;
  double p999Ms = 0;
  double serviceP50Ms = 0;
  double serviceP99Ms = 0;
  double lateShare = 0;
  std::uint64_t backlogAtEnd = 0;
  // A key or a signal ended the profile before its time.
  bool interrupted = false;
};

// A measured point's figures from its record.
PointFigures FiguresOfPoint(const RunStatistics& statistics, const Point& point,
                            bool interrupted);

enum class ChangeVerdict { Faster, Slower, NoClearChange };

struct PointComparison {
  PointFigures before;
  PointFigures now;
  double changePercent = 0;  // now against before; not a number over a zero before
  ChangeVerdict verdict = ChangeVerdict::NoClearChange;
};

// Whether two runs measured the same point: the same block size and depth.
bool IsSamePoint(const Point& one, const Point& other);

// Faster or slower only where the two bands do not overlap: the rates'
// difference is then more than either run's own uncertainty. Without a band
// on either side (under three intervals) nothing is clear.
ChangeVerdict JudgeChange(const PointFigures& before, const PointFigures& now);

// Each point of `now` that `before` has too (the same block size and
// depth), in the order of `now`.
std::vector<PointComparison> ComparePoints(const std::vector<PointFigures>& before,
                                           const std::vector<PointFigures>& now);

// Whether the two runs of a point read the same places: the same part of
// the device, whatever options named it.
bool ReadTheSamePlaces(const PointComparison& comparison);

// Whether the two runs of a point asked the device for the same load: both
// as fast as it went, or both paced at one rate.
bool AskedTheSameLoad(const PointComparison& comparison);

// Whether a point is clearly slower, by more than `percent`. A point read
// in other places before is never: its rate may differ by where it read;
// nor is one paced otherwise: its rate is the one asked.
bool IsSlowerBeyond(const PointComparison& comparison, double percent);

const char* DescribeVerdict(ChangeVerdict verdict);
