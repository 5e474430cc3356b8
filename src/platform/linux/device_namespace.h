// How the Linux body maps a Windows device path (\\.\name) to a node under
// /dev. Kept apart from the body so that it can be tested and fuzzed alone.
#pragma once

#include <string>

namespace platform {

// Sets *node to /dev/<name> for \\.\<name> with one trailing ':' dropped and
// returns 0; returns ENOENT for a path outside the device namespace or a
// name that is empty, "." or "..", or holds a separator.
int MapDevicePathToNode(const std::string& devicePath, std::string* node);

}  // namespace platform
