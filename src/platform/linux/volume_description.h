// What the system publishes about a block device (sysfs, block-device
// ioctls), found from a descriptor of it: its description and its I/O
// counters. Never opens the device itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system.h"

namespace platform {

// Describes the block device open at `fd`. 0, or errno (ENOTBLK when `fd`
// names no block device).
int DescribeBlockDeviceAt(int fd, VolumeDescription* description);

// The block layer's counters of the device open at `fd`, from its sysfs
// stat file; `*statFd` keeps that file open between calls (-1: not yet
// opened; the caller closes it). 0, or errno.
int ReadBlockDeviceCountersAt(int fd, int* statFd, IoCounters* counters);

// The largest read the block device open at `fd` takes as one request: its
// request size limit, or its segment limit at one page a segment (what a
// buffer of scattered pages needs; a segment of a buffer on huge pages holds
// up to the device's segment size), whichever is smaller. 0 where sysfs
// does not say.
std::uint64_t ReadDeviceRequestBytes(int fd, bool hugePages = false);

// The link a block device hangs on, from its directory under /sys/devices
// (links resolved): the nearest of a USB device's speed, a SATA port's link
// speed, or the PCIe link of the function an NVMe controller sits on. Sets
// description->link and linkBytesPerSecond; leaves them where none is found
// (loop devices, virtio and other virtual devices).
void DescribeLink(const std::string& deviceDirectory, VolumeDescription* description);

// What a link carries after its line code, in bytes per second, from the
// words sysfs gives; 0 where they do not parse.
std::uint64_t PcieLinkBytesPerSecond(const std::string& speed, const std::string& width);
std::uint64_t SataLinkBytesPerSecond(const std::string& speed);
std::uint64_t UsbLinkBytesPerSecond(const std::string& speed);

}  // namespace platform
