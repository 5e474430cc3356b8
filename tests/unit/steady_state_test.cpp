// When a run's rate settled: the first window of five intervals whose rates
// lie within 20% of the window's average of each other and whose fitted
// line moves by at most 10% of it across the window.
#include "record/steady_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Intervals of `seconds` each, back to back from 0.
std::vector<RatePoint> PointsOf(const std::vector<double>& rates, double seconds = 1.0) {
  std::vector<RatePoint> points;
  for (double rate : rates) {
    RatePoint point;
    point.startSeconds = seconds * static_cast<double>(points.size());
    point.rate = rate;
    points.push_back(point);
  }
  return points;
}

// A device throttled to 40 MiB/s, every rate within 1.5% of it.
std::vector<double> Steady40(std::size_t count) {
  static const double kWobble[] = {0.012, -0.015, 0.004, 0.015, -0.009, 0.0, -0.012, 0.007};
  std::vector<double> rates;
  for (std::size_t i = 0; i < count; ++i) rates.push_back(40 * (1 + kWobble[i % 8]));
  return rates;
}

struct SteadyCase {
  const char* name;
  std::vector<double> rates;
  double settledAfter;  // negative: never
};

void PrintTo(const SteadyCase& c, std::ostream* out) { *out << c.name; }

class SteadyStateTest : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(SteadyStateTest, SettlesAtTheStartOfTheFirstSteadyWindow) {
  const SteadyCase& c = GetParam();
  const double settled = SettledAfterSeconds(PointsOf(c.rates));
  if (c.settledAfter < 0) {
    EXPECT_LT(settled, 0);
  } else {
    EXPECT_DOUBLE_EQ(settled, c.settledAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SteadyStateTest,
    ::testing::Values(
        // However long the run, a steady device is steady from its start.
        SteadyCase{"Steady40For8Seconds", Steady40(8), 0},
        SteadyCase{"Steady40For15Seconds", Steady40(15), 0},
        SteadyCase{"Steady40For30Seconds", Steady40(30), 0},
        SteadyCase{"ExactlyOneSteadyWindow", Steady40(5), 0},
        SteadyCase{"FourIntervalsAreNoWindow", Steady40(4), -1},
        SteadyCase{"NoIntervals", {}, -1},
        // The window at 4 (50 60 60 60 60: average 58, range 10) fits a
        // line of slope 2, an excursion of 8 > 5.8; the one at 5 is flat.
        SteadyCase{"RampThatFlattens", {10, 20, 30, 40, 50, 60, 60, 60, 60, 60, 60}, 5},
        // Rising 4 a second: range and excursion 16 in every window, within
        // 20% of averages from 108 to 128 but never within 10%.
        SteadyCase{"SteadyRiseTooSteep", {100, 104, 108, 112, 116, 120, 124, 128, 132}, -1},
        // A straight line (range = excursion) 9.8% and 10.2% of its average.
        SteadyCase{"SlopeJustWithin", {95.1, 97.55, 100, 102.45, 104.9}, 0},
        SteadyCase{"SlopeJustBeyond", {94.9, 97.45, 100, 102.55, 105.1}, -1},
        // No trend (the fitted line is flat), range 19.8% and 20.2%.
        SteadyCase{"RangeJustWithin", {90.1, 109.9, 100, 109.9, 90.1}, 0},
        SteadyCase{"RangeJustBeyond", {89.9, 110.1, 100, 110.1, 89.9}, -1},
        SteadyCase{"NothingRead", {0, 0, 0, 0, 0, 0}, -1}),
    [](const ::testing::TestParamInfo<SteadyCase>& param) { return param.param.name; });

TEST(SteadyState, TheStartIsTheWindowsOwnInSeconds) {
  // Intervals of 1.25 s: the flat window begins at the sixth, 6.25 s in.
  EXPECT_DOUBLE_EQ(
      SettledAfterSeconds(PointsOf({10, 20, 30, 40, 50, 60, 60, 60, 60, 60, 60}, 1.25)), 6.25);
}

TEST(SteadyState, TheLineIsFittedAgainstTime) {
  // 92 92 108 108, then 10 s later (an interval dropped at a stop) 100: by
  // position the fitted line rises 12.8, beyond 10 (10% of 100); by time,
  // with the last point far out, it rises 3.8 over the window's 13 s.
  std::vector<RatePoint> points = PointsOf({92, 92, 108, 108, 100});
  EXPECT_LT(SettledAfterSeconds(points), 0);
  points[4].startSeconds = 13;
  EXPECT_DOUBLE_EQ(SettledAfterSeconds(points), 0);
}

}  // namespace
