#include "platform/linux/volume_description.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/linux/operations.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

// The device's directory in sysfs, where the block layer publishes it.
std::string SysfsDirectoryOf(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// A small sysfs attribute without its final newline; "" where it is
// missing or unreadable.
std::string ReadAttribute(const std::string& path) {
  const int fd = systemCalls.open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char text[4096];
  ssize_t got;
  do {
    got = systemCalls.pread(fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  systemCalls.close(fd);
  if (got <= 0) return "";
  std::string value(text, static_cast<std::size_t>(got));
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// SCSI inquiry strings come padded with spaces.
std::string TrimTrailingSpaces(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return systemCalls.stat(path.c_str(), &status) == 0;
}

int FlagOf(const std::string& text) { return text == "1" ? 1 : text == "0" ? 0 : -1; }

// The path the device was opened by: the descriptor's own link, else the
// name the kernel gives the device.
std::string OpenedPathOf(int fd, const std::string& directory) {
  char link[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = systemCalls.readlink(self.c_str(), link, sizeof link);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof link) {
    return std::string(link, static_cast<std::size_t>(length));
  }
  const std::string uevent = ReadAttribute(directory + "/uevent");
  const std::string::size_type name = uevent.find("DEVNAME=");
  if (name == std::string::npos) return "";
  return "/dev/" + uevent.substr(name + 8, uevent.find('\n', name) - (name + 8));
}

}  // namespace

BOOL DescribeBlockDevice(int fd, VolumeDescription* description) {
  struct stat status {};
  if (systemCalls.fstat(fd, &status) != 0) return Fail(errno);
  if (!S_ISBLK(status.st_mode)) return Fail(ENOTBLK);
  VolumeDescription found;
  const std::string directory = SysfsDirectoryOf(status.st_rdev);
  found.path = OpenedPathOf(fd, directory);
  int logical = 0;
  unsigned int physical = 0;
  if (systemCalls.ioctl(fd, BLKSSZGET, &logical) == 0) {
    found.logicalSectorBytes = static_cast<std::uint32_t>(logical);
  }
  if (systemCalls.ioctl(fd, BLKPBSZGET, &physical) == 0) found.physicalSectorBytes = physical;
  // A partition's disk is the directory above it.
  const std::string disk = Exists(directory + "/partition") ? directory + "/.." : directory;
  found.model = TrimTrailingSpaces(ReadAttribute(disk + "/device/model"));
  found.vendor = TrimTrailingSpaces(ReadAttribute(disk + "/device/vendor"));
  found.rotational = FlagOf(ReadAttribute(disk + "/queue/rotational"));
  // Only a bound loop device has its loop directory.
  found.loop = Exists(disk + "/loop");
  if (found.loop) {
    found.loopBackingFile = ReadAttribute(disk + "/loop/backing_file");
    found.loopDirectIo = FlagOf(ReadAttribute(disk + "/loop/dio"));
  }
  *description = std::move(found);
  return TRUE;
}

BOOL ReadBlockDeviceCounters(int fd, int* statFd, IoCounters* counters) {
  if (*statFd < 0) {
    struct stat status {};
    if (systemCalls.fstat(fd, &status) != 0) return Fail(errno);
    if (!S_ISBLK(status.st_mode)) return Fail(ENOTBLK);
    const std::string path = SysfsDirectoryOf(status.st_rdev) + "/stat";
    const int opened = systemCalls.open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) return Fail(errno);
    *statFd = opened;
  }
  // Read afresh from the start each time: sysfs makes the text anew.
  char text[512];
  ssize_t got;
  do {
    got = systemCalls.pread(*statFd, text, sizeof text - 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(errno);
  // Fields 3 and 7: sectors read and written, in 512-byte units whatever
  // the device's sector size.
  std::uint64_t fields[7] = {};
  int parsed = 0;
  for (ssize_t i = 0; i < got && parsed < 7;) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::uint64_t value = 0;
    for (; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    fields[parsed++] = value;
  }
  if (parsed < 7) return Fail(EIO);
  counters->bytesRead = fields[2] * 512;
  counters->bytesWritten = fields[6] * 512;
  return TRUE;
}

std::uint64_t ReadDeviceRequestBytes(int fd) {
  struct stat status {};
  if (systemCalls.fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode)) return 0;
  const std::string directory = SysfsDirectoryOf(status.st_rdev);
  const std::string disk = Exists(directory + "/partition") ? directory + "/.." : directory;
  const std::uint64_t kilobytes = std::strtoull(ReadAttribute(disk + "/queue/max_sectors_kb").c_str(), nullptr, 10);
  const std::uint64_t segments = std::strtoull(ReadAttribute(disk + "/queue/max_segments").c_str(), nullptr, 10);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::uint64_t bytes = kilobytes * 1024;
  if (segments > 0 && page > 0) {
    const std::uint64_t scattered = segments * static_cast<std::uint64_t>(page);
    if (bytes == 0 || scattered < bytes) bytes = scattered;
  }
  return bytes;
}

}  // namespace platform
