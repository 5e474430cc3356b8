// The stand-in platform's queued reads: each read's outcome and the clock
// reading at which it ends are fixed when it is submitted; taking reads
// moves the virtual clock on to the end of the ones waited for.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/fake/operations.h"

namespace platform {
namespace {

// The Windows codes, as the rest of the fake reports them.
constexpr DWORD kInvalidHandle = 6;
constexpr DWORD kInvalidParameter = 87;

// fineNow and each read's endsAt are in nanoseconds, while Advance and the configured read times
// take whole milliseconds; this factor converts between them.
constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

// A negative volumeLength means none was set, so the device's size stands in. Zero counts as a
// real length: every read then returns no bytes.
std::int64_t VolumeLength(const FakeDevice& device) {
  return device.volumeLength < 0 ? device.size : device.volumeLength;
}

}  // namespace

FakeOperations::FakeReadQueue* FakeOperations::FindQueue(SlotQueue* queue) {
  const std::lock_guard<TurnLock> hold(mutex_);
  const auto found = queues_.find(queue);
  return found == queues_.end() ? nullptr : found->second.get();
}

// Counts reads not yet taken, over all queues, including those whose end the clock has already
// passed.
std::uint32_t FakeOperations::ReadsInFlight() const {
  const std::lock_guard<TurnLock> hold(mutex_);
  std::size_t count = 0;
  for (const auto& queue : queues_) count += queue.second->pending.size();
  return static_cast<std::uint32_t>(count);
}

// Bytes of reads that have ended but are still pending. Once a read is taken, its bytes move to
// bytesReadBack_, so the two never count the same read at once.
std::uint64_t FakeOperations::QueuedBytesEnded() const {
  const std::lock_guard<TurnLock> hold(mutex_);
  std::uint64_t bytes = 0;
  for (const auto& queue : queues_) {
    for (const PendingRead& read : queue.second->pending) {
      if (read.endsAt <= fineNow) bytes += read.bytes;
    }
  }
  return bytes;
}

BOOL FakeOperations::OpenReadQueue(HANDLE device, std::uint32_t depth, void* buffer,
                                   std::uint32_t blockBytes, SlotQueue** queue) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::OpenReadQueue,
         "OpenReadQueue(" + NameOf(device) + ", " + std::to_string(depth) + ", " +
             (allocations_.count(buffer) != 0 ? "block buffer" : "other buffer") + ", " +
             std::to_string(blockBytes) + ")",
         NameOf(device))
      .requested = depth;
  if (Fails(Call::OpenReadQueue)) return FALSE;
  OpenFile* open = Find(device);
  if (open == nullptr) {
    lastError_ = kInvalidHandle;
    return FALSE;
  }
  auto opened = std::make_unique<FakeReadQueue>();
  opened->path = open->path;
  opened->handle = NameOf(device);
  opened->buffer = static_cast<unsigned char*>(buffer);
  opened->blockBytes = blockBytes;
  *queue = opened.get();
  queues_[opened.get()] = std::move(opened);
  return TRUE;
}

BOOL FakeOperations::SubmitReads(SlotQueue* handle, const QueuedRead* reads,
                                 std::uint32_t count, Submission when) {
  const std::lock_guard<TurnLock> hold(mutex_);
  // The fake's device starts on a batch at once either way: its clock does
  // not move before the next wait.
  const char* timing = when == Submission::kWithNextWait ? ", with next wait" : "";
  Record(Call::SubmitReads, "SubmitReads(" + std::to_string(count) + timing + ")").code = count;
  if (Fails(Call::SubmitReads)) return FALSE;
  FakeReadQueue* queue = FindQueue(handle);
  if (queue == nullptr) {
    lastError_ = kInvalidHandle;
    return FALSE;
  }
  const FakeDevice& device = devices_.at(queue->path);
  for (std::uint32_t i = 0; i < count; ++i) {
    const QueuedRead& read = reads[i];
    FakeEvent& event = Record(Call::QueuedRead,
                              "QueuedRead(" + std::to_string(read.offset) + ", slot " +
                                  std::to_string(read.slot) + ", " +
                                  std::to_string(queue->blockBytes) + ")",
                              queue->handle);
    event.offset = read.offset;
    event.slot = read.slot;
    event.requested = queue->blockBytes;
    // An injected failure is this read's outcome, not the submission's.
    const DWORD lastError = lastError_;
    DWORD error = Fails(Call::QueuedRead) ? lastError_ : 0;
    lastError_ = lastError;
    const std::uint64_t number = ++reads_;
    if (error == 0 && number > readLimit) error = kReadLimitError;
    DWORD bytes = 0;
    if (error == 0) {
      const std::int64_t left = std::max<std::int64_t>(0, VolumeLength(device) - read.offset);
      bytes = static_cast<DWORD>(std::min<std::int64_t>(left, queue->blockBytes));
      if (readLength) bytes = std::min(bytes, readLength(number));
    }
    std::int64_t endsAt = 0;
    if (serialMillisecondsAt) {
      endsAt = std::max(fineNow, serialDeviceFreeAt_) +
               serialMillisecondsAt(read.offset) * kNanosecondsPerMillisecond;
      serialDeviceFreeAt_ = endsAt;
    } else {
      endsAt = fineNow + readMilliseconds(number) * kNanosecondsPerMillisecond;
    }
    const auto milliseconds = static_cast<std::int32_t>((endsAt - fineNow) / kNanosecondsPerMillisecond);
    event.code = error;
    event.bytes = bytes;
    event.completionClock = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                                      static_cast<std::uint32_t>(milliseconds));
    const PendingRead pending{read.slot, read.offset, endsAt, number, events.size() - 1, bytes,
                              error};
    // Kept in the order the reads end; of two that end together, the one
    // submitted first.
    const auto place = std::upper_bound(
        queue->pending.begin(), queue->pending.end(), pending,
        [](const PendingRead& a, const PendingRead& b) { return a.endsAt < b.endsAt; });
    queue->pending.insert(place, pending);
  }
  return TRUE;
}

int FakeOperations::TakeCompletedReads(SlotQueue* handle, CompletedRead* completed,
                                       std::uint32_t capacity, std::uint32_t minimum,
                                       std::uint32_t waitMilliseconds) {
  std::unique_lock<TurnLock> hold(mutex_);
  // Readers in threads wait side by side: a wait's bound counts from where
  // it began, not from where the other readers' waits left the clock.
  const std::int64_t waitBegan = fineNow;
  AwaitTheLoopsTurn(&hold);
  FakeEvent& event = Record(Call::TakeCompletedReads,
                            "TakeCompletedReads(" + std::to_string(capacity) + ", " +
                                std::to_string(minimum) + ")");
  event.requested = minimum;
  const std::size_t eventIndex = events.size() - 1;
  if (Fails(Call::TakeCompletedReads)) return -1;
  FakeReadQueue* queue = FindQueue(handle);
  if (queue == nullptr) {
    lastError_ = kInvalidHandle;
    return -1;
  }
  // Waiting: the clock moves on to the end of the minimum-th read to end,
  // or by the wait's bound where that comes first.
  if (minimum > 0) {
    std::int64_t endsAt = queue->pending[minimum - 1].endsAt;
    if (waitMilliseconds != kWaitWithoutBound) {
      endsAt = std::min(endsAt, waitBegan + std::int64_t{waitMilliseconds} * kNanosecondsPerMillisecond);
    }
    if (endsAt > fineNow) {
      Advance(static_cast<std::int32_t>((endsAt - fineNow) / kNanosecondsPerMillisecond));
    }
  }
  const FakeDevice& device = devices_.at(queue->path);
  std::uint32_t taken = 0;
  while (taken < capacity && taken < queue->pending.size() &&
         queue->pending[taken].endsAt <= fineNow) {
    const PendingRead& read = queue->pending[taken];
    if (read.error == 0 && device.contents) {
      device.contents(read.offset, queue->buffer + std::size_t{read.slot} * queue->blockBytes,
                      read.bytes);
    }
    bytesReadBack_ += read.bytes;
    completed[taken++] = CompletedRead{read.slot, read.bytes, read.error};
  }
  queue->pending.erase(queue->pending.begin(), queue->pending.begin() + taken);
  events[eventIndex].code = taken;
  log[eventIndex] += " -> " + std::to_string(taken);
  return static_cast<int>(taken);
}

std::uint32_t FakeOperations::CancelReadQueue(SlotQueue* handle,
                                              std::uint32_t waitMilliseconds) {
  const std::lock_guard<TurnLock> hold(mutex_);
  FakeEvent& event = Record(Call::CancelReadQueue,
                            "CancelReadQueue(" + std::to_string(waitMilliseconds) + ")");
  event.requested = waitMilliseconds;
  const std::size_t eventIndex = events.size() - 1;
  FakeReadQueue* queue = FindQueue(handle);
  if (queue == nullptr) return 0;
  // The fake's device cancels nothing: what ends within the bound ends (it
  // was read, and is discarded); what ends after it stays in flight. The
  // clock moves on to the last end within the bound, or by all of it.
  const std::int64_t bound = fineNow + std::int64_t{waitMilliseconds} * kNanosecondsPerMillisecond;
  std::size_t ended = 0;
  while (ended < queue->pending.size() && queue->pending[ended].endsAt <= bound) {
    bytesReadBack_ += queue->pending[ended].bytes;
    ++ended;
  }
  const std::int64_t until =
      ended < queue->pending.size() ? bound
      : ended > 0                   ? std::max(fineNow, queue->pending[ended - 1].endsAt)
                                    : fineNow;
  queue->pending.erase(queue->pending.begin(),
                       queue->pending.begin() + static_cast<std::ptrdiff_t>(ended));
  if (until > fineNow) {
    Advance(static_cast<std::int32_t>((until - fineNow) / kNanosecondsPerMillisecond));
  }
  const auto left = static_cast<std::uint32_t>(queue->pending.size());
  events[eventIndex].code = left;
  log[eventIndex] += " -> " + std::to_string(left) + " left";
  return left;
}

BOOL FakeOperations::DescribeReadQueue(SlotQueue* /*queue*/, ReadQueueSetup* setup) {
  const std::lock_guard<TurnLock> hold(mutex_);
  *setup = readQueueSetup;
  return TRUE;
}

void FakeOperations::FailWithInvalidArgument() {
  const std::lock_guard<TurnLock> hold(mutex_);
  lastError_ = kInvalidParameter;
}

void FakeOperations::CloseReadQueue(SlotQueue* handle) {
  const std::lock_guard<TurnLock> hold(mutex_);
  if (handle == nullptr) return;
  const std::size_t eventIndex = events.size();
  Record(Call::CloseReadQueue, "CloseReadQueue()");
  const auto found = queues_.find(handle);
  if (found == queues_.end()) return;
  // What has ended by now was read; the rest is cancelled and never lands
  // in the buffer.
  DWORD cancelled = 0;
  for (const PendingRead& read : found->second->pending) {
    if (read.endsAt <= fineNow) {
      bytesReadBack_ += read.bytes;
    } else {
      events[read.event].cancelled = true;
      events[read.event].bytes = 0;
      ++cancelled;
    }
  }
  events[eventIndex].code = cancelled;
  log[eventIndex] += " -> " + std::to_string(cancelled) + " cancelled";
  queues_.erase(found);
}

}  // namespace platform
