#include "app/compare_runs.h"

#include <string>
#include <vector>

#include "record/point_name.h"

namespace {

// "1M:8, 4K:1": the points of a run, as the options write them.
std::string ListPoints(const std::vector<PointFigures>& points) {
  std::string list;
  for (const PointFigures& point : points) {
    list += (list.empty() ? "" : ", ") + NamePoint(point.blockBytes, point.depth);
  }
  return list;
}

// The points this run will measure, before any is.
std::vector<PointFigures> PlannedPoints(const RunOptions& options) {
  std::vector<PointFigures> points;
  if (options.profiles.empty()) {
    PointFigures point;
    point.blockBytes = static_cast<std::uint32_t>(options.blockBytes);
    point.depth = static_cast<std::uint32_t>(options.queueDepth);
    points.push_back(point);
  }
  for (const ProfilePoint& profile : options.profiles) {
    PointFigures point;
    point.blockBytes = profile.blockBytes;
    point.depth = profile.depth;
    points.push_back(point);
  }
  return points;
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
  if (compared->previous.endRequested) {
    compared->compare = false;
    return true;
  }
  const std::vector<PointFigures> planned = PlannedPoints(options);
  if (ComparePoints(compared->previous.points, planned).empty()) {
    ReportRefusedComparison(options.compareFile,
                            "has no point in common with this run (it has " +
                                ListPoints(compared->previous.points) + "; this run " +
                                ListPoints(planned) + ")",
                            false);
    return false;
  }
  return true;
}

bool CheckComparedSize(std::int64_t expectedBytes, std::int64_t deviceBytes,
                       const std::string& file) {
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
  if (options.failSlowerPercent < 0) return 0;
  for (const PointComparison& comparison : comparisons) {
    if (IsSlowerBeyond(comparison, options.failSlowerPercent)) return 3;
  }
  return 0;
}
