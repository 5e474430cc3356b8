// What the system publishes about a block device (sysfs, block-device
// ioctls), found from a descriptor of it: its description and its I/O
// counters. Never opens the device itself.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace platform {

// Describes the block device open at `fd`. FALSE with the last-error code
// when `fd` names no block device.
BOOL DescribeBlockDevice(int fd, VolumeDescription* description);

// The block layer's counters of the device open at `fd`, from its sysfs
// stat file; `*statFd` keeps that file open between calls (-1: not yet
// opened; the caller closes it).
BOOL ReadBlockDeviceCounters(int fd, int* statFd, IoCounters* counters);

// The largest read the block device open at `fd` takes as one request: its
// request size limit, or its segment limit at one page a segment (what a
// buffer of scattered pages needs), whichever is smaller. 0 where sysfs does
// not say.
std::uint64_t ReadDeviceRequestBytes(int fd);

}  // namespace platform
