// The console: standard output, the status line on standard error, the
// CRT's keyboard, and Ctrl+C and Ctrl+Break, which end the run as a key
// does.
#include <conio.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/windows/system.h"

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

RunSignal WindowsSystem::TakeRunSignal() {
  // From the first look on (at the program's start), Ctrl+C ends the run as
  // a key does, whatever stage it is in.
  HandleControlEvents();
  return endRequested.load(std::memory_order_relaxed) ? RunSignal::EndRequested : RunSignal::None;
}

bool WindowsSystem::KeyWaiting() {
  HandleControlEvents();
  return ::_kbhit() != 0;
}

void WindowsSystem::TakeKey() { ::_getch(); }

}  // namespace platform
