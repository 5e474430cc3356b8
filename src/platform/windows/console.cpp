// The console: standard output, the CRT's keyboard, and Ctrl+C and
// Ctrl+Break, which end the run as a key does.
#include <conio.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/windows/operations.h"

namespace platform {
namespace {

// Set on the thread the system starts for a console control event.
std::atomic<bool> endRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from another thread");
bool controlHandled = false;

BOOL WINAPI NoteControlEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing, logoff
  endRequested.store(true);
  return TRUE;
}

void HandleControlEvents() {
  if (controlHandled) return;
  controlHandled = true;
  ::SetConsoleCtrlHandler(NoteControlEvent, TRUE);
}

}  // namespace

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

void WindowsOperations::ShowProgress(const std::string& text) {
  if (!::_isatty(::_fileno(stderr))) return;
  // Older consoles take no escape sequences: the line is overwritten with
  // spaces up to a console's usual width instead.
  std::string line = text;
  if (line.size() < 79) line.append(79 - line.size(), ' ');
  std::fprintf(stderr, "\r%s\r%s", line.c_str(), text.c_str());
  std::fflush(stderr);
}

RunSignal WindowsOperations::TakeRunSignal() {
  // From the first look on (at the program's start), Ctrl+C ends the run as
  // a key does, whatever stage it is in.
  HandleControlEvents();
  return endRequested.load(std::memory_order_relaxed) ? RunSignal::EndRequested : RunSignal::None;
}

int WindowsOperations::_kbhit() {
  HandleControlEvents();
  return ::_kbhit();
}

int WindowsOperations::_getch() { return ::_getch(); }

}  // namespace platform
