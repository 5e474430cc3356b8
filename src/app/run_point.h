// The stages a run goes through for each point it measures, shared by a run
// of one point and a profiles run: the probe once, then for each point the
// reading handle, the reader and the loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "platform/system.h"
#include "record/comparison.h"
#include "record/run_record.h"
#include "report/reporter.h"
#include "volume/drive_info.h"
#include "volume/target.h"

// The device as the probe found it.
struct ProbedVolume {
  ResolvedTarget target;
  DriveInfo drive;
  std::uint32_t logicalSectorBytes = 0;
};

// How one point is measured.
struct PointSettings {
  // -b named the block size (a profile's always is): a device that cannot
  // take it refuses it.
  bool blockBytesGiven = false;
  std::int64_t timeLimitSeconds = 0;
  // Where not zero, the size the compared run's device had: a device of
  // another size is refused before anything is read.
  std::int64_t expectedSizeBytes = 0;
  std::string compareFile;
  // --start-at's moment (UTC nanoseconds since 1970) for this point; 0:
  // its clock starts as soon as it is set up.
  std::int64_t startAt = 0;
};

// Resolves the target and asks the device its geometry and sector size.
// False after a failure, whose line has been reported.
bool ProbeVolume(platform::System& system, Reporter& reporter, const RunOptions& options,
                 ProbedVolume* probed);

// Opens the reading handle, starts the reader and measures `point`;
// releases both before it returns. Fills `figures` and `endedBy`. False
// after a failure, whose line has been reported.
bool MeasurePoint(platform::System& system, Reporter& reporter, const ProbedVolume& probed,
                  const Point& point, const PointSettings& settings, PointFigures* figures,
                  RunEnding* endedBy);

// The profiles run: each point of `options.points` in turn, then the
// table. Fills `figures` with the profiles measured. Returns 0 or -1 as a
// run does.
int RunProfiles(platform::System& system, Reporter& reporter, const RunOptions& options,
                const ProbedVolume& probed,
                std::int64_t expectedSizeBytes, std::vector<PointFigures>* figures);
