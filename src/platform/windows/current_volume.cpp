// A run's argument, or the current directory, to the volume it names: the
// root-name rule, its root name after \\.\ (a drive, \\.\C:, or a network
// name, which no volume open takes).
#include <boost/format.hpp>
#include <string>
#include <vector>

#include "platform/root_name.h"
#include "platform/windows/system.h"

namespace platform {
namespace {

// 0, or the last-error code of the failed query.
ErrorCode QueryCurrentDirectory(std::wstring* directory) {
  // The directory may change between the size query and the read; ask again.
  for (DWORD size = ::GetCurrentDirectoryW(0, nullptr); size != 0;) {
    std::vector<wchar_t> buffer(size);
    const DWORD length = ::GetCurrentDirectoryW(size, buffer.data());
    if (length == 0) break;
    if (length < size) {
      directory->assign(buffer.data(), length);
      return 0;
    }
    size = length;
  }
  return ::GetLastError();
}

bool Fail(ResolveFailure* failure, const char* operation, ErrorCode code) {
  *failure = ResolveFailure{operation, code, ""};
  return false;
}

bool Refuse(ResolveFailure* failure, const char* why) {
  *failure = ResolveFailure{"", 0, why};
  return false;
}

}  // namespace

bool WindowsSystem::ResolveVolume(const char* argument, ResolvedVolume* volume,
                                  ResolveFailure* failure) {
  std::wstring target;
  std::string path;
  if (argument != nullptr) {
    path = argument;
    if (const ErrorCode code = ConvertToWideText(path, &target)) {
      return Fail(failure, "MultiByteToWideChar", code);
    }
  } else if (const ErrorCode code = QueryCurrentDirectory(&target)) {
    return Fail(failure, "GetCurrentDirectory", code);
  }
  // A Windows path names its volume itself, by its drive or network name, or
  // names none: nothing is looked up.
  const std::wstring root = GetRootName(target);
  if (root.empty() || IsPathSeparator(target[0])) {
    if (argument == nullptr) {
      if (const ErrorCode code = ConvertToNarrowText(target, &path)) {
        return Fail(failure, "WideCharToMultiByte", code);
      }
    }
    if (argument != nullptr && root.empty()) {
      return Refuse(failure, "a relative path names no volume");
    }
  } else if (argument == nullptr) {
    // Only said, never acted on: a directory that cannot be written narrow
    // still has a drive that can.
    std::string narrow;
    if (ConvertToNarrowText(target, &narrow) == 0) path = narrow;
  }
  // ":" alone would name the device namespace itself, which no open takes.
  if (argument != nullptr && root == L":") {
    return Refuse(failure, "no device name before the colon");
  }
  std::string rootName;
  if (const ErrorCode code = ConvertToNarrowText(root, &rootName)) {
    return Fail(failure, "WideCharToMultiByte", code);
  }
  volume->devicePath = (boost::format("\\\\.\\%s") % rootName).str();
  volume->path = path;
  volume->noDeviceCode = 0;
  return true;
}

}  // namespace platform
