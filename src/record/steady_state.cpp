#include "record/steady_state.h"

#include <algorithm>
#include <cmath>

namespace {

bool IsSteady(const RatePoint* window) {
  double sumX = 0, sumY = 0;
  double lowest = window[0].rate, highest = window[0].rate;
  for (std::size_t i = 0; i < kSteadyWindow; ++i) {
    sumX += window[i].startSeconds;
    sumY += window[i].rate;
    lowest = std::min(lowest, window[i].rate);
    highest = std::max(highest, window[i].rate);
  }
  const double n = static_cast<double>(kSteadyWindow);
  const double average = sumY / n;
  // A window that read nothing has no rate to be steady at.
  if (!(average > 0)) return false;
  if (highest - lowest > kSteadyRangeShare * average) return false;
  // The line is fitted against time, not position, so that a gap (an
  // interval dropped at a stop) stretches the window as it did the run.
  const double meanX = sumX / n;
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < kSteadyWindow; ++i) {
    const double dx = window[i].startSeconds - meanX;
    sxx += dx * dx;
    sxy += dx * (window[i].rate - average);
  }
  const double slope = sxx > 0 ? sxy / sxx : 0;
  const double span = window[kSteadyWindow - 1].startSeconds - window[0].startSeconds;
  return std::fabs(slope * span) <= kSteadyExcursionShare * average;
}

}  // namespace

double SettledAfterSeconds(const std::vector<RatePoint>& points) {
  for (std::size_t first = 0; first + kSteadyWindow <= points.size(); ++first) {
    if (IsSteady(&points[first])) return points[first].startSeconds;
  }
  return -1;
}
