// The console: standard output, and the status line on standard error.
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/windows/system.h"

namespace platform {

ErrorCode WindowsSystem::WriteOutput(const std::string& text) {
  // Every line reaches a pipe or a file at once, not when the CRT's buffer
  // fills; a buffered write fails only there.
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    return static_cast<ErrorCode>(errno);
  }
  return 0;
}

void WindowsSystem::WriteErrorLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void WindowsSystem::ShowProgress(const std::string& text) {
  if (!::_isatty(::_fileno(stderr))) return;
  // Older consoles take no escape sequences: the line is overwritten with
  // spaces up to a console's usual width instead.
  std::string line = text;
  if (line.size() < 79) line.append(79 - line.size(), ' ');
  std::fprintf(stderr, "\r%s\r%s", line.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace platform
