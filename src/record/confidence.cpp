/*
 * Puts a 95% band around a run's average rate. ConfidenceOf takes the average from the totals, the
 * spread from the single interval rates and the factor from StudentT95, then asks
 * SettledAfterSeconds when the rate became steady.
 */
#include "record/confidence.h"

#include <cmath>

#include "record/run_record.h"
#include "record/steady_state.h"

double StudentT95(int degreesOfFreedom) {
  static constexpr double kSmall[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306,
                                      2.262,  2.228, 2.201, 2.179, 2.160, 2.145, 2.131, 2.120,
                                      2.110,  2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064,
                                      2.060,  2.056, 2.052, 2.048, 2.045, 2.042};
  if (degreesOfFreedom < 1) return NAN;
  // The first entry is for one degree of freedom, hence the minus one.
  if (degreesOfFreedom <= 30) return kSmall[degreesOfFreedom - 1];
  // Beyond the table, linear in 1/df between the usual rows; 1.960 at
  // infinity.
  static constexpr double kRows[][2] = {{30, 2.042}, {40, 2.021}, {60, 2.000}, {120, 1.980}};
  const double inverse = 1.0 / degreesOfFreedom;
  for (std::size_t i = 0; i + 1 < sizeof kRows / sizeof kRows[0]; ++i) {
    if (degreesOfFreedom <= kRows[i + 1][0]) {
      const double a = 1.0 / kRows[i][0];
      const double b = 1.0 / kRows[i + 1][0];
      // For 50 degrees, between rows 40 and 60: (0.025 - 0.02) / (0.025 - 0.01667) = 0.6, so 2.021
      // - 0.6 * 0.021 = 2.008.
      return kRows[i][1] + (kRows[i + 1][1] - kRows[i][1]) * (a - inverse) / (a - b);
    }
  }
  // Gives 1.980 at 120, joining the last row without a jump, and 1.970 at 240.
  return 1.960 + (1.980 - 1.960) * inverse * 120;
}

Confidence ConfidenceOf(const std::vector<IntervalRate>& intervals) {
  Confidence confidence;
  double mebibytes = 0;
  double seconds = 0;
  double sum = 0;
  for (const IntervalRate& interval : intervals) {
    mebibytes += MebibytesOf(interval.bytes);
    seconds += interval.seconds;
    sum += interval.Rate();
  }
  confidence.average = seconds > 0 ? mebibytes / seconds : 0;
  const std::size_t n = intervals.size();
  // The average is already set here and stays usable though `known` is false; a zero average would
  // also divide by zero below.
  if (n < 3 || confidence.average <= 0) return confidence;
  const double mean = sum / static_cast<double>(n);
  double squares = 0;
  for (const IntervalRate& interval : intervals) {
    squares += (interval.Rate() - mean) * (interval.Rate() - mean);
  }
  const double deviation = std::sqrt(squares / static_cast<double>(n - 1));
  const double halfWidth =
      StudentT95(static_cast<int>(n - 1)) * deviation / std::sqrt(static_cast<double>(n));
  confidence.known = true;
  // Rates of 90, 100 and 110 around an average of 100 deviate by 10: 4.303 * 10 / sqrt(3) is 24.8,
  // so 24.8%.
  confidence.halfWidthPercent = 100 * halfWidth / confidence.average;
  std::vector<RatePoint> points;
  points.reserve(n);
  for (const IntervalRate& interval : intervals) {
    points.push_back({interval.startSeconds, interval.Rate()});
  }
  confidence.settledAfterSeconds = SettledAfterSeconds(points);
  return confidence;
}
