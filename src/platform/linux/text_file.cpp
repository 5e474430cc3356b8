// A file of text opened to be read through (a saved run to compare with).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"

namespace platform {

std::FILE* LinuxSystem::OpenTextFile(const std::string& path, ErrorCode* error) {
  // Non-blocking, so that a FIFO without a writer does not hold the open.
  const int fd = systemCalls.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = static_cast<ErrorCode>(errno);
    return nullptr;
  }
  struct stat status {};
  int refused = 0;
  if (systemCalls.fstat(fd, &status) != 0) {
    refused = errno;
  } else if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) &&
             !S_ISDIR(status.st_mode)) {
    // A device never ends (/dev/zero) or waits for input (a terminal).
    *error = 0;
    systemCalls.close(fd);
    return nullptr;
  } else {
    // Blocking reads from here: a pipe's writer is waited for as it
    // writes, and a FIFO with none reads as ended at once. A directory
    // opens, and its read fails as a read does.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refused = errno;
  }
  std::FILE* file = refused == 0 ? ::fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    *error = static_cast<ErrorCode>(refused != 0 ? refused : errno);
    systemCalls.close(fd);
  }
  return file;
}

}  // namespace platform
