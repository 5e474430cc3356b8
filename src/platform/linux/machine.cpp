// What a run says about where and when it ran, and error codes in words.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/linux/system.h"

namespace platform {

std::string LinuxSystem::DescribeErrorCode(ErrorCode code) {
  char buffer[256];
  // The GNU strerror_r: it returns the text, which may not be in `buffer`.
  return ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

std::string LinuxSystem::ReadMachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string LinuxSystem::ReadLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  if (::localtime_r(&now, &local) == nullptr) return std::string();
  char text[64];
  // %z gives +0100; ISO 8601's extended form, as the date and time use it,
  // writes +01:00.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  if (length < 5) return std::string();
  std::string time(text, length);
  time.insert(time.size() - 2, ":");
  return time;
}

}  // namespace platform
