/*
 * Boils a run's statistics down to one point's figures, then pairs and judges the points of two
 * runs. FiguresOfPoint fills a PointFigures; ComparePoints takes two lists of them, matches them
 * by IsSamePoint and stores JudgeChange's verdict with each pair. IsSlowerBeyond then reads such a
 * finished pair, so it needs the verdict and the percentage already filled in.
 */
#include "record/comparison.h"

#include <cmath>
#include <limits>

PointFigures FiguresOfPoint(const RunStatistics& statistics, const Point& point,
                            bool interrupted) {
  const RunFigures figures = FiguresOf(statistics);
  const LatencySummary latency = SummarizeLatencies(statistics.totals.latency);
  PointFigures measured;
  measured.point = point;
  measured.intervals = statistics.totals.intervals;
  measured.mebibytesPerSecond = figures.mebibytesPerSecond;
  measured.readsPerSecond = figures.readsPerSecond;
  measured.latencyKnown = latency.count > 0;
  measured.p50Ms = latency.p50Ms;
  measured.p99Ms = latency.p99Ms;
  measured.bandKnown = figures.confidence.known;
  measured.halfWidthPercent = figures.confidence.halfWidthPercent;
  // Zero counts as settled: the rate may be steady from the first interval on, and only a negative
  // start means it never was.
  measured.settled = figures.confidence.known && figures.confidence.settledAfterSeconds >= 0;
  measured.interrupted = interrupted;
  // For an unpaced point these fields keep their defaults, so a zero there is not a measurement.
  if (point.pacing.Paced()) {
    measured.p999Known = latency.p999Known;
    measured.p999Ms = latency.p999Ms;
    const LatencySummary service = SummarizeLatencies(statistics.totals.pacing.service);
    measured.serviceP50Ms = service.p50Ms;
    measured.serviceP99Ms = service.p99Ms;
    const RunTotals& totals = statistics.totals;
    // With no blocks read the share is 0 rather than 0/0; 5 late reads of 200 give 0.025.
    measured.lateShare = totals.blocks > 0 ? static_cast<double>(totals.pacing.lateReads) /
                                                 static_cast<double>(totals.blocks)
                                           : 0;
    measured.backlogAtEnd = totals.pacing.backlog;
  }
  return measured;
}

bool IsSamePoint(const Point& one, const Point& other) {
  return one.blockBytes == other.blockBytes && one.depth == other.depth;
}

ChangeVerdict JudgeChange(const PointFigures& before, const PointFigures& now) {
  if (!before.bandKnown || !now.bandKnown) return ChangeVerdict::NoClearChange;
  // The half-width is a percentage of its own run's rate, so it is turned into MiB/s before the
  // bands are compared: 200 MiB/s at 3% spans 194 to 206.
  const double beforeHalf = before.mebibytesPerSecond * before.halfWidthPercent / 100;
  const double nowHalf = now.mebibytesPerSecond * now.halfWidthPercent / 100;
  // The comparison is strict, so bands that just touch give no clear change.
  if (now.mebibytesPerSecond - nowHalf > before.mebibytesPerSecond + beforeHalf) {
    return ChangeVerdict::Faster;
  }
  if (now.mebibytesPerSecond + nowHalf < before.mebibytesPerSecond - beforeHalf) {
    return ChangeVerdict::Slower;
  }
  return ChangeVerdict::NoClearChange;
}

std::vector<PointComparison> ComparePoints(const std::vector<PointFigures>& before,
                                           const std::vector<PointFigures>& now) {
  std::vector<PointComparison> comparisons;
  for (const PointFigures& point : now) {
    for (const PointFigures& earlier : before) {
      if (!IsSamePoint(earlier.point, point.point)) continue;
      PointComparison comparison;
      comparison.before = earlier;
      comparison.now = point;
      // 150 after 200 gives -25. The NaN over a zero rate fails the comparison in IsSlowerBeyond,
      // so such a pair never counts as slower.
      comparison.changePercent =
          earlier.mebibytesPerSecond > 0
              ? (point.mebibytesPerSecond / earlier.mebibytesPerSecond - 1) * 100
              : std::numeric_limits<double>::quiet_NaN();
      comparison.verdict = JudgeChange(earlier, point);
      comparisons.push_back(comparison);
      // Only the first match in `before` is used; a point repeated in `now` gets a pair each time.
      break;
    }
  }
  return comparisons;
}

bool ReadTheSamePlaces(const PointComparison& comparison) {
  const Region& before = comparison.before.point.region;
  const Region& now = comparison.now.point.region;
  return before.start == now.start && before.bytes == now.bytes;
}

bool AskedTheSameLoad(const PointComparison& comparison) {
  return comparison.before.point.pacing.readsPerSecond == comparison.now.point.pacing.readsPerSecond;
}

bool IsSlowerBeyond(const PointComparison& comparison, double percent) {
  // `percent` is given as a positive size: with 5, a change of -6 passes and exactly -5 does not.
  return ReadTheSamePlaces(comparison) && AskedTheSameLoad(comparison) && comparison.verdict == ChangeVerdict::Slower &&
         comparison.changePercent < -percent;
}

const char* DescribeVerdict(ChangeVerdict verdict) {
  switch (verdict) {
    case ChangeVerdict::Faster:
      return "faster";
    case ChangeVerdict::Slower:
      return "slower";
    case ChangeVerdict::NoClearChange:
      break;
  }
  return "no clear change";
}
