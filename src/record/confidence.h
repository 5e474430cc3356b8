// The run's confidence in its average: Student's t over the interval rates
// taken as batch means, and when the rate settled.
#pragma once

#include <vector>

struct IntervalRate;  // run_record.h: the record's rate history

// The run's confidence in its average, from the interval rates taken as
// batch means. Unknown with fewer than three intervals.
struct Confidence {
  bool known = false;
  double average = 0;           // MiB/s: total MiB over total seconds
  double halfWidthPercent = 0;  // 95% confidence half-width, in percent of it
  // When the rate settled: the start (elapsed seconds) of the first window
  // of intervals steady by SettledAfterSeconds' rule; negative when none
  // was.
  double settledAfterSeconds = -1;
};

// Two-sided 95% quantile of Student's t with `degreesOfFreedom`.
double StudentT95(int degreesOfFreedom);

Confidence ConfidenceOf(const std::vector<IntervalRate>& intervals);
