// The formats a reporter writes in: how each event looks as text lines, as
// -v's lines or as a JSON object. When an event is written, and what the
// run's earlier events left to know, is the reporter's (reporter.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "report/reporter.h"
#include "report/writing.h"

// What the run's earlier events left for a line to say.
struct ReportContext {
  // A profiles run's points, by name, in order; empty for a run of one
  // point.
  std::vector<std::string> profiles;
  // The profile in progress; null outside a profiles run.
  const ProfileTag* profile = nullptr;
  // Of the point in progress: what the system says of its device (null:
  // nothing), how its queue was set up (null: none, or the system does not
  // say), and whether a region of the device was asked for.
  const platform::VolumeDescription* volume = nullptr;
  const platform::ReadQueueSetup* queue = nullptr;
  bool regionGiven = false;
  // How the point in progress is paced.
  Pacing pacing;
};

class ReportFormat {
 public:
  virtual ~ReportFormat() = default;
  // Each as the Reporter's call of the same name; `context` as it stands.
  virtual bool Start(const RunStart& start, const ReportContext& context) = 0;
  virtual bool Interval(const IntervalRecord& interval, const ReportContext& context) = 0;
  virtual bool Summary(const RunStatistics& statistics, RunEnding endedBy,
                       const ReportContext& context) = 0;
  virtual bool Failure(const StepFailure& failure) = 0;
  virtual bool Note(const StepFailure& note) = 0;
  virtual bool Profiles(const std::vector<PointFigures>& profiles) = 0;
  virtual bool Comparison(const std::string& file,
                          const std::vector<PointComparison>& comparisons) = 0;
};

// `verbose`: with what else was measured beside the rate.
std::unique_ptr<ReportFormat> MakeTextFormat(ReportOutput& output, bool verbose);
std::unique_ptr<ReportFormat> MakeJsonFormat(ReportOutput& output);

// ", started 2026-12-14T03:05:09+00:00 on host", for what is known of it.
std::string FormatWhenAndWhere(const RunStart& start);
// A failure's explanation: the words it carries, else the system's for its
// code; empty where there are none.
std::string WordsOf(const StepFailure& failure, platform::System& system);
// What -v adds after a failure line, on standard error: "randread:
// /dev/sdz: No such file or directory"; empty where there are no words.
std::string ExplainFailure(const StepFailure& failure, const std::string& words);
