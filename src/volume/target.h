// Target resolution: the argument or current directory to a device path.
#pragma once

#include <string>

#include "volume/step_failure.h"

// The first element of `path` when it is a drive ("C:") or network name
// ("\\server"), else empty. Separators are '/' and '\'; ':' ends a name.
std::wstring GetRootName(const std::wstring& path);

// Sets *devicePath to \\.\ followed by the root name of argv[1], or of the
// current directory when there is no argument. Prints the failure's line and
// returns false when the argument has no root name or the path cannot be
// had.
bool ResolveDevicePath(int argc, char** argv, std::string* devicePath);

// The same for one argument (nullptr: the current directory), without
// printing: a failure fills *failure.
bool ResolveTarget(const char* argument, std::string* devicePath, StepFailure* failure);
