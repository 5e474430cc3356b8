// Keys, from the C runtime's console keyboard.
#include <conio.h>

#include "platform/windows/system.h"

namespace platform {

bool WindowsSystem::KeyWaiting() {
  // Ctrl+C ends the run as a key does once keys are looked at, even where
  // the run's signals were not asked first.
  HandleControlEvents();
  return ::_kbhit() != 0;
}

void WindowsSystem::TakeKey() { ::_getch(); }

}  // namespace platform
