// The profiles run: the points one after another on the one device, each
// with its own reading handle and reader, set up before its clock starts.
#include <string>
#include <vector>

#include "app/run_point.h"

int RunProfiles(platform::System& system, Reporter& reporter, const RunOptions& options,
                const ProbedVolume& probed,
                std::int64_t expectedSizeBytes, std::vector<PointFigures>* figures) {
  std::vector<std::string> names;
  for (const Point& point : options.points) names.push_back(point.Name());
  reporter.BeginProfiles(names);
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
    settings.timeLimitSeconds = options.timeLimitSeconds;
    settings.expectedSizeBytes = expectedSizeBytes;
    settings.compareFile = options.compareFile;
    // The first point starts at the moment; each later one as soon as it
    // is set up, as the points always follow one another.
    settings.startAt = i == 0 ? options.startAt.moment : 0;
    reporter.BeginProfile(tag);
    PointFigures measured;
    RunEnding ending = RunEnding::Time;
    if (!MeasurePoint(system, reporter, probed, point, settings, &measured, &ending)) return -1;
    measured.interrupted = ending != RunEnding::Time;
    figures->push_back(measured);
    // A key or a signal ends the profile under way and the run with it.
    if (measured.interrupted) break;
  }
  return reporter.Profiles(*figures) ? 0 : -1;
}
