// Target resolution: the argument or current directory to a device path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"
#include "volume/step_failure.h"

// Sets *devicePath to the device of the volume that holds argv[1], or the
// current directory when there is no argument (\\.\ and the root name on
// Windows; /dev/sdb1 on Linux). Prints the failure's line and returns false
// when the argument names no volume or the path cannot be had.
bool ResolveDevicePath(platform::System& system, int argc, char** argv, std::string* devicePath);

// Where a run's argument or current directory led.
struct ResolvedTarget {
  // What the volume is opened by, as the system's users name it; where no
  // volume with a device holds the path, one no open accepts.
  std::string devicePath;
  // The argument, or the current directory, as the user would write it.
  std::string path;
  // Where no volume with a device holds the path, the system's code for why
  // (no such file, no such device), and its words; else 0.
  std::uint32_t noDeviceCode = 0;
  std::string noDeviceWhy;
};

// The same for one argument (nullptr: the current directory), without
// printing: a failure fills *failure. An argument that names no volume (a
// relative path, ":" alone) is refused as "invalid argument".
bool ResolveTarget(platform::System& system, const char* argument, ResolvedTarget* target,
                   StepFailure* failure);

// `failure` of a step on the target's device, naming the device, or the
// path and why no device holds it.
StepFailure OnTargetDevice(StepFailure failure, const ResolvedTarget& target);
