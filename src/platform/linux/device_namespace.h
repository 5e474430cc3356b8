// How the Linux body names the block device of `NAME:`: /dev/NAME. Kept
// apart from the body so that it can be tested and fuzzed alone.
#pragma once

#include <string>

namespace platform {

// The block device /dev/NAME where NAME stays a single entry of /dev;
// empty for a NAME that is empty, "." or "..", or holds a separator or a
// NUL.
std::string DeviceNodeNamed(const std::string& name);

}  // namespace platform
