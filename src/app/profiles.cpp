// The profiles run: the points one after another on the one device, each
// with its own reading handle and reader, set up before its clock starts.
#include <string>
#include <vector>

#include "app/run_point.h"
#include "record/point_name.h"

int RunProfiles(platform::System& system, Reporter& reporter, const RunOptions& options,
                const ProbedVolume& probed,
                std::int64_t expectedSizeBytes, std::vector<PointFigures>* figures) {
  std::vector<std::string> names;
  for (const ProfilePoint& point : options.profiles) {
    names.push_back(NamePoint(point.blockBytes, point.depth));
  }
  reporter.BeginProfiles(names);
  for (std::size_t i = 0; i < options.profiles.size(); ++i) {
    const ProfilePoint& point = options.profiles[i];
    ProfileTag tag;
    tag.name = names[i];
    tag.blockBytes = point.blockBytes;
    tag.depth = point.depth;
    tag.readers = static_cast<std::uint32_t>(options.readers);
    tag.number = i + 1;
    tag.count = options.profiles.size();
    tag.seconds = options.timeLimitSeconds;
    PointSettings settings;
    settings.blockBytes = point.blockBytes;
    settings.depth = point.depth;
    // Named by the list: a device that cannot take the size refuses it.
    settings.blockBytesGiven = true;
    // Every profile reads the same region.
    settings.regionGiven = options.regionGiven;
    settings.regionStart = options.regionOffset;
    settings.regionBytes = options.regionBytes;
    settings.readers = static_cast<std::uint32_t>(options.readers);
    settings.processors = ReaderProcessors(options);
    settings.timeLimitSeconds = options.timeLimitSeconds;
    settings.expectedSizeBytes = expectedSizeBytes;
    settings.compareFile = options.compareFile;
    reporter.BeginProfile(tag);
    PointFigures measured;
    RunEnding ending = RunEnding::Time;
    if (!MeasurePoint(system, reporter, probed, settings, &measured, &ending)) return -1;
    measured.interrupted = ending != RunEnding::Time;
    figures->push_back(measured);
    // A key or a signal ends the profile under way and the run with it.
    if (measured.interrupted) break;
  }
  return reporter.Profiles(*figures) ? 0 : -1;
}
