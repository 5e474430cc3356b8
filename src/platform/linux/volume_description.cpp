/*
 * Turns an open block-device descriptor into facts read from sysfs. Each query starts with fstat:
 * the device number names a sysfs directory, whose short text attributes are then read and parsed.
 * The description gathers sector sizes, model and queue flags, and then either a loop device's
 * backing file or the link found by climbing the resolved device path. The parsers treat text they
 * do not understand as unknown, so a missing attribute costs one field and not the whole
 * description. The only state kept between calls is the counter file's descriptor, which the
 * caller holds.
 */
#include "platform/linux/volume_description.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

// The device's directory in sysfs, where the block layer publishes it.
std::string SysfsDirectoryOf(dev_t device) {
  // Device 8:17 gives /sys/dev/block/8:17, a symbolic link to the device's real directory.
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
    // One read from offset 0 is enough for a short attribute; only an interrupted read is
    // repeated.
    got = systemCalls.pread(fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  systemCalls.close(fd);
  if (got <= 0) return "";
  std::string value(text, static_cast<std::size_t>(got));
  // Only the last newline goes. Those inside a text of several lines stay, and OpenedPathOf needs
  // them to find where a uevent value ends.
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
  // stat follows links, so a dangling link counts as absent, as does a path that cannot be looked
  // up for another reason.
  return systemCalls.stat(path.c_str(), &status) == 0;
}

// -1 means unknown, which keeps a missing attribute apart from a plain 0.
int FlagOf(const std::string& text) { return text == "1" ? 1 : text == "0" ? 0 : -1; }

// The path the device was opened by: the descriptor's own link, else the
// name the kernel gives the device.
std::string OpenedPathOf(int fd, const std::string& directory) {
  char link[4096];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = systemCalls.readlink(self.c_str(), link, sizeof link);
  // readlink adds no terminator and cuts a long target silently, so a result that fills the buffer
  // may be incomplete and is not used.
  if (length > 0 && static_cast<std::size_t>(length) < sizeof link) {
    return std::string(link, static_cast<std::size_t>(length));
  }
  const std::string uevent = ReadAttribute(directory + "/uevent");
  const std::string::size_type name = uevent.find("DEVNAME=");
  if (name == std::string::npos) return "";
  // In "MAJOR=8\nMINOR=0\nDEVNAME=sda\nDEVTYPE=disk" the key is at 16, the value at 24 and the
  // newline at 27, so 3 characters are taken. With no newline after it, the count is huge and
  // substr stops at the end of the text.
  return "/dev/" + uevent.substr(name + 8, uevent.find('\n', name) - (name + 8));
}

// The leading decimal number of sysfs words ("8.0 GT/s PCIe", "6.0 Gbps",
// "480"), and its text; false where they start with none ("Unknown").
bool LeadingNumber(const std::string& words, double* number, std::string* text) {
  std::size_t end = 0;
  while (end < words.size() && ((words[end] >= '0' && words[end] <= '9') || words[end] == '.')) {
    ++end;
  }
  if (end == 0) return false;
  *text = words.substr(0, end);
  char* parsed = nullptr;
  *number = std::strtod(text->c_str(), &parsed);
  // strtod must use up the whole run: "1.2.3" stops after "1.2" and is refused. Zero is refused
  // too, so callers can take success as a positive number. The text is already written by then,
  // even when the answer is false.
  return parsed == text->c_str() + text->size() && *number > 0;
}

std::string BaseNameOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  // "/sys" gives "", which is what ends the climb in DescribeLink.
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// "ata3" -> "3"; "" where the name is not a SATA port's.
std::string AtaPortNumber(const std::string& name) {
  if (name.size() <= 3 || name.compare(0, 3, "ata") != 0) return "";
  // Digits alone may follow, so sibling names such as "ata_link" are not taken for ports.
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return "";
  }
  return name.substr(3);
}

bool DescribePcieLink(const std::string& function, VolumeDescription* description) {
  const std::string speed = ReadAttribute(function + "/current_link_speed");
  const std::string width = ReadAttribute(function + "/current_link_width");
  const std::uint64_t bytes = PcieLinkBytesPerSecond(speed, width);
  // Nothing has been written yet, so a caller may go on to try another function with the same
  // description.
  if (bytes == 0) return false;
  double number = 0;
  std::string text;
  LeadingNumber(speed, &number, &text);
  description->link = "PCIe " + text + " GT/s x" + width;
  description->linkBytesPerSecond = bytes;
  return true;
}

// A multipath namespace hangs on its subsystem, not on a controller: the
// first controller whose PCIe link is known.
bool DescribeSubsystemLink(const std::string& subsystem, VolumeDescription* description) {
  DIR* directory = ::opendir(subsystem.c_str());
  if (directory == nullptr) return false;
  bool found = false;
  // The entry's storage may be reused by the next readdir, hence the copy of the name. The order
  // is the directory's own, not sorted.
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    // Controllers (nvme0), not namespaces (nvme0n1).
    const bool controller = name.size() > 4 && name.compare(0, 4, "nvme") == 0 &&
                            name.find('n', 4) == std::string::npos;
    // The controller's "device" link leads to the PCI function that holds the link attributes. A
    // controller without them gives false and the search goes on.
    if (controller && DescribePcieLink(subsystem + "/" + name + "/device", description)) {
      found = true;
      break;
    }
  }
  ::closedir(directory);
  return found;
}

}  // namespace

std::uint64_t PcieLinkBytesPerSecond(const std::string& speed, const std::string& width) {
  double transfers = 0;
  std::string text;
  if (!LeadingNumber(speed, &transfers, &text)) return 0;
  double lanes = 0;
  std::string lanesText;
  // The width must be a number and nothing else, since DescribePcieLink prints it unchanged after
  // the "x".
  if (!LeadingNumber(width, &lanes, &lanesText) || lanesText != width) return 0;
  // 8b/10b up to 5 GT/s, 128b/130b from 8 GT/s, FLIT mode (242 of 256
  // bytes) from 64 GT/s.
  const double code = transfers < 8 ? 8.0 / 10 : transfers < 64 ? 128.0 / 130 : 242.0 / 256;
  // "8.0 GT/s PCIe" at width 4: 8e9 * 128/130 / 8 * 4 = 3938461538 bytes per second, the fraction
  // dropped.
  return static_cast<std::uint64_t>(transfers * 1e9 * code / 8 * lanes);
}

std::uint64_t SataLinkBytesPerSecond(const std::string& speed) {
  double gigabits = 0;
  std::string text;
  if (!LeadingNumber(speed, &gigabits, &text) || speed != text + " Gbps") return 0;
  // "6.0 Gbps" gives 600000000.
  return static_cast<std::uint64_t>(gigabits * 1e9 * 8 / 10 / 8);  // 8b/10b
}

std::uint64_t UsbLinkBytesPerSecond(const std::string& speed) {
  double megabits = 0;
  std::string text;
  if (!LeadingNumber(speed, &megabits, &text) || speed != text) return 0;
  // 8b/10b at 5 Gbps, 128b/132b above; below, the raw bit rate.
  const double code = megabits < 5000 ? 1 : megabits < 10000 ? 8.0 / 10 : 128.0 / 132;
  // "480" gives 60000000, "5000" gives 500000000 and "10000" gives 1212121212.
  return static_cast<std::uint64_t>(megabits * 1e6 * code / 8);
}

void DescribeLink(const std::string& deviceDirectory, VolumeDescription* description) {
  // Set once the climb has passed an "nvme" directory. Without this condition, the PCIe function
  // above some other kind of device would be reported as that device's own link.
  bool underNvme = false;
  for (std::string at = deviceDirectory; !at.empty(); at = ParentOf(at)) {
    const std::string name = BaseNameOf(at);
    if (name == "devices") return;
    if (name.compare(0, 11, "nvme-subsys") == 0) {
      // The climb ends here whether or not a controller's link was found.
      DescribeSubsystemLink(at, description);
      return;
    }
    if (name == "nvme") underNvme = true;
    const std::string port = AtaPortNumber(name);
    if (!port.empty()) {
      const std::string speed =
          ReadAttribute(at + "/link" + port + "/ata_link/link" + port + "/sata_spd");
      const std::uint64_t bytes = SataLinkBytesPerSecond(speed);
      if (bytes != 0) {
        description->link = "SATA " + speed;
        description->linkBytesPerSecond = bytes;
      }
      // The port settles the kind of link, so the climb stops even when its speed was unreadable
      // and the fields stay as they were.
      return;
    }
    // Both files are asked for because "speed" alone does not mark a USB device.
    if (Exists(at + "/busnum") && Exists(at + "/speed")) {
      const std::string speed = ReadAttribute(at + "/speed");
      const std::uint64_t bytes = UsbLinkBytesPerSecond(speed);
      if (bytes != 0) {
        description->link = "USB " + speed + " Mbps";
        description->linkBytesPerSecond = bytes;
      }
      return;
    }
    if (underNvme && Exists(at + "/current_link_speed")) {
      DescribePcieLink(at, description);
      return;
    }
  }
}

int DescribeBlockDeviceAt(int fd, VolumeDescription* description) {
  struct stat status {};
  if (systemCalls.fstat(fd, &status) != 0) return errno;
  if (!S_ISBLK(status.st_mode)) return ENOTBLK;
  // Filled apart and moved out at the end, so an error return leaves the caller's description
  // untouched. After the two checks above nothing is fatal: what fails keeps its default or reads
  // as unknown.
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
  // For a partition, the ".." must be resolved by the kernel after it follows the device link.
  // Shortened as text, it would name /sys/dev/block instead of the disk.
  found.model = TrimTrailingSpaces(ReadAttribute(disk + "/device/model"));
  found.vendor = TrimTrailingSpaces(ReadAttribute(disk + "/device/vendor"));
  found.rotational = FlagOf(ReadAttribute(disk + "/queue/rotational"));
  // Only a bound loop device has its loop directory.
  found.loop = Exists(disk + "/loop");
  if (found.loop) {
    found.loopBackingFile = ReadAttribute(disk + "/loop/backing_file");
    found.loopDirectIo = FlagOf(ReadAttribute(disk + "/loop/dio"));
  } else {
    char resolved[PATH_MAX];
    // DescribeLink climbs by cutting the text at slashes, so links and ".." have to be resolved
    // first.
    if (::realpath(disk.c_str(), resolved) != nullptr) DescribeLink(resolved, &found);
  }
  *description = std::move(found);
  return 0;
}

int ReadBlockDeviceCountersAt(int fd, int* statFd, IoCounters* counters) {
  // Only the first call looks at `fd`; later ones need a single pread. A failure here leaves
  // *statFd negative, so the next call tries again.
  if (*statFd < 0) {
    struct stat status {};
    if (systemCalls.fstat(fd, &status) != 0) return errno;
    if (!S_ISBLK(status.st_mode)) return ENOTBLK;
    // Unlike the description, this does not step up to the disk: a partition gives its own
    // counters.
    const std::string path = SysfsDirectoryOf(status.st_rdev) + "/stat";
    const int opened = systemCalls.open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) return errno;
    *statFd = opened;
  }
  // Read afresh from the start each time: sysfs makes the text anew.
  char text[512];
  ssize_t got;
  do {
    got = systemCalls.pread(*statFd, text, sizeof text - 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno;
  // Fields 3 and 7: sectors read and written, in 512-byte units whatever
  // the device's sector size.
  std::uint64_t fields[7] = {};
  int parsed = 0;
  // Runs of digits become fields and everything else separates them. "120 4 960 30 50 2 400"
  // leaves 960 in fields[2] and 400 in fields[6], so 491520 bytes read and 204800 written.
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
  // A short or empty text is an error, and the counters keep their former values.
  if (parsed < 7) return EIO;
  counters->bytesRead = fields[2] * 512;
  counters->bytesWritten = fields[6] * 512;
  return 0;
}

std::uint64_t ReadDeviceRequestBytes(int fd, bool hugePages) {
  struct stat status {};
  if (systemCalls.fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode)) return 0;
  const std::string directory = SysfsDirectoryOf(status.st_rdev);
  const std::string disk = Exists(directory + "/partition") ? directory + "/.." : directory;
  // A missing attribute reads as "", which strtoull turns into 0, taken below as no known limit.
  const std::uint64_t kilobytes = std::strtoull(ReadAttribute(disk + "/queue/max_sectors_kb").c_str(), nullptr, 10);
  const std::uint64_t segments = std::strtoull(ReadAttribute(disk + "/queue/max_segments").c_str(), nullptr, 10);
  // sysconf may return -1, which would become an enormous page size once unsigned.
  std::uint64_t page = static_cast<std::uint64_t>(std::max(::sysconf(_SC_PAGESIZE), 0L));
  if (hugePages) {
    const std::uint64_t segment =
        std::strtoull(ReadAttribute(disk + "/queue/max_segment_size").c_str(), nullptr, 10);
    // The device's segment size can only raise the figure, never take it below a page.
    if (segment > page) page = segment;
  }
  std::uint64_t bytes = kilobytes * 1024;
  if (segments > 0 && page > 0) {
    const std::uint64_t scattered = segments * page;
    // With 1280 KB and 127 segments of 4096 bytes, 520192 is below 1310720 and wins. When the size
    // limit is unknown, the segment limit stands alone.
    if (bytes == 0 || scattered < bytes) bytes = scattered;
  }
  return bytes;
}

}  // namespace platform
