// What the runs that choose their own rates measured: the curve (the
// closed-loop maximum, then paced points at percents of it) and the search
// for the highest rate that meets a latency target.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "record/comparison.h"

// One row of the curve: the closed-loop maximum (percent 0), or a point
// paced at `percent` of it (figures.point.pacing: the rate asked).
struct CurveRow {
  double percent = 0;
  PointFigures figures;
};

// "50%", "12.5%": a curve's point as its lines are tagged and its row named.
inline std::string CurveLabel(double percent) {
  char text[32];
  std::snprintf(text, sizeof text, "%g%%", percent);
  return text;
}

// The percentile a latency target holds: "p99" and 0.99.
struct LatencyGoal {
  std::string name;
  double fraction = 0;
  std::int64_t nanoseconds = 0;
};

// One step of the search: a paced run at a rate, lengthened until it had
// the reads its percentile needs.
struct TargetStep {
  PointFigures figures;  // figures.point.pacing.readsPerSecond: the rate asked
  std::int64_t seconds = 0;  // how long it was asked to run, lengthened
  bool percentileKnown = false;
  double percentileMs = 0;
  // The device kept up with the rate (PointFigures::keptUp) and the
  // percentile was within the goal. A step that fell behind meets nothing,
  // whatever its reads took; one with too few reads for its percentile is
  // never met.
  bool met = false;
};

struct TargetSearch {
  LatencyGoal goal;
  double closedLoopReadsPerSecond = 0;
  // The highest rate that met the goal (0: none did) and the lowest that
  // did not (0: the closed-loop maximum itself met it).
  double metReadsPerSecond = 0;
  double missedReadsPerSecond = 0;
  std::vector<TargetStep> steps;
  // A key or a signal ended the search before its bracket closed.
  bool interrupted = false;
};
