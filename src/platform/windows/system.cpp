// The body a Windows build runs on.
#include "platform/windows/system.h"

namespace platform {

System& RealSystem() {
  static WindowsSystem body;
  return body;
}

}  // namespace platform
