// Ctrl+C and Ctrl+Break, which end the run as a key does.
#include <atomic>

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

}  // namespace

void HandleControlEvents() {
  if (controlHandled) return;
  controlHandled = true;
  ::SetConsoleCtrlHandler(NoteControlEvent, TRUE);
}

RunSignal WindowsSystem::TakeRunSignal() {
  // From the first look on (at the program's start), Ctrl+C ends the run as
  // a key does, whatever stage it is in.
  HandleControlEvents();
  return endRequested.load(std::memory_order_relaxed) ? RunSignal::EndRequested : RunSignal::None;
}

}  // namespace platform
