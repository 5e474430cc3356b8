// The model's queued reads: each read's outcome and the clock reading it ends
// at are fixed when it is submitted; a wait moves the clock on to the end of
// the reads it waits for, and completes them in place.
#include <algorithm>

#include "platform/fake/model.h"

namespace platform {
namespace fake {

// Matches the pointer's value against the open queues and never follows it, so a closed or foreign
// handle gives nullptr here. The map keeps ownership; the result is valid until CloseReadQueue
// erases the entry.
Model::Queue* Model::FindQueue(ReadQueue* queue) {
  const auto found = queues_.find(queue);
  return found == queues_.end() ? nullptr : found->second.get();
}

// Counts every read still in `pending`, so a read whose end the clock has passed counts until it
// is taken, cancelled or closed.
std::uint32_t Model::ReadsInFlight() const {
  std::size_t count = 0;
  for (const auto& queue : queues_) count += queue.second->pending.size();
  return static_cast<std::uint32_t>(count);
}

// The bytes of reads that have ended by the clock but are still in `pending`. A queued read is
// added to bytesBrought_ as it leaves `pending`, so no read is in both sums.
std::uint64_t Model::QueuedBytesEnded() const {
  std::uint64_t bytes = 0;
  for (const auto& queue : queues_) {
    for (const Pending& read : queue.second->pending) {
      if (read.endsAt <= nanoseconds) bytes += queued[read.entry].bytesRead;
    }
  }
  return bytes;
}

ErrorCode Model::OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                               ReadQueue** queue) {
  OpenVolumeState* state = Find(volume);
  QueueOpened opened;
  opened.volume = state != nullptr ? state->name : "unknown";
  opened.depth = depth;
  opened.bytesAsked = slots != nullptr && depth > 0 ? slots[0].bytesAsked : 0;
  bool fit = slots != nullptr && depth > 0 && queue != nullptr;
  opened.intoAllocations = fit;
  // Stops at the first slot without memory or size, which refuses the whole queue. Memory outside
  // the model's blocks refuses nothing and only clears intoAllocations.
  for (std::uint32_t i = 0; fit && i < depth; ++i) {
    fit = slots[i].data != nullptr && slots[i].bytesAsked > 0;
    opened.intoAllocations =
        opened.intoAllocations && fit && InAllocation(slots[i].data, slots[i].bytesAsked);
  }
  // Bad arguments are reported before an unknown volume. On either error `*queue` is left as the
  // caller had it.
  if (!fit) {
    opened.error = code::kInvalidArgument;
  } else if (state == nullptr) {
    opened.error = code::kInvalidHandle;
  } else {
    auto made = std::make_unique<Queue>();
    // The slots are kept by pointer, not copied: the caller's array must stay in place while the
    // queue is open, since SubmitReads numbers a read by its distance from this address.
    made->slots = slots;
    made->depth = depth;
    made->volume = state->name;
    made->device = state->device;
    *queue = made.get();
    // std::move is only a cast, so made.get() still yields the key; ownership passes in the
    // assignment itself, after both sides are evaluated.
    queues_[made.get()] = std::move(made);
  }
  log.push_back("OpenReadQueue(" + opened.volume + ", " + std::to_string(depth) + ", " +
                std::to_string(opened.bytesAsked) + ")" +
                (opened.error != 0 ? " -> error " + std::to_string(opened.error) : ""));
  queueOpens.push_back(opened);
  return opened.error;
}

ErrorCode Model::SubmitReads(ReadQueue* handle, Read* const* batch, std::uint32_t count,
                             Submission when) {
  Queue* queue = FindQueue(handle);
  Submitted submitted{count, when, 0};
  if (queue == nullptr) {
    submitted.error = code::kInvalidHandle;
  } else if (!queue->AdmitSubmission(batch, count)) {
    submitted.error = code::kInvalidArgument;
  }
  log.push_back("SubmitReads(" + std::to_string(count) +
                (when == Submission::kWithNextWait ? ", with next wait" : "") + ")" +
                (submitted.error != 0 ? " -> error " + std::to_string(submitted.error) : ""));
  submissions.push_back(submitted);
  // A refused batch is logged and recorded as a submission, but adds nothing to `queued` and uses
  // up no read numbers.
  if (submitted.error != 0) return submitted.error;
  // The model's device starts on a batch at once either way: its clock does
  // not move before the next wait.
  const Device& device = devices_.at(queue->device);
  for (std::uint32_t i = 0; i < count; ++i) {
    Read* read = batch[i];
    Queued entry;
    entry.volume = queue->volume;
    entry.offset = read->offset;
    // The read must point into the queue's own slots: &slots[3] gives slot 3.
    entry.slot = static_cast<std::uint32_t>(read - queue->slots);
    entry.bytesAsked = read->bytesAsked;
    entry.atMilliseconds = NowMilliseconds();
    entry.logIndex = log.size() - 1;
    // Numbers run from 1 and count failing reads too. With a readLimit of 100000, read 100001 gets
    // kReadLimit and brings 0 bytes, yet it still gets an end time and is completed like the
    // others.
    const std::uint64_t number = ++readsMade_;
    if (number > readLimit) entry.error = code::kReadLimit;
    if (entry.error == 0) {
      // On a device of 1000000 bytes, a read of 4096 at 999936 brings the last 64. At or past the
      // end it brings 0 bytes without an error. The minimum is taken in 64 bits, so the result
      // fits the narrower field.
      const std::int64_t left = std::max<std::int64_t>(0, LengthOf(device) - read->offset);
      entry.bytesRead = static_cast<std::uint32_t>(std::min<std::int64_t>(left, read->bytesAsked));
      if (readLength) entry.bytesRead = std::min(entry.bytesRead, readLength(number));
    }
    // Logged before its time is asked, so that the time may depend on it.
    queued.push_back(entry);
    std::int64_t endsAt = 0;
    // With 10 ms a read, three reads submitted at 0 end at 10, 20 and 30 when served serially, and
    // all at 10 otherwise. A serial read submitted at 50, after the device fell idle, ends at 60.
    // The time the device falls free is shared by all the model's queues.
    if (serialMillisecondsAt) {
      endsAt = std::max(nanoseconds, serialDeviceFreeAt_) +
               serialMillisecondsAt(read->offset) * kNanosecondsPerMillisecond;
      serialDeviceFreeAt_ = endsAt;
    } else {
      endsAt = nanoseconds + readMilliseconds(number) * kNanosecondsPerMillisecond;
    }
    queued.back().endsAtMilliseconds = endsAt / kNanosecondsPerMillisecond;
    // Keeps an index into `queued` rather than a pointer, because a later push_back may move the
    // entries.
    const Pending pending{read, endsAt, queued.size() - 1};
    // Of two that end together, the one submitted first.
    const auto place =
        std::upper_bound(queue->pending.begin(), queue->pending.end(), pending,
                         [](const Pending& a, const Pending& b) { return a.endsAt < b.endsAt; });
    // Keeps `pending` ascending by end time. TakeCompletedReads and CancelReadQueue rely on it:
    // they take from the front and stop at the first read that has not ended.
    queue->pending.insert(place, pending);
  }
  return 0;
}

int Model::TakeCompletedReads(ReadQueue* handle, Read** completed, std::uint32_t capacity,
                              std::uint32_t minimum, std::chrono::nanoseconds wait,
                              ErrorCode* error) {
  Queue* queue = FindQueue(handle);
  Taken taken{capacity, minimum, -1, NowMilliseconds()};
  log.push_back("TakeCompletedReads(" + std::to_string(capacity) + ", " + std::to_string(minimum) +
                ")");
  if (queue == nullptr || !queue->AdmitWait(completed, capacity, minimum)) {
    *error = queue == nullptr ? code::kInvalidHandle : code::kInvalidArgument;
    log.back() += " -> error " + std::to_string(*error);
    takes.push_back(taken);
    return -1;
  }
  if (minimum > 0) {
    // In end order, the read at minimum - 1 ends when `minimum` reads have ended, so at least that
    // many must be pending. With ends at 10, 20 and 30 ms, a minimum of 2 and the clock at 5, the
    // wait lasts until 20; a bound of 8 ms cuts it to 13. A negative wait sets no bound.
    std::int64_t until = queue->pending[minimum - 1].endsAt;
    if (wait >= std::chrono::nanoseconds::zero()) {
      until = std::min(until, nanoseconds + wait.count());
    }
    // To the nanosecond: a paced reader's bound is its next due time.
    if (until > nanoseconds) nanoseconds = until;
  }
  const Device& device = devices_.at(queue->device);
  std::uint32_t count = 0;
  // Takes whatever has ended, up to capacity, which may be more than `minimum`, or fewer when the
  // bound cut the wait short. With a minimum of 0 the clock stays put and only reads already ended
  // are taken.
  while (count < capacity && count < queue->pending.size() &&
         queue->pending[count].endsAt <= nanoseconds) {
    const Pending& pending = queue->pending[count];
    const Queued& entry = queued[pending.entry];
    Read* read = pending.read;
    // Memory is filled when the read is taken, not when it is submitted, so a slot keeps its old
    // bytes while in flight. A failed read leaves them alone.
    if (entry.error == 0 && device.contents) {
      device.contents(read->offset, read->data, entry.bytesRead);
    }
    read->bytesRead = entry.bytesRead;
    read->error = entry.error;
    bytesBrought_ += entry.bytesRead;
    completed[count++] = read;
  }
  // Erased only after the loop, which indexes `pending` by count and holds references into it.
  queue->pending.erase(queue->pending.begin(),
                       queue->pending.begin() + static_cast<std::ptrdiff_t>(count));
  queue->Ended(completed, static_cast<int>(count));
  taken.taken = static_cast<int>(count);
  taken.endedAtMilliseconds = NowMilliseconds();
  log.back() += " -> " + std::to_string(count);
  takes.push_back(taken);
  return taken.taken;
}

std::uint32_t Model::CancelReadQueue(ReadQueue* handle, std::uint32_t waitMilliseconds) {
  Queue* queue = FindQueue(handle);
  log.push_back("CancelReadQueue(" + std::to_string(waitMilliseconds) + ")");
  if (queue == nullptr) {
    cancels.push_back({waitMilliseconds, 0, NowMilliseconds()});
    return 0;
  }
  // The model's device cancels nothing: what ends within the bound ends (it
  // was read, and is discarded); what ends after it stays in flight. The
  // clock moves on to the last end within the bound, or by all of it.
  const std::int64_t cancelledAt = NowMilliseconds();
  const std::int64_t bound =
      nanoseconds + std::int64_t{waitMilliseconds} * kNanosecondsPerMillisecond;
  std::vector<Read*> ended;
  // A read that ends exactly at the bound still ends. Its bytes are counted, but neither its
  // memory nor its result fields are filled here.
  while (ended.size() < queue->pending.size() && queue->pending[ended.size()].endsAt <= bound) {
    const Pending& pending = queue->pending[ended.size()];
    bytesBrought_ += queued[pending.entry].bytesRead;
    ended.push_back(pending.read);
  }
  // With the clock at 5 ms and ends at 10 and 30, a bound of 20 ms moves the clock to 25 and
  // leaves one read; a bound of 40 ms ends both and stops at 30. The maximum keeps the clock from
  // going back when the last read ended earlier.
  const std::int64_t until = ended.size() < queue->pending.size() ? bound
                             : !ended.empty()
                                 ? std::max(nanoseconds, queue->pending[ended.size() - 1].endsAt)
                                 : nanoseconds;
  queue->pending.erase(queue->pending.begin(),
                       queue->pending.begin() + static_cast<std::ptrdiff_t>(ended.size()));
  queue->Ended(ended.data(), static_cast<int>(ended.size()));
  if (until > nanoseconds) Advance((until - nanoseconds) / kNanosecondsPerMillisecond);
  const auto left = static_cast<std::uint32_t>(queue->pending.size());
  cancels.push_back({waitMilliseconds, left, cancelledAt});
  log.back() += " -> " + std::to_string(left) + " left";
  return left;
}

void Model::CloseReadQueue(ReadQueue* handle) {
  if (handle == nullptr) return;
  log.push_back("CloseReadQueue()");
  const auto found = queues_.find(handle);
  // A handle that is not open leaves its line in `log` but no entry in queueCloses.
  if (found == queues_.end()) return;
  // What has ended by now was read; the rest is cancelled and never lands
  // in its slot.
  QueueClosed closed;
  for (const Pending& pending : found->second->pending) {
    Queued& entry = queued[pending.entry];
    if (pending.endsAt <= nanoseconds) {
      bytesBrought_ += entry.bytesRead;
    } else {
      entry.cancelled = true;
      entry.bytesRead = 0;
      ++closed.cancelled;
    }
  }
  log.back() += " -> " + std::to_string(closed.cancelled) + " cancelled";
  queueCloses.push_back(closed);
  // Destroys the Queue and its pending list, so it must follow the loop. The caller's handle
  // dangles from here on, and FindQueue no longer finds it.
  queues_.erase(found);
}

ErrorCode Model::DescribeReadQueue(ReadQueue* queue, ReadQueueSetup* setup) {
  if (FindQueue(queue) == nullptr || setup == nullptr) return code::kInvalidArgument;
  *setup = readQueueSetup;
  return 0;
}

}  // namespace fake
}  // namespace platform
