// A thread's processor time: its own CPU clock for the time it ran, and
// the scheduler's per-task statistics (schedstat: running ns, waiting ns,
// timeslices) for the time it waited in a run queue.
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

struct LinuxThreadClock final : ThreadClock {
  clockid_t processorClock;
  // The thread's schedstat, opened by the thread itself so that it stays
  // that thread's whoever reads it; -1 where the system keeps none.
  int schedstat = -1;
};

int OpenSchedstat() {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC;
  const int fd = systemCalls.open("/proc/thread-self/schedstat", kFlags);
  if (fd >= 0) return fd;
  // Before /proc/thread-self (Linux 3.17): the task by its number.
  const std::string path =
      "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/schedstat";
  return systemCalls.open(path.c_str(), kFlags);
}

// The waiting time from the schedstat line; negative where it cannot be
// read or the kernel does not collect it (no timeslice counted for a
// thread that has run).
std::int64_t ReadWaitingNanoseconds(int schedstat) {
  if (schedstat < 0) return -1;
  char text[128];
  const ssize_t length = systemCalls.pread(schedstat, text, sizeof text - 1, 0);
  if (length <= 0) return -1;
  text[length] = '\0';
  std::uint64_t running = 0;
  std::uint64_t waiting = 0;
  std::uint64_t slices = 0;
  if (std::sscanf(text, "%" SCNu64 " %" SCNu64 " %" SCNu64, &running, &waiting, &slices) != 3 ||
      slices == 0) {
    return -1;
  }
  return static_cast<std::int64_t>(waiting);
}

}  // namespace

ErrorCode LinuxSystem::OpenThreadClock(ThreadClock** clock) {
  if (clock == nullptr) return EINVAL;
  clockid_t processorClock;
  const int error = ::pthread_getcpuclockid(::pthread_self(), &processorClock);
  if (error != 0) return static_cast<ErrorCode>(error);
  auto* opened = new (std::nothrow) LinuxThreadClock;
  if (opened == nullptr) return ENOMEM;
  opened->processorClock = processorClock;
  opened->schedstat = OpenSchedstat();
  *clock = opened;
  return 0;
}

ErrorCode LinuxSystem::ReadThreadClock(ThreadClock* clock, ThreadTimes* times) {
  if (clock == nullptr || times == nullptr) return EINVAL;
  const auto* opened = static_cast<LinuxThreadClock*>(clock);
  timespec running{};
  if (::clock_gettime(opened->processorClock, &running) != 0) {
    return static_cast<ErrorCode>(errno);
  }
  times->runningNanoseconds = static_cast<std::int64_t>(running.tv_sec) * 1000000000 +
                              running.tv_nsec;
  times->waitingNanoseconds = ReadWaitingNanoseconds(opened->schedstat);
  return 0;
}

void LinuxSystem::CloseThreadClock(ThreadClock* clock) {
  auto* opened = static_cast<LinuxThreadClock*>(clock);
  if (opened == nullptr) return;
  if (opened->schedstat >= 0) systemCalls.close(opened->schedstat);
  delete opened;
}

}  // namespace platform
