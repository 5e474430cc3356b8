// The current directory, whose drive is the volume measured without an
// argument.
#include "platform/windows/operations.h"

namespace platform {

DWORD WindowsOperations::GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  return ::GetCurrentDirectoryW(bufferLength, buffer);
}

}  // namespace platform
