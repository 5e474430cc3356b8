// How the report reaches the screen: standard output, standard error and a
// profiles run's status line, through the system's output. Every line
// written first clears a status line that is showing, so that none is ever
// left under a line or written over one.
#pragma once

#include <string>

#include "platform/system.h"
#include "report/reporter.h"

class ReportOutput {
 public:
  explicit ReportOutput(platform::System& system) : system_(system) {}

  // `text` on standard output. False, having said so on standard error
  // ("printf() failed: N"), when the write failed.
  bool Write(const std::string& text);
  bool WriteLine(const std::string& line) { return Write(line + "\n"); }
  void WriteErrorLine(const std::string& line);

  // Replaces the status line, where standard error is a terminal.
  void ShowStatus(const std::string& text);
  void ClearStatus();

  platform::System& system() { return system_; }

 private:
  platform::System& system_;
  bool statusShowing_ = false;
};

// `text` on standard output, checked as ReportOutput writes it: for what
// is written before a run has a reporter (--help, --version).
bool WriteChecked(platform::System& system, const std::string& text);

const char* DescribeEnding(RunEnding ending);
