// The console: standard output and the CRT's keyboard.
#include <conio.h>

#include <cerrno>
#include <cstdio>

#include "platform/windows/operations.h"

namespace platform {

int WindowsOperations::vprintf(const char* format, std::va_list args) {
  const int written = std::vprintf(format, args);
  // Every line reaches a pipe or a file at once, not when the CRT's
  // buffer fills; a buffered write fails only there.
  if (written < 0 || std::fflush(stdout) != 0) {
    Fail(static_cast<DWORD>(errno));
    return -1;
  }
  return written;
}

void WindowsOperations::WriteErrorLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

RunSignal WindowsOperations::TakeRunSignal() { return RunSignal::None; }

int WindowsOperations::_kbhit() { return ::_kbhit(); }

int WindowsOperations::_getch() { return ::_getch(); }

}  // namespace platform
