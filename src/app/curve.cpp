// The curve: the closed-loop maximum, then paced points at percents of it,
// one after another as the profiles run its points.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/load_runs.h"

namespace {

std::string WholeRate(double readsPerSecond) {
  char text[48];
  // Rounded to whole reads for the progress line alone; the pacing keeps the exact rate.
  std::snprintf(text, sizeof text, "%.0f", readsPerSecond);
  return text;
}

}  // namespace

int RunCurve(platform::System& system, Reporter& reporter, const RunOptions& options,
             const ProbedVolume& probed) {
  // One more than the percents, for the maximum: six percents make seven points.
  const std::size_t count = options.curvePercents.size() + 1;
  PointSettings settings;
  settings.blockBytesGiven = options.blockBytesGiven;
  settings.timeLimitSeconds = options.timeLimitSeconds;
  std::vector<CurveRow> rows;
  // Set by the first pass and read by the later ones, so the maximum has to be measured first.
  double closedLoop = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Point point = options.points.front();
    CurveRow row;
    LoadPointTag tag;
    tag.seconds = options.timeLimitSeconds;
    const std::string of = " " + std::to_string(i + 1) + " of " + std::to_string(count) + ", ";
    if (i == 0) {
      point.pacing.readsPerSecond = 0;
      tag.label = "max";
      tag.progress = "curve point" + of + "the closed-loop maximum";
    } else {
      row.percent = options.curvePercents[i - 1];
      // With a maximum of 40000 reads per second, 10 percent asks for 4000. The index is one
      // behind `i` because point 0 is the maximum.
      point.pacing.readsPerSecond = closedLoop * row.percent / 100;
      tag.label = CurveLabel(row.percent);
      tag.progress = "curve point" + of + tag.label + " (" +
                     WholeRate(point.pacing.readsPerSecond) + " reads/s)";
    }
    reporter.BeginLoadPoint(tag);
    RunEnding ending = RunEnding::Time;
    if (!MeasurePoint(system, reporter, probed, point, settings, &row.figures, &ending)) {
      return -1;
    }
    // An interrupted point still gets its row, so the table shows what was measured before the
    // loop ends.
    row.figures.interrupted = ending != RunEnding::Time;
    rows.push_back(row);
    if (row.figures.interrupted) break;
    if (i == 0) {
      closedLoop = row.figures.readsPerSecond;
      // No read completed: there is no rate to take percents of.
      if (!std::isfinite(closedLoop) || !(closedLoop > 0)) break;
    }
  }
  return reporter.Curve(rows) ? 0 : -1;
}
