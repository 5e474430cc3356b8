#include "record/comparison.h"

#include <cmath>
#include <limits>

PointFigures FiguresOfPoint(const RunStatistics& statistics, std::uint32_t blockBytes,
                            std::uint32_t depth, bool interrupted) {
  const RunFigures figures = FiguresOf(statistics);
  const LatencySummary latency = SummarizeLatencies(statistics.totals.latency);
  PointFigures point;
  point.blockBytes = blockBytes;
  point.depth = depth;
  point.intervals = statistics.totals.intervals;
  point.mebibytesPerSecond = figures.mebibytesPerSecond;
  point.readsPerSecond = figures.readsPerSecond;
  point.latencyKnown = latency.count > 0;
  point.p50Ms = latency.p50Ms;
  point.p99Ms = latency.p99Ms;
  point.bandKnown = figures.confidence.known;
  point.halfWidthPercent = figures.confidence.halfWidthPercent;
  point.settled = figures.confidence.known && figures.confidence.settledAfterSeconds >= 0;
  point.interrupted = interrupted;
  return point;
}

ChangeVerdict JudgeChange(const PointFigures& before, const PointFigures& now) {
  if (!before.bandKnown || !now.bandKnown) return ChangeVerdict::NoClearChange;
  const double beforeHalf = before.mebibytesPerSecond * before.halfWidthPercent / 100;
  const double nowHalf = now.mebibytesPerSecond * now.halfWidthPercent / 100;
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
      if (earlier.blockBytes != point.blockBytes || earlier.depth != point.depth) continue;
      PointComparison comparison;
      comparison.before = earlier;
      comparison.now = point;
      comparison.changePercent =
          earlier.mebibytesPerSecond > 0
              ? (point.mebibytesPerSecond / earlier.mebibytesPerSecond - 1) * 100
              : std::numeric_limits<double>::quiet_NaN();
      comparison.verdict = JudgeChange(earlier, point);
      comparisons.push_back(comparison);
      break;
    }
  }
  return comparisons;
}

bool ReadTheSamePlaces(const PointComparison& comparison) {
  return comparison.before.regionStart == comparison.now.regionStart &&
         comparison.before.regionBytes == comparison.now.regionBytes;
}

bool IsSlowerBeyond(const PointComparison& comparison, double percent) {
  return ReadTheSamePlaces(comparison) && comparison.verdict == ChangeVerdict::Slower && comparison.changePercent < -percent;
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
