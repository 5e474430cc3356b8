// The console's output: standard output, each write flushed so that a
// failure is seen at once, and standard error. The keyboard is in
// keyboard.cpp, the signals in signals.cpp.
#include <unistd.h>

#include <cstdio>

#include "platform/linux/operations.h"

namespace platform {

int LinuxOperations::vprintf(const char* format, std::va_list args) {
  const int written = std::vprintf(format, args);
  // A buffered write fails only at the flush.
  if (written < 0 || std::fflush(stdout) != 0) {
    Fail(errno);
    return -1;
  }
  return written;
}

void LinuxOperations::WriteErrorLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void LinuxOperations::ShowProgress(const std::string& text) {
  if (::isatty(STDERR_FILENO) != 1) return;
  // Back to the line's start, the text, and the rest of the line erased.
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
}

}  // namespace platform
