// The current directory, whose drive is the volume measured without an
// argument; a path's drive is its own.
#include "platform/windows/operations.h"

namespace platform {

DWORD WindowsOperations::GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  return ::GetCurrentDirectoryW(bufferLength, buffer);
}

// A Windows path names its volume itself (a drive or a network name), or
// names none.
BOOL WindowsOperations::QualifyPath(const std::string& path, std::string* qualified) {
  *qualified = path;
  return TRUE;
}

}  // namespace platform
