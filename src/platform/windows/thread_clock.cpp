// A thread's processor time: GetThreadTimes' kernel and user time. Windows
// publishes no thread's wait for a processor outside event tracing, so the
// waiting time is not known.
#include <new>

#include "platform/windows/system.h"

namespace platform {
namespace {

struct WindowsThreadClock final : ThreadClock {
  // A real handle: GetCurrentThread's stands for whichever thread uses it.
  HANDLE thread = nullptr;
};

std::int64_t HundredsOfNanoseconds(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

}  // namespace

ErrorCode WindowsSystem::OpenThreadClock(ThreadClock** clock) {
  if (clock == nullptr) return InvalidArgument();
  HANDLE thread = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                         &thread, THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    return ::GetLastError();
  }
  auto* opened = new (std::nothrow) WindowsThreadClock;
  if (opened == nullptr) {
    ::CloseHandle(thread);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  opened->thread = thread;
  *clock = opened;
  return 0;
}

ErrorCode WindowsSystem::ReadThreadClock(ThreadClock* clock, ThreadTimes* times) {
  if (clock == nullptr || times == nullptr) return InvalidArgument();
  const auto* opened = static_cast<WindowsThreadClock*>(clock);
  FILETIME created, exited, kernel, user;
  if (!::GetThreadTimes(opened->thread, &created, &exited, &kernel, &user)) {
    return ::GetLastError();
  }
  times->runningNanoseconds = (HundredsOfNanoseconds(kernel) + HundredsOfNanoseconds(user)) * 100;
  times->waitingNanoseconds = -1;
  return 0;
}

void WindowsSystem::CloseThreadClock(ThreadClock* clock) {
  if (clock == nullptr) return;
  auto* opened = static_cast<WindowsThreadClock*>(clock);
  ::CloseHandle(opened->thread);
  delete opened;
}

}  // namespace platform
