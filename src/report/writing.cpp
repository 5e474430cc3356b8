/*
 * Passes report text to the system's output and remembers in one flag whether a status line is
 * showing. Showing a status sets the flag, and both kinds of write clear it first.
 */
#include "report/writing.h"

#include <string>

#include "record/json_fields.h"

bool ReportOutput::Write(const std::string& text) {
  ClearStatus();
  return WriteChecked(system_, text);
}

void ReportOutput::WriteErrorLine(const std::string& line) {
  ClearStatus();
  system_.WriteErrorLine(line);
}

void ReportOutput::ShowStatus(const std::string& text) {
  system_.ShowProgress(text);
  statusShowing_ = true;
}

void ReportOutput::ClearStatus() {
  // Without this check, every write would send an empty progress text, even when no status was
  // shown.
  if (!statusShowing_) return;
  system_.ShowProgress("");
  statusShowing_ = false;
}

bool WriteChecked(platform::System& system, const std::string& text) {
  const platform::ErrorCode error = system.WriteOutput(text);
  if (error == 0) return true;
  system.WriteErrorLine("printf() failed: " + std::to_string(error));
  return false;
}

const char* DescribeEnding(RunEnding ending) {
  switch (ending) {
    case RunEnding::Time:
      return json_ending::kTime;
    case RunEnding::Signal:
      return json_ending::kSignal;
    case RunEnding::Key:
      // Key shares the final return, which also gives any value outside the enum a result.
      break;
  }
  return json_ending::kKey;
}
