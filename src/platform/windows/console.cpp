// The console: standard output and the CRT's keyboard.
#include <conio.h>

#include <cstdio>

#include "platform/windows/operations.h"

namespace platform {

int WindowsOperations::vprintf(const char* format, std::va_list args) {
  const int written = std::vprintf(format, args);
  // Every line reaches a pipe or a file at once, not when the CRT's
  // buffer fills.
  std::fflush(stdout);
  return written;
}

int WindowsOperations::_kbhit() { return ::_kbhit(); }

int WindowsOperations::_getch() { return ::_getch(); }

}  // namespace platform
