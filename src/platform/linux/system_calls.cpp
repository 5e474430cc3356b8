/*
 * Binds each table entry to the libc, liburing or raw kernel call behind it, once at start-up for
 * the shared table and again whenever a fresh copy is asked for.
 */
#include "platform/linux/system_calls.h"

#include <fcntl.h>
#include <liburing.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

SystemCalls DefaultSystemCalls() {
  // Zeroed first, so an entry added to the struct but not assigned here stays null.
  SystemCalls calls{};
  // open is variadic and needs a wrapper to fit the pointer type; no mode is passed, so flags must
  // not create files.
  calls.open = [](const char* path, int flags) { return ::open(path, flags); };
  calls.close = ::close;
  calls.fstat = ::fstat;
  calls.stat = ::stat;
  calls.statx = ::statx;
  calls.ioctl = [](int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
  };
  calls.pread = ::pread;
  calls.read = ::read;
  calls.readlink = ::readlink;
  calls.tcgetattr = ::tcgetattr;
  calls.tcsetattr = ::tcsetattr;
  calls.poll = ::poll;
  calls.posix_memalign = ::posix_memalign;
  calls.io_uring_queue_init = ::io_uring_queue_init;
  // Declared by liburing 2.3 but not exported by it: the system call itself.
  calls.io_uring_register_restrictions = [](io_uring* ring, io_uring_restriction* restrictions,
                                            unsigned count) {
    const long result = ::syscall(__NR_io_uring_register, ring->ring_fd,
                                  IORING_REGISTER_RESTRICTIONS, restrictions, count);
    // syscall gives -1 and sets errno; this turns EINVAL (22) into -22, as liburing reports
    // failures.
    return result < 0 ? -errno : static_cast<int>(result);
  };
  return calls;
}

SystemCalls systemCalls = DefaultSystemCalls();

}  // namespace platform
