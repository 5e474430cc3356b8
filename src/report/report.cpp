#include "report/report.h"

#include <string>

#include "report/report_formats.h"
#include "report/writing.h"
#include "platform/platform.h"

bool ReportStart(OutputFormat format, const RunStart& start) {
  if (format == OutputFormat::Text) return true;
  if (format == OutputFormat::Verbose) return WriteTextStart(start);
  return WriteJsonStart(start);
}

bool ReportInterval(OutputFormat format, const IntervalRecord& interval) {
  if (format == OutputFormat::Json) return WriteJsonInterval(interval);
  return WriteTextInterval(interval, format == OutputFormat::Verbose);
}

bool ReportSummary(OutputFormat format, const RunSummary& summary) {
  if (format == OutputFormat::Json) return WriteJsonSummary(summary);
  return WriteTextSummary(summary, format == OutputFormat::Verbose);
}

bool ReportFailure(OutputFormat format, const StepFailure& failure) {
  if (format == OutputFormat::Text) return WriteTextLine(failure.message);
  const std::string words = WordsOf(failure);
  if (format == OutputFormat::Json) return WriteJsonFailure(failure, words);
  if (!WriteTextLine(failure.message)) return false;
  const std::string explanation = ExplainFailure(failure, words);
  if (!explanation.empty()) platform::WriteErrorLine(explanation);
  return true;
}

bool ReportNote(OutputFormat format, const StepFailure& note) {
  if (format == OutputFormat::Json) return WriteJsonStep("note", note);
  return WriteTextLine(note.message);
}
