// Target resolution: the argument or current directory to a device path.
#pragma once

#include <cstdint>
#include <string>

#include "volume/step_failure.h"

// Sets *devicePath to \\.\ followed by the root name of argv[1], or of the
// current directory when there is no argument. Prints the failure's line and
// returns false when the argument has no root name or the path cannot be
// had.
bool ResolveDevicePath(int argc, char** argv, std::string* devicePath);

// Where a run's argument or current directory led.
struct ResolvedTarget {
  // \\.\ and the root name: \\.\sdb1:; the prefix alone where no volume with a
  // device holds the path, which no open accepts.
  std::string devicePath;
  // The argument, or the current directory, as the user would write it.
  std::string path;
  // Where no volume with a device holds the path, the system's code for why
  // (no such file, no such device); else 0.
  std::uint32_t noDeviceCode = 0;
};

// The same for one argument (nullptr: the current directory), without
// printing: a failure fills *failure. A path without a root name, or one
// that starts with a separator, is given one by the system where its users
// name volumes by such paths (absolute paths on Linux, where //x is /x and
// /\x names the entry \x of /). An argument whose root name is ":" alone
// names no device and is refused.
bool ResolveTarget(const char* argument, ResolvedTarget* target, StepFailure* failure);

// `failure` of a step on the target's device, naming the device, or the
// path and why no device holds it.
StepFailure OnTargetDevice(StepFailure failure, const ResolvedTarget& target);
