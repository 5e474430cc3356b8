// The whole program's console in one transcript: standard output, standard
// error and the status line in the order the program wrote them, over the
// system it forwards everything to.
#pragma once

#include <string>
#include <vector>

#include "platform/system_wrapper.h"

class ConsoleTranscript final : public platform::SystemWrapper {
 public:
  using SystemWrapper::SystemWrapper;

  // "out: 12.000000 MB/s\n", "err: printf() failed: 28", "status: randread:
  // profile 1 of 2, 1M:8, 2 s left", "status: " (cleared).
  std::vector<std::string> entries;
  // The status line's calls alone, in order.
  std::vector<std::string> StatusCalls() const {
    std::vector<std::string> calls;
    for (const std::string& entry : entries) {
      if (entry.rfind("status: ", 0) == 0) calls.push_back(entry.substr(8));
    }
    return calls;
  }

  platform::ErrorCode WriteOutput(const std::string& text) override {
    entries.push_back("out: " + text);
    return SystemWrapper::WriteOutput(text);
  }
  void WriteErrorLine(const std::string& line) override {
    entries.push_back("err: " + line);
    SystemWrapper::WriteErrorLine(line);
  }
  void ShowProgress(const std::string& text) override {
    entries.push_back("status: " + text);
    SystemWrapper::ShowProgress(text);
  }
};
