#include "platform/linux/device_namespace.h"

#include <cerrno>

namespace platform {

int MapDevicePathToNode(const std::string& devicePath, std::string* node) {
  static const std::string kPrefix = "\\\\.\\";
  if (devicePath.compare(0, kPrefix.size(), kPrefix) != 0) return ENOENT;
  std::string name = devicePath.substr(kPrefix.size());
  if (!name.empty() && name.back() == ':') name.pop_back();
  // A name must stay a single entry of /dev: no way up, no way sideways.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos || name.find('\0') != std::string::npos) {
    return ENOENT;
  }
  *node = "/dev/" + name;
  return 0;
}

}  // namespace platform
