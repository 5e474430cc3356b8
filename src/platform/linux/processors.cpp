// The processors the process may run on, and a thread pinned to one.
#include <errno.h>
#include <pthread.h>
#include <sched.h>

#include <cstddef>

#include "platform/linux/system.h"

namespace platform {

// Reads the calling thread's affinity mask and lists its set bits in ascending order, so
// processors 0 and 2 give {0, 2}; on failure the caller's vector keeps its old contents.
ErrorCode LinuxSystem::ListAvailableProcessors(std::vector<int>* processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<ErrorCode>(errno);
  processors->clear();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(static_cast<std::size_t>(cpu), &set)) processors->push_back(cpu);
  }
  return 0;
}

ErrorCode LinuxSystem::PinThreadToProcessor(int processor) {
  if (processor < 0 || processor >= CPU_SETSIZE) return EINVAL;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<std::size_t>(processor), &set);
  const int result = ::pthread_setaffinity_np(::pthread_self(), sizeof set, &set);
  // Pthread calls return the error number itself instead of setting errno, so the result is passed
  // on directly, 0 meaning success.
  return static_cast<ErrorCode>(result);
}

}  // namespace platform
