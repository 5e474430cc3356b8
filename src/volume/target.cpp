/*
 * Turns a path argument, or none, into the device to open. ResolveDevicePath wraps ResolveTarget
 * and prints the failure's message. OnTargetDevice later reads the noDeviceCode kept in the target
 * to decide whether a failure names the device or the path.
 */
#include "volume/target.h"

namespace {

// The line of an operation the system could not resolve a name with.
StepFailure DescribeResolveFailure(const platform::ResolveFailure& refused) {
  if (refused.operation == "GetCurrentDirectory") {
    return DescribeFailure("GetCurrentDirectory() failed", refused.code);
  }
  if (refused.operation == "MultiByteToWideChar") {
    return DescribeFailure("MultiByteToWideChar() failed", refused.code);
  }
  if (refused.operation == "WideCharToMultiByte") {
    return DescribeFailure("WideCharToMultiByte() failed", refused.code);
  }
  // The joined string lives until the call returns, and DescribeFailure copies it, so no pointer
  // into it is kept.
  return DescribeFailure((refused.operation + "() failed").c_str(), refused.code);
}

}  // namespace

bool ResolveTarget(platform::System& system, const char* argument, ResolvedTarget* resolved,
                   StepFailure* failure) {
  platform::ResolvedVolume volume;
  platform::ResolveFailure refused;
  if (!system.ResolveVolume(argument, &volume, &refused)) {
    if (!refused.operation.empty()) {
      *failure = DescribeResolveFailure(refused);
      return false;
    }
    *failure = DescribeFailure("invalid argument");
    // "invalid argument" has no "()" to cut a step from, so the step is set here.
    failure->step = "ResolveDevicePath";
    failure->explanation = refused.why;
    failure->path = argument != nullptr ? argument : "";
    return false;
  }
  resolved->devicePath = volume.devicePath;
  resolved->path = volume.path;
  // A nonzero code still returns true: the path resolved, but no device holds it.
  resolved->noDeviceCode = volume.noDeviceCode;
  resolved->noDeviceWhy =
      volume.noDeviceCode != 0 ? system.DescribeErrorCode(volume.noDeviceCode) : std::string();
  return true;
}

StepFailure OnTargetDevice(StepFailure failure, const ResolvedTarget& target) {
  // The failure's own step, code and message stay in both cases.
  if (target.noDeviceCode == 0) return OnDevice(failure, target.devicePath);
  failure.path = target.path;
  failure.explanation = target.noDeviceWhy;
  return failure;
}

bool ResolveDevicePath(platform::System& system, int argc, char** argv, std::string* devicePath) {
  ResolvedTarget target;
  StepFailure failure;
  if (ResolveTarget(system, argc >= 2 ? argv[1] : nullptr, &target, &failure)) {
    *devicePath = target.devicePath;
    return true;
  }
  system.WriteOutput(failure.message + "\n");
  return false;
}
