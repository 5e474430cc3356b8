// What a run tells its reader, and the one place that knows how: as text
// lines, with -v what else was measured, or as JSON Lines. The stages say
// what happened (a point started, an interval closed, a step failed); the
// reporter decides what is written, how it looks, and when a profiles run's
// status line is shown and cleared. It writes through the system's output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/system.h"
#include "read/point.h"
#include "record/comparison.h"
#include "record/load_runs.h"
#include "record/run_record.h"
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
};

// One point of a run that chooses its own rates (--curve, --latency-target),
// as its lines are tagged and its progress shown.
struct LoadPointTag {
  std::string label;     // "max", "50%", "step 3": JSON's load_point
  std::string progress;  // the status line's words: "curve point 2 of 7, 10% (4120 reads/s)"
  std::int64_t seconds = 0;  // how long it runs unless ended before
};

// A point whose readers have started, as its start line says it.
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
  // The wall clock (UTC nanoseconds since 1970): the moment --start-at
  // asked for (0: none), and when the point's clock started (0: it never
  // did, a key or a signal came during the wait).
  std::int64_t startAt = 0;
  std::int64_t startedAt = 0;
};

// Each call that writes returns true, or, when a write fails, says so on
// standard error ("printf() failed: N") and returns false: the run must end
// at once. Used by the measuring loop's thread alone.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // A profiles run of these points, by name, in order: from here on each
  // point is a profile, its lines tagged, and on a terminal a status line
  // says which one runs (the text formats show nothing else until the
  // table).
  virtual void BeginProfiles(const std::vector<std::string>& names) = 0;
  // The next profile, before its reading handle is opened.
  virtual void BeginProfile(const ProfileTag& profile) = 0;

  // A point's readers have started. A profiles run says its start once,
  // for the first profile; each profile's queue is told with its summary.
  virtual bool Start(const RunStart& start) = 0;
  virtual bool Interval(const IntervalRecord& interval) = 0;
  // The point's average over its completed intervals, and what ended it.
  virtual bool Summary(const RunStatistics& statistics, RunEnding endedBy) = 0;
  // A failure that ends the run, on a line of its own. One between a
  // point's start and its summary is on the point's device where it names
  // none.
  virtual bool Failure(const StepFailure& failure) = 0;
  // A failure the run goes on after (the sector-size query).
  virtual bool Note(const StepFailure& note) = 0;

  // The next point of a curve or a latency-target search, before its
  // reading handle is opened: as in a profiles run, its lines are tagged,
  // the text formats show only a status line until the run's last word,
  // and the start is said once, for the first point.
  virtual void BeginLoadPoint(const LoadPointTag& point) = 0;
  // The curve's table, one row a point, in the order they ran.
  virtual bool Curve(const std::vector<CurveRow>& rows) = 0;
  // The search's result: the rate found and the bracket, with its steps.
  virtual bool LatencyTarget(const TargetSearch& search) = 0;

  // The profiles run's table, one row a profile, in the order they ran.
  virtual bool Profiles(const std::vector<PointFigures>& profiles) = 0;
  // Each point both runs measured: before, now, the change and the verdict.
  virtual bool Comparison(const std::string& file,
                          const std::vector<PointComparison>& comparisons) = 0;
  // A line on standard error: the compared run cannot be compared with this
  // one ("randread: FILE: PROBLEM").
  virtual void RefusedComparison(const std::string& file, const std::string& problem) = 0;
};

// The reporter of a run in `format`, writing through `system`.
std::unique_ptr<Reporter> MakeReporter(OutputFormat format, platform::System& system);
