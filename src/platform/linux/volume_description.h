// What the system publishes about a block device (sysfs, block-device
// ioctls), found from a descriptor of it: its description and its I/O
// counters. Never opens the device itself.
#pragma once

#include "platform/platform.h"

namespace platform {

// Describes the block device open at `fd`. FALSE with the last-error code
// when `fd` names no block device.
BOOL DescribeBlockDevice(int fd, VolumeDescription* description);

// The block layer's counters of the device open at `fd`, from its sysfs
// stat file; `*statFd` keeps that file open between calls (-1: not yet
// opened; the caller closes it).
BOOL ReadBlockDeviceCounters(int fd, int* statFd, IoCounters* counters);

}  // namespace platform
