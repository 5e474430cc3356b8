/*
 * Sends each event of a run to the text or the JSON writer by the output format, and keeps the
 * status line of a profiles run out of the way of the lines written. In such a run the status line
 * is cleared before a line that may share its terminal, and drawn again after each interval. The
 * functions hold no state: whether a profile is in progress comes in with each call. A writer's
 * false is handed back, so that the caller can end the run.
 */
#include "report/report.h"

#include <cmath>
#include <string>

#include "record/json_fields.h"
#include "report/report_formats.h"
#include "report/writing.h"
#include "platform/platform.h"

namespace {

// Back to the line's start and the line erased, where standard error is a
// terminal.
void ClearStatusLine() { platform::ShowProgress(""); }

}  // namespace

bool ReportStart(OutputFormat format, const RunStart& start) {
  // The text of a profiles run is its table alone.
  if (format == OutputFormat::Text || (format == OutputFormat::Verbose && start.profiles)) {
    // Nothing was to be written, so nothing failed: false here would end the run.
    return true;
  }
  if (format == OutputFormat::Verbose) return WriteTextStart(start);
  return WriteJsonStart(start);
}

bool ReportInterval(OutputFormat format, const IntervalRecord& interval,
                    const ProfileTag* profile) {
  if (profile != nullptr) {
    bool written = true;
    if (format == OutputFormat::Json) {
      // The status line cleared first, where standard output is the same
      // terminal.
      ClearStatusLine();
      written = WriteJsonInterval(interval, profile);
    }
    // The progress is drawn even after a failed write, whose result is kept in `written` and
    // returned after it. A profile of 30 s whose interval ended at 10.2 s has 19.8 s left.
    ReportProgress(*profile, static_cast<double>(profile->seconds) - interval.endSeconds);
    return written;
  }
  if (format == OutputFormat::Json) return WriteJsonInterval(interval);
  return WriteTextInterval(interval, format == OutputFormat::Verbose);
}

bool ReportSummary(OutputFormat format, const RunSummary& summary) {
  if (summary.profile != nullptr) {
    // The text formats write nothing for a single profile; its figures come in the table of
    // ReportProfiles.
    if (format != OutputFormat::Json) return true;
    ClearStatusLine();
  }
  if (format == OutputFormat::Json) return WriteJsonSummary(summary);
  return WriteTextSummary(summary, format == OutputFormat::Verbose);
}

bool ReportFailure(OutputFormat format, const StepFailure& failure,
                   const ProfileTag* profile) {
  if (profile != nullptr) ClearStatusLine();
  if (format == OutputFormat::Text) return WriteTextLine(failure.message);
  const std::string words = WordsOf(failure);
  if (format == OutputFormat::Json) return WriteJsonFailure(failure, words);
  // The message goes out first and the explanation follows on standard error; if the message
  // cannot be written, the explanation is dropped with it.
  if (!WriteTextLine(failure.message)) return false;
  const std::string explanation = ExplainFailure(failure, words);
  if (!explanation.empty()) platform::WriteErrorLine(explanation);
  return true;
}

bool ReportNote(OutputFormat format, const StepFailure& note) {
  if (format == OutputFormat::Json) return WriteJsonStep(json_event::kNote, note);
  return WriteTextLine(note.message);
}

void ReportProgress(const ProfileTag& profile, double secondsLeft) {
  // Rounded up, so that 0.2 s left shows as 1 and 0 appears only when the time is used up. An
  // interval that ended late gives a negative rest, which is shown as 0.
  const double whole = std::ceil(secondsLeft);
  platform::ShowProgress("randread: profile " + std::to_string(profile.number) + " of " +
                         std::to_string(profile.count) + ", " + profile.point.Name() + ", " +
                         std::to_string(whole > 0 ? static_cast<long long>(whole) : 0) +
                         " s left");
}

void EndProgress() { ClearStatusLine(); }

bool ReportProfiles(OutputFormat format, const std::vector<PointFigures>& profiles) {
  ClearStatusLine();
  if (format == OutputFormat::Json) return WriteJsonProfiles(profiles);
  return WriteTextProfiles(profiles);
}

void ReportRefusedComparison(const std::string& file, const std::string& problem,
                             bool afterOpen) {
  if (afterOpen) ClearStatusLine();
  platform::WriteErrorLine("randread: " + file + ": " + problem);
}

bool ReportComparison(OutputFormat format, const std::string& file,
                      const std::vector<PointComparison>& comparisons) {
  // The JSON object names the compared file; the text table is given the points alone.
  if (format == OutputFormat::Json) return WriteJsonComparison(file, comparisons);
  return WriteTextComparison(comparisons);
}
