#include "volume/target.h"

#include <boost/format.hpp>
#include <vector>

#include "platform/platform.h"
#include "platform/root_name.h"

namespace {

bool QueryCurrentDirectory(std::wstring* directory) {
  // The directory may change between the size query and the read; ask again.
  for (DWORD size = platform::GetCurrentDirectoryW(0, nullptr); size != 0;) {
    std::vector<wchar_t> buffer(size);
    const DWORD length = platform::GetCurrentDirectoryW(size, buffer.data());
    if (length == 0) return false;
    if (length < size) {
      directory->assign(buffer.data(), length);
      return true;
    }
    size = length;
  }
  return false;
}

StepFailure RefuseArgument(const std::string& argument, const char* why) {
  StepFailure failure = DescribeFailure("invalid argument");
  failure.step = "ResolveDevicePath";
  failure.explanation = why;
  failure.path = argument;
  return failure;
}

}  // namespace

bool ResolveTarget(const char* argument, ResolvedTarget* resolved, StepFailure* failure) {
  std::wstring target;
  std::string path;
  if (argument != nullptr) {
    path = argument;
    if (!platform::ConvertToWide(path, &target)) {
      *failure = DescribeLastError("MultiByteToWideChar() failed");
      return false;
    }
  } else if (!QueryCurrentDirectory(&target)) {
    *failure = DescribeLastError("GetCurrentDirectory() failed");
    return false;
  }
  resolved->noDeviceCode = 0;
  // A path that starts with a separator is offered to the system as well:
  // on Linux //tmp/x is /tmp/x, not a network name, and a backslash is a
  // name's own character; Windows gives it back as it is.
  std::wstring root = platform::GetRootName(target);
  if (root.empty() || platform::IsPathSeparator(target[0])) {
    if (argument == nullptr && !platform::ConvertToNarrow(target, &path)) {
      *failure = DescribeLastError("WideCharToMultiByte() failed");
      return false;
    }
    std::string qualified;
    if (!platform::QualifyPath(path, &qualified)) {
      // Measured as the current directory is where nothing holds it: the
      // empty root name fails at the probe, with its line.
      resolved->noDeviceCode = static_cast<std::uint32_t>(platform::GetLastError());
      root.clear();
    } else if (qualified != path && !platform::ConvertToWide(qualified, &target)) {
      *failure = DescribeLastError("MultiByteToWideChar() failed");
      return false;
    } else {
      root = platform::GetRootName(target);
      if (argument != nullptr && root.empty()) {
        *failure = RefuseArgument(path, "a relative path names no volume");
        return false;
      }
    }
  }
  // ":" alone would name the device namespace itself, which no open takes.
  if (argument != nullptr && root == L":") {
    *failure = RefuseArgument(path, "no device name before the colon");
    return false;
  }
  std::string rootName;
  if (!platform::ConvertToNarrow(root, &rootName)) {
    *failure = DescribeLastError("WideCharToMultiByte() failed");
    return false;
  }
  resolved->devicePath = (boost::format("\\\\.\\%s") % rootName).str();
  resolved->path = path;
  return true;
}

StepFailure OnTargetDevice(StepFailure failure, const ResolvedTarget& target) {
  if (target.noDeviceCode == 0) return OnDevice(failure, platform::NameDevice(target.devicePath));
  failure.path = target.path;
  failure.explanation = platform::DescribeErrorCode(target.noDeviceCode);
  return failure;
}

bool ResolveDevicePath(int argc, char** argv, std::string* devicePath) {
  ResolvedTarget target;
  StepFailure failure;
  if (ResolveTarget(argc >= 2 ? argv[1] : nullptr, &target, &failure)) {
    *devicePath = target.devicePath;
    return true;
  }
  platform::printf("%s\n", failure.message.c_str());
  return false;
}
