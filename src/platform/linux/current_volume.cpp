// The current directory and absolute paths, and the block device that holds
// them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/current_volume.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

// A small text file (mountinfo) read whole through the body's calls.
bool ReadTextFile(const char* path, std::string* text) {
  const int fd = systemCalls.open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char chunk[4096];
  ssize_t got;
  while ((got = systemCalls.read(fd, chunk, sizeof chunk)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text->append(chunk, static_cast<std::size_t>(got));
  }
  systemCalls.close(fd);
  return got == 0;
}

// A mountinfo field with its octal escapes (\040 for a space, \134 for a
// backslash ...) decoded.
std::string DecodeMountField(const std::string& field) {
  std::string decoded;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
        field[i + 1] <= '3' && field[i + 2] >= '0' && field[i + 2] <= '7' &&
        field[i + 3] >= '0' && field[i + 3] <= '7') {
      decoded += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                   (field[i + 3] - '0'));
      i += 3;
    } else {
      decoded += field[i];
    }
  }
  return decoded;
}

struct Mount {
  std::string id;
  std::string mountPoint;
  std::string source;
};

// The mounts of /proc/self/mountinfo, in its order (a later mount covers an
// earlier one on the same point).
std::vector<Mount> ReadMounts() {
  std::vector<Mount> mounts;
  std::string mountinfo;
  if (!ReadTextFile("/proc/self/mountinfo", &mountinfo)) return mounts;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> field;
    std::string one;
    while (fields >> one) field.push_back(one);
    // ID PARENT MAJ:MIN ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE ...
    std::size_t separator = 6;
    while (separator < field.size() && field[separator] != "-") ++separator;
    if (separator + 2 >= field.size()) continue;
    mounts.push_back(
        Mount{field[0], DecodeMountField(field[4]), DecodeMountField(field[separator + 2])});
  }
  return mounts;
}

// Whether `directory` lies at or below `mountPoint`.
bool IsUnder(const std::string& directory, const std::string& mountPoint) {
  if (mountPoint == "/") return directory.compare(0, 1, "/") == 0;
  return directory.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (directory.size() == mountPoint.size() || directory[mountPoint.size()] == '/');
}

// The mount that holds `path` (the current directory is "."): by the mount
// ID the kernel gives for it, else (kernels before 5.8) the longest mount
// point that is a prefix of `canonical`, its absolute path without links,
// which a mount made over the directory after it was entered misleads.
const Mount* MountHolding(const std::vector<Mount>& mounts, const char* path,
                          const std::string& canonical) {
  struct statx status {};
  if (systemCalls.statx(AT_FDCWD, path, 0, STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID) != 0) {
    const std::string id = std::to_string(status.stx_mnt_id);
    for (const Mount& mount : mounts) {
      if (mount.id == id) return &mount;
    }
    return nullptr;
  }
  const Mount* longest = nullptr;
  for (const Mount& mount : mounts) {
    if (IsUnder(canonical, mount.mountPoint) &&
        (longest == nullptr || mount.mountPoint.size() >= longest->mountPoint.size())) {
      longest = &mount;
    }
  }
  return longest;
}

// The kernel's name of a block device (sda1, loop3, dm-0), which is its
// node's name under /dev, from /sys/dev/block; empty where sysfs does not
// say.
std::string KernelDeviceName(dev_t device) {
  const std::string sysLink =
      "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
  char target[4096];
  const ssize_t length = systemCalls.readlink(sysLink.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::string();
  target[length] = '\0';
  const std::string link = target;
  return link.substr(link.rfind('/') + 1);
}

// The name under /dev of the block device node that `path` leads to
// through its links, where that node lies directly in /dev; else empty.
std::string NameUnderDev(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::string();
  const std::string node = resolved;
  struct stat status {};
  if (node.compare(0, 5, "/dev/") != 0 || node.find('/', 5) != std::string::npos ||
      systemCalls.stat(node.c_str(), &status) != 0 || !S_ISBLK(status.st_mode)) {
    return std::string();
  }
  return node.substr(5);
}

// The block device that holds a file whose st_dev is `device`, as a device
// name: from st_dev through /sys/dev/block, or, where st_dev is anonymous
// (btrfs, and file systems on no device at all), from the source of the
// mount that holds `path` when that is a block device under /dev.
std::string BlockDeviceName(dev_t device, const char* path, const std::string& canonical) {
  const std::string name = KernelDeviceName(device);
  if (!name.empty()) return name;
  const std::vector<Mount> mounts = ReadMounts();
  const Mount* mount = MountHolding(mounts, path, canonical);
  // A source such as "tmpfs" or "overlay" is no path at all.
  if (mount == nullptr || mount->source.compare(0, 1, "/") != 0) return std::string();
  return NameUnderDev(mount->source);
}

// The directory that holds `path`: /a for /a/b and /a/b/, / for /a.
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path.erase(path.rfind('/') + 1);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

int FindCurrentDirectoryVolume(std::string* directory, std::string* deviceName) {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return errno;
  *directory = cwd;
  std::free(cwd);
  struct stat status {};
  if (systemCalls.stat(directory->c_str(), &status) != 0) return errno;
  *deviceName = BlockDeviceName(status.st_dev, ".", *directory);
  return 0;
}

// Only looks (stat, statx, readlink, realpath): nothing named is opened
// here, so no device is touched before the open's own look at its node.
int FindVolumeHolding(const std::string& path, std::string* deviceName) {
  // A path that does not exist (yet) is on the volume of its nearest
  // existing ancestor; so is one that cannot be looked at.
  std::string existing = path;
  bool exists = true;
  struct stat status {};
  while (systemCalls.stat(existing.c_str(), &status) != 0) {
    const int error = errno;
    // A link that cannot be followed (to nothing, or round in a loop)
    // leads to no known place: the volume that holds the link is not
    // measured in place of the one it names.
    char target;
    if (existing == "/" || error == ELOOP ||
        systemCalls.readlink(existing.c_str(), &target, 1) >= 0) {
      return error;
    }
    exists = false;
    existing = ParentOf(existing);
  }
  std::string name;
  if (exists && S_ISBLK(status.st_mode)) {
    name = KernelDeviceName(status.st_rdev);
    if (name.empty()) name = NameUnderDev(path);
  } else {
    name = BlockDeviceName(status.st_dev, existing.c_str(), Canonical(existing));
  }
  if (name.empty()) return exists ? ENODEV : ENOENT;
  *deviceName = name;
  return 0;
}

}  // namespace platform
