#include "platform/linux/device_namespace.h"

namespace platform {

std::string DeviceNodeNamed(const std::string& name) {
  // A name must stay a single entry of /dev: no way up, no way sideways.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    return std::string();
  }
  return "/dev/" + name;
}

}  // namespace platform
