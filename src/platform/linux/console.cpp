// The console's output: standard output, each write flushed so that a
// failure is seen at once, and standard error. The keyboard is in
// keyboard.cpp, the signals in signals.cpp.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/system.h"

namespace platform {

ErrorCode LinuxSystem::WriteOutput(const std::string& text) {
  // A buffered write fails only at the flush.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    return static_cast<ErrorCode>(errno);
  }
  return 0;
}

void LinuxSystem::WriteErrorLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void LinuxSystem::ShowProgress(const std::string& text) {
  if (::isatty(STDERR_FILENO) != 1) return;
  // Back to the line's start, the text, and the rest of the line erased.
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
}

}  // namespace platform
