// The Linux body's system calls, behind a table that tests can replace entry
// by entry to make the real body fail on cue (a read at the Nth block, a
// refused ioctl, memory refused) without root or special hardware.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

struct io_uring;
struct io_uring_restriction;

namespace platform {

struct SystemCalls {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*statx)(int directoryFd, const char* path, int flags, unsigned int mask,
               struct statx* status);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  ssize_t (*pread)(int fd, void* buffer, std::size_t count, off_t offset);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*readlink)(const char* path, char* buffer, std::size_t size);
  int (*tcgetattr)(int fd, termios* settings);
  int (*tcsetattr)(int fd, int when, const termios* settings);
  int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
  int (*posix_memalign)(void** memory, std::size_t alignment, std::size_t size);
  // liburing's ring set-up: a negative errno on failure.
  int (*io_uring_queue_init)(unsigned entries, io_uring* ring, unsigned flags);
  int (*io_uring_register_restrictions)(io_uring* ring, io_uring_restriction* restrictions,
                                        unsigned count);
};

// What the body calls. Starts as the system's own calls.
extern SystemCalls systemCalls;

// The system's own calls, to put back what a test replaced.
SystemCalls DefaultSystemCalls();

}  // namespace platform
