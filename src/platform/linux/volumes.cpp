// Volumes: names to block devices, opening block devices only, their size
// and sector-size queries, positioned reads, and what the system says of a
// device.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/current_volume.h"
#include "platform/linux/device_namespace.h"
#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/volume_description.h"
#include "platform/root_name.h"

namespace platform {
namespace {

ErrorCode LastErrno() { return static_cast<ErrorCode>(errno); }

LinuxVolume* ToVolume(Volume* volume) { return static_cast<LinuxVolume*>(volume); }

// Opens the node itself where /proc/self/fd is not there to reopen the
// looked-at node (a chroot or container without /proc). Non-blocking and
// without taking a controlling terminal, so that whatever may have been
// swapped in since the look cannot hold the open or take the terminal; what
// was opened must be the very block device that was looked at, and anything
// else is closed at once.
int OpenLookedAtNode(const std::string& node, int flags, const struct stat& looked) {
  const int fd = systemCalls.open(node.c_str(), flags | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -errno;
  struct stat opened {};
  if (systemCalls.fstat(fd, &opened) != 0) {
    const int error = errno;
    systemCalls.close(fd);
    return -error;
  }
  if (!S_ISBLK(opened.st_mode) || opened.st_rdev != looked.st_rdev ||
      opened.st_dev != looked.st_dev || opened.st_ino != looked.st_ino) {
    systemCalls.close(fd);
    return -ENOTBLK;
  }
  return fd;
}

void RefuseArgument(ResolveFailure* failure, const char* why) {
  failure->operation.clear();
  failure->code = 0;
  failure->why = why;
}

// What a device name found for a path gives: its node, or, where no volume
// holds the path, no node and the code for why.
void ResolveFound(int error, const std::string& name, ResolvedVolume* volume) {
  volume->devicePath = error == 0 ? DeviceNodeNamed(name) : std::string();
  volume->noDeviceCode = error != 0 ? static_cast<ErrorCode>(error)
                         : volume->devicePath.empty() ? ENOENT
                                                      : 0;
}

}  // namespace

int OpenBlockDevice(const std::string& node, bool direct) {
  // Look at the node without opening it: opening a character device can
  // have effects of its own (a watchdog, a tape).
  const int pathFd = systemCalls.open(node.c_str(), O_PATH | O_CLOEXEC);
  if (pathFd < 0) return -errno;
  struct stat looked {};
  const int error = systemCalls.fstat(pathFd, &looked) != 0 ? errno
                    : !S_ISBLK(looked.st_mode)               ? ENOTBLK
                                                             : 0;
  if (error != 0) {
    systemCalls.close(pathFd);
    return -error;
  }
  // Reopen the very node that was checked, so that nothing swapped in
  // meanwhile is opened. Never for writing; the reading open bypasses the
  // page cache, as Windows reads a volume handle.
  int flags = O_RDONLY | O_CLOEXEC;
  if (direct) flags |= O_DIRECT;
  const std::string self = "/proc/self/fd/" + std::to_string(pathFd);
  int fd = systemCalls.open(self.c_str(), flags);
  int openError = errno;
  if (fd < 0 && openError == ENOENT) {
    fd = OpenLookedAtNode(node, flags, looked);
    openError = -fd;
  }
  systemCalls.close(pathFd);
  return fd < 0 ? -openError : fd;
}

// Only looks (stat, statx, readlink, realpath): nothing named is opened
// here, so no device is touched before the open's own look at its node.
bool LinuxSystem::ResolveVolume(const char* argument, ResolvedVolume* volume,
                                ResolveFailure* failure) {
  ResolvedVolume resolved;
  std::string name;
  if (argument == nullptr) {
    if (const int error = FindCurrentDirectoryVolume(&resolved.path, &name)) {
      failure->operation = "GetCurrentDirectory";
      failure->code = static_cast<ErrorCode>(error);
      failure->why.clear();
      return false;
    }
    // The statx by "." misses a directory whose volume is known only by
    // its path: asked again as any absolute path is.
    ResolveFound(name.empty() ? FindVolumeHolding(resolved.path, &name) : 0, name, &resolved);
    *volume = std::move(resolved);
    return true;
  }
  resolved.path = argument;
  // An absolute path, where //x is /x: the volume that holds it.
  if (argument[0] == '/') {
    ResolveFound(FindVolumeHolding(resolved.path, &name), name, &resolved);
    *volume = std::move(resolved);
    return true;
  }
  // NAME: and NAME:/any/path, by the root-name rule; a network name
  // (\\server) names no volume here.
  const std::wstring wide(resolved.path.begin(), resolved.path.end());
  const std::wstring root = GetRootName(wide);
  if (root.empty() || root.back() != L':') {
    if (root.empty()) {
      RefuseArgument(failure, "a relative path names no volume");
      return false;
    }
    ResolveFound(ENOENT, name, &resolved);
    *volume = std::move(resolved);
    return true;
  }
  if (root.size() == 1) {
    RefuseArgument(failure, "no device name before the colon");
    return false;
  }
  ResolveFound(0, resolved.path.substr(0, root.size() - 1), &resolved);
  *volume = std::move(resolved);
  return true;
}

ErrorCode LinuxSystem::OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) {
  // Only what resolving gives: an absolute path. Anything else would be
  // looked up from the current directory.
  if (devicePath.empty() || devicePath[0] != '/') return ENOENT;
  const int fd =
      OpenBlockDevice(devicePath, use == OpenFor::kReading || use == OpenFor::kQueuedReading);
  if (fd < 0) return static_cast<ErrorCode>(-fd);
  auto* opened = new LinuxVolume;
  opened->fd = fd;
  *volume = opened;
  return 0;
}

void LinuxSystem::CloseVolume(Volume* volume) {
  LinuxVolume* opened = ToVolume(volume);
  if (opened == nullptr) return;
  systemCalls.close(opened->fd);
  if (opened->statFd >= 0) systemCalls.close(opened->statFd);
  delete opened;
}

ErrorCode LinuxSystem::ReadGeometry(Volume* volume, VolumeGeometry* geometry) {
  if (volume == nullptr) return EBADF;
  std::uint64_t size = 0;
  int logical = 0;
  if (systemCalls.ioctl(ToVolume(volume)->fd, BLKGETSIZE64, &size) != 0) return LastErrno();
  if (systemCalls.ioctl(ToVolume(volume)->fd, BLKSSZGET, &logical) != 0) return LastErrno();
  geometry->diskBytes = static_cast<std::int64_t>(size);
  geometry->bytesPerSector = static_cast<std::uint32_t>(logical);
  return 0;
}

ErrorCode LinuxSystem::ReadAlignment(Volume* volume, VolumeAlignment* alignment) {
  if (volume == nullptr) return EBADF;
  unsigned int physical = 0;
  int logical = 0;
  if (systemCalls.ioctl(ToVolume(volume)->fd, BLKPBSZGET, &physical) != 0) return LastErrno();
  if (systemCalls.ioctl(ToVolume(volume)->fd, BLKSSZGET, &logical) != 0) return LastErrno();
  alignment->bytesPerLogicalSector = static_cast<std::uint32_t>(logical);
  alignment->bytesPerPhysicalSector = physical;
  return 0;
}

ErrorCode LinuxSystem::ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) {
  if (volume == nullptr) return EBADF;
  std::uint64_t size = 0;
  if (systemCalls.ioctl(ToVolume(volume)->fd, BLKGETSIZE64, &size) != 0) return LastErrno();
  *lengthBytes = static_cast<std::int64_t>(size);
  return 0;
}

ReadStep LinuxSystem::ReadAt(Volume* volume, Read* read) {
  read->bytesRead = 0;
  if (read->offset < 0) {
    read->error = EINVAL;
    return ReadStep::kPositioning;
  }
  ssize_t got;
  do {
    got = systemCalls.pread(ToVolume(volume)->fd, read->data, read->bytesAsked, read->offset);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    read->error = static_cast<ErrorCode>(errno);
    return ReadStep::kReading;
  }
  read->bytesRead = static_cast<std::uint32_t>(got);
  read->error = 0;
  return ReadStep::kNone;
}

ErrorCode LinuxSystem::DescribeVolume(Volume* volume, VolumeDescription* description) {
  if (volume == nullptr) return EBADF;
  return static_cast<ErrorCode>(DescribeBlockDeviceAt(ToVolume(volume)->fd, description));
}

ErrorCode LinuxSystem::ReadIoCounters(Volume* volume, IoCounters* counters) {
  if (volume == nullptr) return EBADF;
  LinuxVolume* opened = ToVolume(volume);
  return static_cast<ErrorCode>(ReadBlockDeviceCountersAt(opened->fd, &opened->statFd, counters));
}

ErrorCode LinuxSystem::InvalidArgument() { return EINVAL; }

System& LinuxBody() {
  static LinuxSystem body;
  return body;
}

System& RealSystem() { return LinuxBody(); }

}  // namespace platform
