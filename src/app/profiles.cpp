// The profiles run: the points one after another on the one device, each
// with its own reading handle and reader, set up before its clock starts.
#include <string>
#include <vector>

#include "app/run_point.h"

int RunProfiles(platform::System& system, const RunOptions& options, OutputFormat format,
                const ProbedVolume& probed,
                std::int64_t expectedSizeBytes, std::vector<PointFigures>* figures) {
  std::vector<std::string> names;
  for (const Point& point : options.points) names.push_back(point.Name());
  for (std::size_t i = 0; i < options.points.size(); ++i) {
    const Point& point = options.points[i];
    ProfileTag tag;
    tag.point = point;
    tag.number = i + 1;
    tag.count = options.points.size();
    tag.seconds = options.timeLimitSeconds;
    PointSettings settings;
    // Named by the list: a device that cannot take the size refuses it.
    settings.blockBytesGiven = true;
    settings.format = format;
    settings.timeLimitSeconds = options.timeLimitSeconds;
    settings.writeStart = i == 0;
    settings.profileNames = &names;
    settings.profile = &tag;
    settings.expectedSizeBytes = expectedSizeBytes;
    settings.compareFile = options.compareFile;
    ReportProgress(tag, static_cast<double>(tag.seconds));
    PointFigures measured;
    RunEnding ending = RunEnding::Time;
    if (!MeasurePoint(system, probed, point, settings, &measured, &ending)) {
      EndProgress();
      return -1;
    }
    figures->push_back(measured);
    // A key or a signal ends the profile under way and the run with it.
    if (measured.interrupted) break;
  }
  return ReportProfiles(format, *figures) ? 0 : -1;
}
