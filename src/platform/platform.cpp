/*
 * Forwards each free function to one Operations object: the one installed, or the real one when
 * none is. Most calls pass straight through, while those for thread clocks and read queues first
 * check their arguments here, so that every implementation is held to the same rules. For a queue
 * this layer also keeps the account of slots in flight: opening sets it up, submitting marks
 * slots, taking clears them and cancelling resets it. An implementation therefore need not do that
 * bookkeeping itself.
 */
#include "platform/platform.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Read without a lock on every call, so it has to be set before other threads start using these
// functions.
Operations* installed = nullptr;

Operations& Current() { return installed != nullptr ? *installed : RealOperations(); }

}  // namespace

// The object stays the caller's and must live as long as it is installed; null brings the real
// operations back. Handles, clocks and queues go to whatever is installed at the time of the call,
// so swapping while one is open would hand it to an implementation that did not make it.
void InstallOperations(Operations* operations) { installed = operations; }

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  return Current().CreateFileA(fileName, desiredAccess, shareMode, security, creationDisposition,
                               flagsAndAttributes, templateFile);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
  return Current().DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                   outBufferSize, bytesReturned, overlapped);
}

BOOL CloseHandle(HANDLE object) { return Current().CloseHandle(object); }

DWORD GetLastError() { return Current().GetLastError(); }

void GetSystemInfo(LPSYSTEM_INFO systemInfo) { Current().GetSystemInfo(systemInfo); }

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                      DWORD moveMethod) {
  return Current().SetFilePointerEx(file, distanceToMove, newFilePointer, moveMethod);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
              LPOVERLAPPED overlapped) {
  return Current().ReadFile(file, buffer, numberOfBytesToRead, numberOfBytesRead, overlapped);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  return Current().GetCurrentDirectoryW(bufferLength, buffer);
}

BOOL ConvertToWide(const std::string& narrow, std::wstring* wide) {
  return Current().ConvertToWide(narrow, wide);
}

BOOL ConvertToNarrow(const std::wstring& wide, std::string* narrow) {
  return Current().ConvertToNarrow(wide, narrow);
}

// Variable arguments cannot be passed on as they are, so they travel as a va_list to vprintf.
int printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = Current().vprintf(format, args);
  va_end(args);
  return written;
}

std::int32_t clock() { return Current().clock(); }

int _kbhit() { return Current()._kbhit(); }

int _getch() { return Current()._getch(); }

void* _aligned_malloc(std::size_t size, std::size_t alignment) {
  return Current()._aligned_malloc(size, alignment);
}

void _aligned_free(void* memory) { Current()._aligned_free(memory); }

RunSignal TakeRunSignal() { return Current().TakeRunSignal(); }

void WaitMilliseconds(std::uint32_t milliseconds) { Current().WaitMilliseconds(milliseconds); }

BOOL ListAvailableProcessors(std::vector<int>* processors) {
  return Current().ListAvailableProcessors(processors);
}

BOOL PinThreadToProcessor(int processor) { return Current().PinThreadToProcessor(processor); }

std::int64_t ReadFineClock() { return Current().ReadFineClock(); }

BOOL DescribeVolume(HANDLE device, VolumeDescription* description) {
  return Current().DescribeVolume(device, description);
}

BOOL ReadIoCounters(HANDLE device, IoCounters* counters) {
  return Current().ReadIoCounters(device, counters);
}

void WriteErrorLine(const std::string& line) { Current().WriteErrorLine(line); }

void ShowProgress(const std::string& text) { Current().ShowProgress(text); }

BOOL QualifyPath(const std::string& path, std::string* qualified) {
  return Current().QualifyPath(path, qualified);
}

std::string NameDevice(const std::string& devicePath) { return Current().NameDevice(devicePath); }

std::string DescribeErrorCode(DWORD code) { return Current().DescribeErrorCode(code); }

std::string ReadMachineName() { return Current().ReadMachineName(); }

std::string ReadLocalTime() { return Current().ReadLocalTime(); }

std::FILE* OpenTextFile(const std::string& path, DWORD* error) {
  return Current().OpenTextFile(path, error);
}

namespace {

// Sets the error for GetLastError and gives FALSE for a direct return; TakeCompletedReads, whose
// failure is -1, ignores the result.
BOOL RefuseArgument() {
  Current().FailWithInvalidArgument();
  return FALSE;
}

// Whether the batch breaks a rule of SubmitReads. Its slots are marked in
// flight as they are checked, so that a slot named twice is seen in one
// pass; a refused batch leaves no mark.
bool BatchRefused(SlotQueue* queue, const QueuedRead* reads, std::uint32_t count) {
  // A null array is accepted with a count of 0, as an empty batch.
  if (reads == nullptr && count > 0) return true;
  // Compares with the free slots: at depth 8 with 6 in flight, a batch of 3 exceeds the 2 left.
  // Adding count to inFlightCount instead could wrap around.
  if (count > queue->depth - queue->inFlightCount) return true;
  for (std::uint32_t i = 0; i < count; ++i) {
    const QueuedRead& read = reads[i];
    // The range test has to come first, since the last test indexes inFlight by the slot.
    if (read.slot >= queue->depth || read.offset < 0 || queue->inFlight[read.slot] != 0) {
      // Unmarks only the entries before i, which this batch marked; slot i may be in flight from
      // an earlier batch. For slots 2, 5, 2 the third entry finds 2 marked, and both 2 and 5 are
      // cleared.
      for (std::uint32_t j = 0; j < i; ++j) queue->inFlight[reads[j].slot] = 0;
      return true;
    }
    queue->inFlight[read.slot] = 1;
  }
  return false;
}

}  // namespace

BOOL OpenThreadClock(ThreadClock** clock) {
  if (clock == nullptr) return RefuseArgument();
  return Current().OpenThreadClock(clock);
}

BOOL ReadThreadClock(ThreadClock* clock, ThreadTimes* times) {
  if (clock == nullptr || times == nullptr) return RefuseArgument();
  return Current().ReadThreadClock(clock, times);
}

void CloseThreadClock(ThreadClock* clock) {
  if (clock != nullptr) Current().CloseThreadClock(clock);
}

BOOL OpenReadQueue(HANDLE device, std::uint32_t depth, void* buffer, std::uint32_t blockBytes,
                   SlotQueue** queue) {
  if (depth == 0 || blockBytes == 0 || buffer == nullptr || queue == nullptr) {
    return RefuseArgument();
  }
  // The local keeps *queue untouched when the open fails.
  SlotQueue* opened = nullptr;
  if (!Current().OpenReadQueue(device, depth, buffer, blockBytes, &opened)) return FALSE;
  // Filled in here for whatever implementation made the queue; BatchRefused depends on inFlight
  // having exactly depth entries.
  opened->depth = depth;
  opened->inFlight.assign(depth, 0);
  opened->inFlightCount = 0;
  *queue = opened;
  return TRUE;
}

BOOL SubmitReads(SlotQueue* queue, const QueuedRead* reads, std::uint32_t count,
                 Submission when) {
  // The null test must precede BatchRefused, which dereferences the queue. A refused batch never
  // reaches the implementation and changes no count.
  if (queue == nullptr || BatchRefused(queue, reads, count)) return RefuseArgument();
  const BOOL submitted = Current().SubmitReads(queue, reads, count, when);
  // On a failure part of the batch may be in flight: all of it counts (its
  // slots stay marked), so that the close waits for whatever did reach the
  // device.
  queue->inFlightCount += count;
  return submitted;
}

int TakeCompletedReads(SlotQueue* queue, CompletedRead* completed, std::uint32_t capacity,
                       std::uint32_t minimum, std::uint32_t waitMilliseconds) {
  // A minimum above the number in flight is refused because the wait could not be met: with 2
  // reads out, a third can never end.
  if (queue == nullptr || (completed == nullptr && capacity > 0) || minimum > capacity ||
      minimum > queue->inFlightCount) {
    RefuseArgument();
    return -1;
  }
  const int taken = Current().TakeCompletedReads(queue, completed, capacity, minimum, waitMilliseconds);
  // A result of -1 skips both this loop and the subtraction, where the cast would turn it into a
  // huge count. Freed slots can be submitted again.
  for (int i = 0; i < taken; ++i) queue->inFlight[completed[i].slot] = 0;
  if (taken > 0) queue->inFlightCount -= static_cast<std::uint32_t>(taken);
  return taken;
}

std::uint32_t CancelReadQueue(SlotQueue* queue, std::uint32_t waitMilliseconds) {
  if (queue == nullptr) return 0;
  const std::uint32_t left = Current().CancelReadQueue(queue, waitMilliseconds);
  // Which slots are left is not kept: the queue may only be closed now.
  queue->inFlightCount = left;
  // Marks are cleared only when nothing is left; otherwise they stay, so a slot that may still be
  // written to is not handed out again.
  if (left == 0) queue->inFlight.assign(queue->depth, 0);
  return left;
}

BOOL DescribeReadQueue(SlotQueue* queue, ReadQueueSetup* setup) {
  if (queue == nullptr || setup == nullptr) return RefuseArgument();
  return Current().DescribeReadQueue(queue, setup);
}

void CloseReadQueue(SlotQueue* queue) { Current().CloseReadQueue(queue); }

// For a queue that cannot be closed because reads may still be on their way: neither the queue nor
// the memory in keep is released, so a late completion still finds both in place. Nothing is
// cancelled or closed here.
void AbandonReadQueue(ReadQueue* queue, void* keep) {
  KeepUntilTheProcessEnds(queue);
  KeepUntilTheProcessEnds(keep);
}

void KeepUntilTheProcessEnds(void* keep) {
  // Reachable from here until the process ends, so that no leak check takes
  // them for lost: never destroyed, as a static's destructor would run
  // before such a check. Reader threads abandon their queues side by side.
  static auto* guard = new std::mutex;
  // The vector's growth is what the mutex protects; the creation of both statics is already
  // synchronized by the language.
  static auto* kept = new std::vector<void*>;
  const std::lock_guard<std::mutex> hold(*guard);
  kept->push_back(keep);
}

}  // namespace platform
