// When a run's rate settled, by the storage industry's steady-state rule:
// a window of consecutive intervals whose rates spread little and show no
// trend.
#pragma once

#include <cstddef>
#include <vector>

// The window's length in intervals, and its bounds in parts of the
// window's average rate: the range of the rates, and the excursion of
// their least-squares line over the window (the line's rise or fall from
// the window's first interval to its last).
inline constexpr std::size_t kSteadyWindow = 5;
inline constexpr double kSteadyRangeShare = 0.20;
inline constexpr double kSteadyExcursionShare = 0.10;

// One interval as the rule sees it: when it started (seconds since the run
// began) and its rate.
struct RatePoint {
  double startSeconds = 0;
  double rate = 0;
};

// The start of the first window of kSteadyWindow consecutive points that
// meets both bounds; negative when none does (fewer points than a window,
// or a rate that never steadied).
double SettledAfterSeconds(const std::vector<RatePoint>& points);
