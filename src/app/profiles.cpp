// The profiles run: the points one after another on the one device, each
// with its own reading handle and reader, set up before its clock starts.
#include <string>
#include <vector>

#include "app/run_point.h"
#include "record/point_name.h"

int RunProfiles(platform::System& system, const RunOptions& options, OutputFormat format,
                const ProbedVolume& probed,
                std::int64_t expectedSizeBytes, std::vector<PointFigures>* figures) {
  std::vector<std::string> names;
  for (const ProfilePoint& point : options.profiles) {
    names.push_back(NamePoint(point.blockBytes, point.depth));
  }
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
    if (!MeasurePoint(system, probed, settings, &measured, &ending)) {
      EndProgress();
      return -1;
    }
    figures->push_back(measured);
    // A key or a signal ends the profile under way and the run with it.
    if (measured.interrupted) break;
  }
  return ReportProfiles(format, *figures) ? 0 : -1;
}
