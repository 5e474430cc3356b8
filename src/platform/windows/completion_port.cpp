// Queued reads: overlapped ReadFile calls on a volume opened with
// FILE_FLAG_OVERLAPPED, one OVERLAPPED per slot, their completions taken in
// batches from an I/O completion port and completed in place in the slots'
// Read records.
#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

#include "platform/windows/system.h"

namespace platform {
namespace {

struct PortQueue final : ReadQueue {
  HANDLE device = INVALID_HANDLE_VALUE;
  HANDLE port = nullptr;
  // By slot: a completion names its read by the address of its OVERLAPPED,
  // whose index is the read's in `slots`.
  std::vector<OVERLAPPED> overlapped;
  // Reads that failed in ReadFile itself, for which no completion comes
  // through the port (completed already); handed out before those that do.
  std::vector<Read*> endedAtOnce;
  std::vector<OVERLAPPED_ENTRY> entries;
};

PortQueue* ToQueue(ReadQueue* queue) { return static_cast<PortQueue*>(queue); }

// As a synchronous read on Windows, and a read on Linux, report it: at or
// past the end, no bytes and no error.
void Complete(Read* read, BOOL succeeded, DWORD bytes, DWORD error) {
  if (!succeeded && error == ERROR_HANDLE_EOF) error = 0;
  read->bytesRead = succeeded ? bytes : 0;
  read->error = succeeded ? 0 : error;
}

// Takes what the port holds, at most `capacity`, waiting up to
// `waitMilliseconds` (INFINITE: no bound) for the first one. The number
// taken, or -1 with the last-error code.
int TakeFromPort(PortQueue* queue, Read** completed, std::uint32_t capacity,
                 DWORD waitMilliseconds) {
  ULONG removed = 0;
  const ULONG wanted = std::min<ULONG>(capacity, static_cast<ULONG>(queue->entries.size()));
  if (!::GetQueuedCompletionStatusEx(queue->port, queue->entries.data(), wanted, &removed,
                                     waitMilliseconds, FALSE)) {
    return ::GetLastError() == WAIT_TIMEOUT ? 0 : -1;
  }
  for (ULONG i = 0; i < removed; ++i) {
    OVERLAPPED* overlapped = queue->entries[i].lpOverlapped;
    Read* read = queue->slots + (overlapped - queue->overlapped.data());
    DWORD bytes = 0;
    const BOOL succeeded = ::GetOverlappedResult(queue->device, overlapped, &bytes, FALSE);
    Complete(read, succeeded, bytes, succeeded ? 0 : ::GetLastError());
    completed[i] = read;
  }
  return static_cast<int>(removed);
}

// Cancels every read in flight and takes what ends, waiting at most
// `waitMilliseconds` in all (INFINITE: until none is left). How many are
// left.
std::uint32_t CancelAndDrain(PortQueue* queue, DWORD waitMilliseconds) {
  // Those that failed in ReadFile itself have ended already.
  std::uint32_t left = queue->inFlight - static_cast<std::uint32_t>(queue->endedAtOnce.size());
  queue->endedAtOnce.clear();
  if (left > 0) {
    // Cancelled reads still come through the port (ERROR_OPERATION_ABORTED);
    // a read that cannot be cancelled ends by itself.
    ::CancelIoEx(queue->device, nullptr);
    const ULONGLONG deadline = ::GetTickCount64() + waitMilliseconds;
    while (left > 0) {
      DWORD wait = INFINITE;
      if (waitMilliseconds != INFINITE) {
        const ULONGLONG now = ::GetTickCount64();
        wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      }
      ULONG removed = 0;
      const ULONG wanted = std::min<ULONG>(left, static_cast<ULONG>(queue->entries.size()));
      if (!::GetQueuedCompletionStatusEx(queue->port, queue->entries.data(), wanted, &removed,
                                         wait, FALSE)) {
        break;
      }
      left -= removed;
    }
  }
  // Which reads are left is not known: the queue may only be closed now.
  queue->inFlight = left;
  if (left == 0) {
    for (std::uint32_t i = 0; i < queue->depth; ++i) queue->slots[i].state = ReadState::kIdle;
  }
  return left;
}

}  // namespace

ErrorCode WindowsSystem::OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                                       ReadQueue** queue) {
  if (slots == nullptr || depth == 0 || queue == nullptr) return InvalidArgument();
  for (std::uint32_t i = 0; i < depth; ++i) {
    if (slots[i].data == nullptr || slots[i].bytesAsked == 0) return InvalidArgument();
  }
  const HANDLE device =
      volume != nullptr ? static_cast<WindowsVolume*>(volume)->handle : INVALID_HANDLE_VALUE;
  if (device == nullptr || device == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  auto* opened = new (std::nothrow) PortQueue;
  if (opened == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  // Without FILE_SKIP_COMPLETION_PORT_ON_SUCCESS, so that a read that ends
  // within ReadFile comes through the port as every other does.
  const HANDLE port = ::CreateIoCompletionPort(device, nullptr, 0, 1);
  if (port == nullptr) {
    const ErrorCode code = ::GetLastError();
    delete opened;
    return code;
  }
  opened->slots = slots;
  opened->depth = depth;
  opened->device = device;
  opened->port = port;
  opened->overlapped.assign(depth, OVERLAPPED{});
  opened->endedAtOnce.reserve(depth);
  opened->entries.resize(std::min<std::uint32_t>(depth, 64));
  *queue = opened;
  return 0;
}

ErrorCode WindowsSystem::SubmitReads(ReadQueue* handle, Read* const* reads, std::uint32_t count,
                                     Submission /*when*/) {
  if (handle == nullptr || !handle->AdmitSubmission(reads, count)) return InvalidArgument();
  PortQueue* queue = ToQueue(handle);
  // Windows has no call that issues several positioned reads at once.
  for (std::uint32_t i = 0; i < count; ++i) {
    Read* read = reads[i];
    OVERLAPPED& overlapped = queue->overlapped[static_cast<std::size_t>(read - queue->slots)];
    overlapped = OVERLAPPED{};
    const auto offset = static_cast<std::uint64_t>(read->offset);
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (!::ReadFile(queue->device, read->data, read->bytesAsked, nullptr, &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) {
        Complete(read, FALSE, 0, error);
        queue->endedAtOnce.push_back(read);
      }
    }
  }
  return 0;
}

int WindowsSystem::TakeCompletedReads(ReadQueue* handle, Read** completed,
                                      std::uint32_t capacity, std::uint32_t minimum,
                                      std::chrono::nanoseconds wait, ErrorCode* error) {
  if (handle == nullptr || !handle->AdmitWait(completed, capacity, minimum)) {
    *error = InvalidArgument();
    return -1;
  }
  PortQueue* queue = ToQueue(handle);
  const bool bounded = wait >= std::chrono::nanoseconds::zero();
  // By the fine clock; each wait is whole milliseconds, rounded up, and
  // ends no sooner than the system's timer tick.
  const std::int64_t deadline = NowNanoseconds() + (bounded ? wait.count() : 0);
  std::uint32_t taken = 0;
  const std::uint32_t atOnce =
      std::min<std::uint32_t>(capacity, static_cast<std::uint32_t>(queue->endedAtOnce.size()));
  for (; taken < atOnce; ++taken) completed[taken] = queue->endedAtOnce[taken];
  queue->endedAtOnce.erase(queue->endedAtOnce.begin(), queue->endedAtOnce.begin() + atOnce);
  // Waits while fewer than `minimum` are taken and time is left; then takes
  // what is there.
  while (taken < capacity) {
    DWORD waitMilliseconds = 0;
    if (taken < minimum) {
      const std::int64_t now = NowNanoseconds();
      waitMilliseconds =
          !bounded ? INFINITE
          : now < deadline
              ? static_cast<DWORD>(std::min<std::int64_t>((deadline - now + 999999) / 1000000,
                                                          INFINITE - 1))
              : 0;
    }
    const int found = TakeFromPort(queue, completed + taken, capacity - taken, waitMilliseconds);
    if (found < 0) {
      *error = ::GetLastError();
      // What was taken before the failure has ended all the same.
      queue->Ended(completed, static_cast<int>(taken));
      return -1;
    }
    taken += static_cast<std::uint32_t>(found);
    if (waitMilliseconds == 0 && found == 0) break;
  }
  queue->Ended(completed, static_cast<int>(taken));
  return static_cast<int>(taken);
}

std::uint32_t WindowsSystem::CancelReadQueue(ReadQueue* queue, std::uint32_t waitMilliseconds) {
  if (queue == nullptr) return 0;
  // INFINITE itself is no bound: the longest one short of it.
  return CancelAndDrain(ToQueue(queue), std::min<DWORD>(waitMilliseconds, INFINITE - 1));
}

ErrorCode WindowsSystem::DescribeReadQueue(ReadQueue* queue, ReadQueueSetup* setup) {
  if (queue == nullptr || setup == nullptr) return InvalidArgument();
  *setup = ReadQueueSetup{};
  setup->engine = "completion port";
  return 0;
}

void WindowsSystem::CloseReadQueue(ReadQueue* handle) {
  PortQueue* queue = ToQueue(handle);
  if (queue == nullptr) return;
  // Until none is in flight, so that nothing lands in the slots' memory
  // after it is freed.
  CancelAndDrain(queue, INFINITE);
  ::CloseHandle(queue->port);
  delete queue;
}

}  // namespace platform
