/*
 * Guards a comparison with an earlier run and turns it into an exit status. ReadComparedRun loads
 * the earlier run and refuses one that shares no point with this run; CheckComparedSize refuses a
 * device of another size; CompareWithPrevious matches the measured points with the earlier ones,
 * reports them and gives the verdict. The first two say why on refusal and return false.
 */
#include "app/compare_runs.h"

#include <string>
#include <vector>


namespace {

// "1M:8, 4K:1": the points of a run, as the options write them.
std::string ListPoints(const std::vector<Point>& points) {
  std::string list;
  for (const Point& point : points) list += (list.empty() ? "" : ", ") + point.Name();
  return list;
}

}  // namespace

bool ReadComparedRun(platform::System& system, const RunOptions& options, ComparedRun* compared) {
  compared->compare = options.compare;
  if (!compared->compare) return true;
  const std::string problem = ReadPreviousRun(system, options.compareFile, &compared->previous);
  if (!problem.empty()) {
    ReportRefusedComparison(options.compareFile, problem, false);
    return false;
  }
  // Tested before the points, because a file whose reading was cut short may hold none and would
  // be refused as having no point in common.
  if (compared->previous.endRequested) {
    compared->compare = false;
    return true;
  }
  std::vector<Point> before;
  for (const PointFigures& figures : compared->previous.points) before.push_back(figures.point);
  for (const Point& point : options.points) {
    for (const Point& earlier : before) {
      if (IsSamePoint(earlier, point)) return true;
    }
  }
  ReportRefusedComparison(options.compareFile,
                          "has no point in common with this run (it has " + ListPoints(before) +
                              "; this run " + ListPoints(options.points) + ")",
                          false);
  return false;
}

bool CheckComparedSize(std::int64_t expectedBytes, std::int64_t deviceBytes,
                       const std::string& file) {
  // An expected size of 0 is no size to check against, so a device of any size passes.
  if (expectedBytes == 0 || deviceBytes == expectedBytes) return true;
  ReportRefusedComparison(file,
                          "is a run of a device of " + std::to_string(expectedBytes) +
                              " bytes; this one has " + std::to_string(deviceBytes),
                          true);
  return false;
}

int CompareWithPrevious(const RunOptions& options, OutputFormat format,
                        const PreviousRun& previous, const std::vector<PointFigures>& measured) {
  const std::vector<PointComparison> comparisons = ComparePoints(previous.points, measured);
  if (!ReportComparison(format, options.compareFile, comparisons)) return -1;
  // A negative limit means no verdict was asked for; 0 is a real limit. A report that could not be
  // written has already returned -1 above, ahead of any slowdown.
  if (options.failSlowerPercent < 0) return 0;
  for (const PointComparison& comparison : comparisons) {
    if (IsSlowerBeyond(comparison, options.failSlowerPercent)) return 3;
  }
  return 0;
}
