// What a run tells its reader, as text lines or as JSON Lines: each function
// takes a plain record, so that a record can grow a field without the
// callers' lines changing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "read/point.h"
#include "record/comparison.h"
#include "record/run_record.h"
#include "platform/platform.h"
#include "volume/step_failure.h"

// Text: the rate lines alone, as they always were. Verbose: the same lines
// with what else was measured beside them. Json: JSON Lines with every
// figure.
enum class OutputFormat { Text, Verbose, Json };

enum class RunEnding { Key, Time, Signal };

// One profile of a profiles run, as its lines are tagged and its progress
// shown.
struct ProfileTag {
  Point point;  // as the options decided it, named as they write it: 1M:8
  std::size_t number = 1;  // from 1
  std::size_t count = 1;   // profiles in the run
  std::int64_t seconds = 0;  // how long it runs unless ended before
  // How its queue was set up; null at depth 1 or where the system does not
  // say.
  const platform::ReadQueueSetup* queue = nullptr;
};

struct RunStart {
  std::string version;
  std::string device;  // the node as opened: /dev/sdb1, \\.\C:
  std::int64_t sizeBytes = 0;
  std::uint32_t sectorBytes = 0;  // the alignment unit of the offsets
  // The point measured, its region laid on the device (said where one was
  // asked for).
  Point point;
  // How the queue was set up; null without one (depth 1) or where the
  // system does not say.
  const platform::ReadQueueSetup* queue = nullptr;
  // What the system says of the device; null where it says nothing.
  const platform::VolumeDescription* volume = nullptr;
  // When and where the run started: ISO 8601 with the zone's offset, and
  // the machine's name; empty where the system does not say.
  std::string time;
  std::string host;
  // A profiles run's points, by name, in order: the block size, depth and
  // queue are then each profile's own, in its summary. Null for one point.
  const std::vector<std::string>* profiles = nullptr;
};

struct RunSummary {
  RunEnding endedBy = RunEnding::Key;
  // The completed intervals' totals and everything else the run measured.
  const RunStatistics* statistics = nullptr;
  // What the system says of the device; null where it says nothing.
  const platform::VolumeDescription* volume = nullptr;
  // The profile summed up; null for a run of one point.
  const ProfileTag* profile = nullptr;
  // A region was asked for: the parts split it, not the device.
  bool regionGiven = false;
};

// Each writes one line (text) or one object (JSON) on standard output and
// returns true; when the write fails it says so on standard error
// ("printf() failed: N") and returns false: the run must end at once.
bool ReportStart(OutputFormat format, const RunStart& start);
// Within a profile (`profile` not null) the text formats show only the
// progress; JSON tags the line with the profile.
bool ReportInterval(OutputFormat format, const IntervalRecord& interval,
                    const ProfileTag* profile = nullptr);
bool ReportSummary(OutputFormat format, const RunSummary& summary);
// The status line of a profiles run is this dispatch's alone: it is
// cleared before a failure line, a summary or a table can follow it, and
// shown again after a profile's interval.

// A failure that ends the run. Within a profile (`profile` not null) on a
// line of its own: the status line is cleared first.
bool ReportFailure(OutputFormat format, const StepFailure& failure,
                   const ProfileTag* profile = nullptr);
// A failure the run goes on after (the sector-size query).
bool ReportNote(OutputFormat format, const StepFailure& note);

// On a terminal, standard error's status line: which profile runs and the
// seconds it has left.
void ReportProgress(const ProfileTag& profile, double secondsLeft);
// A profiles run that ends in a failure: the status line does not outlive
// it (a failed write's line may have come after the status line, shown
// again).
void EndProgress();

// The profiles run's table, one row a profile, in the order they ran.
bool ReportProfiles(OutputFormat format, const std::vector<PointFigures>& profiles);

// A line on standard error: the compared run cannot be compared with this
// one ("randread: FILE: PROBLEM"). Once the device is opened
// (`afterOpen`) a status line may be showing: it is cleared first, in any
// run.
void ReportRefusedComparison(const std::string& file, const std::string& problem,
                             bool afterOpen);

// Each point both runs measured: before, now, the change and the verdict.
bool ReportComparison(OutputFormat format, const std::string& file,
                      const std::vector<PointComparison>& comparisons);
