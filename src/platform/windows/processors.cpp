// The processors the process may run on, and a thread pinned to one: the
// processors of the process's group, at most 64.
#include <vector>

#include "platform/windows/system.h"

namespace platform {

ErrorCode WindowsSystem::ListAvailableProcessors(std::vector<int>* processors) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    return ::GetLastError();
  }
  processors->clear();
  for (int cpu = 0; cpu < static_cast<int>(8 * sizeof process); ++cpu) {
    if ((process >> cpu) & 1u) processors->push_back(cpu);
  }
  return 0;
}

ErrorCode WindowsSystem::PinThreadToProcessor(int processor) {
  if (processor < 0 || processor >= static_cast<int>(8 * sizeof(DWORD_PTR))) {
    return ERROR_INVALID_PARAMETER;
  }
  const DWORD_PTR mask = DWORD_PTR{1} << processor;
  return ::SetThreadAffinityMask(::GetCurrentThread(), mask) != 0 ? 0 : ::GetLastError();
}

}  // namespace platform
