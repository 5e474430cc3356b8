// Queued reads: overlapped ReadFile calls on a handle opened with
// FILE_FLAG_OVERLAPPED, one OVERLAPPED per slot, their completions taken in
// batches from an I/O completion port.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/windows/operations.h"

namespace platform {
namespace {

struct PortQueue final : SlotQueue {
  HANDLE device = INVALID_HANDLE_VALUE;
  HANDLE port = nullptr;
  unsigned char* buffer = nullptr;
  std::uint32_t blockBytes = 0;
  // By slot; a completion names its read by the address of its OVERLAPPED.
  std::vector<OVERLAPPED> slots;
  // Reads that failed in ReadFile itself, for which no completion comes
  // through the port; handed out before those that do.
  std::vector<CompletedRead> endedAtOnce;
  std::vector<OVERLAPPED_ENTRY> entries;
};

PortQueue* ToQueue(SlotQueue* queue) { return static_cast<PortQueue*>(queue); }

// As a synchronous read on Windows, and a read on Linux, report it: at or
// past the end, no bytes and no error.
CompletedRead Ended(std::uint32_t slot, BOOL succeeded, DWORD bytes, DWORD error) {
  if (!succeeded && error == ERROR_HANDLE_EOF) return CompletedRead{slot, 0, 0};
  return CompletedRead{slot, succeeded ? bytes : 0, succeeded ? 0 : error};
}

// Takes what the port holds, at most `capacity`, waiting up to
// `waitMilliseconds` (INFINITE: no bound) for the first one. The number
// taken, or -1 with the last-error code.
int TakeFromPort(PortQueue* queue, CompletedRead* completed, std::uint32_t capacity,
                 DWORD waitMilliseconds) {
  ULONG removed = 0;
  const ULONG wanted = std::min<ULONG>(capacity, static_cast<ULONG>(queue->entries.size()));
  if (!::GetQueuedCompletionStatusEx(queue->port, queue->entries.data(), wanted, &removed,
                                     waitMilliseconds, FALSE)) {
    return ::GetLastError() == WAIT_TIMEOUT ? 0 : -1;
  }
  for (ULONG i = 0; i < removed; ++i) {
    OVERLAPPED* overlapped = queue->entries[i].lpOverlapped;
    const auto slot = static_cast<std::uint32_t>(overlapped - queue->slots.data());
    DWORD bytes = 0;
    const BOOL succeeded = ::GetOverlappedResult(queue->device, overlapped, &bytes, FALSE);
    completed[i] = Ended(slot, succeeded, bytes, succeeded ? 0 : ::GetLastError());
  }
  return static_cast<int>(removed);
}

// Cancels every read in flight and takes what ends, waiting at most
// `waitMilliseconds` in all (INFINITE: until none is left). How many are
// left.
std::uint32_t CancelAndDrain(PortQueue* queue, DWORD waitMilliseconds) {
  // Those that failed in ReadFile itself have ended already.
  std::uint32_t left = queue->inFlightCount - static_cast<std::uint32_t>(queue->endedAtOnce.size());
  queue->endedAtOnce.clear();
  if (left == 0) return 0;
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
    if (!::GetQueuedCompletionStatusEx(queue->port, queue->entries.data(), wanted, &removed, wait,
                                       FALSE)) {
      break;
    }
    left -= removed;
  }
  return left;
}

}  // namespace

BOOL WindowsOperations::OpenReadQueue(HANDLE device, std::uint32_t depth, void* buffer,
                                      std::uint32_t blockBytes, SlotQueue** queue) {
  if (device == nullptr || device == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  // Without FILE_SKIP_COMPLETION_PORT_ON_SUCCESS, so that a read that ends
  // within ReadFile comes through the port as every other does.
  HANDLE port = ::CreateIoCompletionPort(device, nullptr, 0, 1);
  if (port == nullptr) return FALSE;
  auto* opened = new PortQueue;
  opened->device = device;
  opened->port = port;
  opened->buffer = static_cast<unsigned char*>(buffer);
  opened->blockBytes = blockBytes;
  opened->slots.assign(depth, OVERLAPPED{});
  opened->endedAtOnce.reserve(depth);
  opened->entries.resize(std::min<std::uint32_t>(depth, 64));
  *queue = opened;
  return TRUE;
}

BOOL WindowsOperations::SubmitReads(SlotQueue* handle, const QueuedRead* reads,
                                    std::uint32_t count, Submission /*when*/) {
  PortQueue* queue = ToQueue(handle);
  // Windows has no call that issues several positioned reads at once.
  for (std::uint32_t i = 0; i < count; ++i) {
    const QueuedRead& read = reads[i];
    OVERLAPPED& overlapped = queue->slots[read.slot];
    overlapped = OVERLAPPED{};
    const auto offset = static_cast<std::uint64_t>(read.offset);
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    unsigned char* slot = queue->buffer + std::size_t{read.slot} * queue->blockBytes;
    if (!::ReadFile(queue->device, slot, queue->blockBytes, nullptr, &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) queue->endedAtOnce.push_back(Ended(read.slot, FALSE, 0, error));
    }
  }
  return TRUE;
}

int WindowsOperations::TakeCompletedReads(SlotQueue* handle, CompletedRead* completed,
                                          std::uint32_t capacity, std::uint32_t minimum,
                                          std::uint32_t waitMilliseconds) {
  PortQueue* queue = ToQueue(handle);
  const bool bounded = waitMilliseconds != kWaitWithoutBound;
  const ULONGLONG deadline = ::GetTickCount64() + (bounded ? waitMilliseconds : 0);
  std::uint32_t taken = 0;
  const std::uint32_t atOnce =
      std::min<std::uint32_t>(capacity, static_cast<std::uint32_t>(queue->endedAtOnce.size()));
  for (; taken < atOnce; ++taken) completed[taken] = queue->endedAtOnce[taken];
  queue->endedAtOnce.erase(queue->endedAtOnce.begin(), queue->endedAtOnce.begin() + atOnce);
  // Waits while fewer than `minimum` are taken and time is left; then takes
  // what is there.
  while (taken < capacity) {
    DWORD wait = 0;
    if (taken < minimum) {
      const ULONGLONG now = ::GetTickCount64();
      wait = !bounded ? INFINITE : now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    }
    const int found = TakeFromPort(queue, completed + taken, capacity - taken, wait);
    if (found < 0) return -1;
    taken += static_cast<std::uint32_t>(found);
    if (wait == 0 && found == 0) break;
  }
  return static_cast<int>(taken);
}

std::uint32_t WindowsOperations::CancelReadQueue(SlotQueue* handle,
                                                 std::uint32_t waitMilliseconds) {
  // INFINITE itself is no bound: the longest one short of it.
  return CancelAndDrain(ToQueue(handle), std::min<DWORD>(waitMilliseconds, INFINITE - 1));
}

BOOL WindowsOperations::DescribeReadQueue(SlotQueue* /*queue*/, ReadQueueSetup* setup) {
  *setup = ReadQueueSetup{};
  setup->engine = "completion port";
  return TRUE;
}

void WindowsOperations::CloseReadQueue(SlotQueue* handle) {
  PortQueue* queue = ToQueue(handle);
  if (queue == nullptr) return;
  // Until none is in flight, so that nothing lands in the buffer after it
  // is freed.
  CancelAndDrain(queue, INFINITE);
  ::CloseHandle(queue->port);
  delete queue;
}

}  // namespace platform
