// The current directory, qualified with the block device that holds it, as
// Windows qualifies it with its drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/linux/operations.h"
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

// The node that holds st_dev, as a device name: from /sys/dev/block, or the
// mount's source under /dev (file systems whose st_dev is anonymous).
std::string BlockDeviceName(dev_t device) {
  const std::string majorMinor =
      std::to_string(major(device)) + ":" + std::to_string(minor(device));
  const std::string sysLink = "/sys/dev/block/" + majorMinor;
  char target[4096];
  const ssize_t length = systemCalls.readlink(sysLink.c_str(), target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    const std::string link = target;
    return link.substr(link.rfind('/') + 1);
  }
  std::string mountinfo;
  if (!ReadTextFile("/proc/self/mountinfo", &mountinfo)) return std::string();
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, lineMajorMinor;
    fields >> id >> parent >> lineMajorMinor;
    if (lineMajorMinor != majorMinor) continue;
    const std::string::size_type dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    char resolved[PATH_MAX];
    if (::realpath(source.c_str(), resolved) == nullptr) continue;
    const std::string path = resolved;
    if (path.compare(0, 5, "/dev/") == 0 && path.find('/', 5) == std::string::npos) {
      return path.substr(5);
    }
  }
  return std::string();
}

}  // namespace

DWORD LinuxOperations::GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return static_cast<DWORD>(Fail(errno));
  std::string directory = cwd;
  std::free(cwd);
  struct stat status {};
  if (systemCalls.stat(directory.c_str(), &status) != 0) return static_cast<DWORD>(Fail(errno));
  const std::string device = BlockDeviceName(status.st_dev);
  if (!device.empty()) directory = device + ":" + directory;
  const DWORD needed = static_cast<DWORD>(directory.size() + 1);
  if (buffer == nullptr || bufferLength < needed) return needed;
  for (std::size_t i = 0; i < directory.size(); ++i) {
    buffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(directory[i]));
  }
  buffer[directory.size()] = L'\0';
  return needed - 1;
}

}  // namespace platform
