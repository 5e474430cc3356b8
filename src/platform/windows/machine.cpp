// What a run says about where and when it ran, and error codes in words.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/system.h"

namespace platform {
namespace {

std::int64_t HundredNanosecondsOf(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!::SystemTimeToFileTime(&time, &file)) return 0;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) |
                                   file.dwLowDateTime);
}

}  // namespace

std::string WindowsSystem::DescribeErrorCode(ErrorCode code) {
  char text[512];
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
  std::string words(text, length);
  // The system's messages end in a full stop and a line end.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                            words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  return words.empty() ? "error " + std::to_string(code) : words;
}

std::string WindowsSystem::ReadMachineName() {
  char name[256];
  DWORD size = sizeof name;
  if (::GetComputerNameExA(ComputerNameDnsHostname, name, &size) && size > 0) {
    return std::string(name, size);
  }
  size = sizeof name;
  if (::GetComputerNameA(name, &size)) return std::string(name, size);
  return std::string();
}

// The zone's offset is the local time less the universal time of the same
// instant, so that daylight saving time is included as the system applies
// it.
std::string WindowsSystem::ReadLocalTime() {
  SYSTEMTIME universal{};
  ::GetSystemTime(&universal);
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) return std::string();
  const std::int64_t offsetMinutes =
      (HundredNanosecondsOf(local) - HundredNanosecondsOf(universal) + 300000000) / 600000000;
  const long long magnitude = std::llabs(offsetMinutes);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u%c%02lld:%02lld", local.wYear,
                local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond,
                offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

}  // namespace platform
