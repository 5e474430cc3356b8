// The block device that holds a path, or the current directory
// (current_volume.cpp): from st_dev through /sys/dev/block, or, where st_dev
// names no block device (btrfs), from the source of the mount that holds it.
#pragma once

#include <string>

namespace platform {

// The current directory, and the kernel's name of the block device holding
// it (sda1, loop3, dm-0; empty where no device holds it). 0, or errno of the
// failed getcwd or stat.
int FindCurrentDirectoryVolume(std::string* directory, std::string* deviceName);

// The kernel's name of the block device an absolute `path` names (a device
// node, through links too) or that holds it (any other path, existing or
// not: that of its nearest existing ancestor). 0, or why no volume with a
// device holds it: errno of the look that failed, ENODEV where the path
// exists on no device, ENOENT where its nearest ancestor does.
int FindVolumeHolding(const std::string& path, std::string* deviceName);

}  // namespace platform
