// What a run says in words beyond its figures: a failure's explanation, when
// and where the run started.
#include <string>

#include "report/report_formats.h"
#include "report/terminal_text.h"

std::string FormatWhenAndWhere(const RunStart& start) {
  std::string text;
  if (!start.time.empty()) text += ", started " + EscapeForTerminal(start.time);
  if (!start.host.empty()) {
    // Without a time the host has to open the phrase itself: "lab1" alone gives ", started on
    // lab1", while after a time it adds only " on lab1". With neither, the result is empty.
    text += (start.time.empty() ? ", started on " : " on ") + EscapeForTerminal(start.host);
  }
  return text;
}

std::string WordsOf(const StepFailure& failure, platform::System& system) {
  // An explanation wins over a code. With neither, the empty string returned here makes
  // ExplainFailure return an empty string too.
  if (!failure.explanation.empty() || !failure.hasCode) return failure.explanation;
  return system.DescribeErrorCode(failure.code);
}

std::string ExplainFailure(const StepFailure& failure, const std::string& words) {
  if (words.empty()) return std::string();
  // The device is preferred to the path; the path counts only when no device is named.
  const std::string& subject = !failure.device.empty() ? failure.device : failure.path;
  if (subject.empty()) return "randread: " + words;
  return "randread: " + EscapeForTerminal(subject) + ": " + words;
}
