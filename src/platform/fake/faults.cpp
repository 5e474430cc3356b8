/*
 * Passes calls on to a wrapped System and makes chosen ones fail. A call that can fail first asks
 * Due, which counts it and looks for a fault set for that count; if one is due, the call answers
 * with the fault and the wrapped system does not see it. A queued read fails later: SubmitReads
 * notes its address in doomed_, and TakeCompletedReads rewrites its result when it comes back,
 * unless ForgetReads has dropped the note at the queue's cancel or close. One mutex guards the
 * counts, the log and the notes.
 */
#include "platform/fake/faults.h"

#include <iterator>

namespace platform {
namespace fake {

void Faults::Fail(Fault fault) {
  const std::lock_guard<std::mutex> hold(mutex_);
  faults_.push_back(std::move(fault));
}

// Leaves the locking to the other overload: mutex_ is not recursive, so holding it here as well
// would deadlock. The step and the resolving name keep their defaults; a fault that needs others
// goes through the other overload.
void Faults::Fail(Operation operation, std::uint64_t nth, ErrorCode code, FailMode mode) {
  Fault fault;
  fault.operation = operation;
  fault.nth = nth;
  fault.code = code;
  fault.mode = mode;
  Fail(fault);
}

std::uint64_t Faults::Fired() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return fired_.size();
}

std::uint64_t Faults::Fired(Operation operation) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  std::uint64_t count = 0;
  for (const FiredFault& fired : fired_) count += fired.operation == operation ? 1 : 0;
  return count;
}

std::vector<FiredFault> Faults::FiredLog() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return fired_;
}

// Looks up instead of indexing, since operator[] would insert and cannot be used in a const
// method; an operation not called yet answers 0.
std::uint64_t Faults::Calls(Operation operation) const {
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto found = calls_.find(operation);
  return found == calls_.end() ? 0 : found->second;
}

// The pointer returned leads into faults_ and is read after the lock is let go, so the list must
// stay as it is during the run: a push_back could move its contents.
const Fault* Faults::Due(Operation operation) {
  std::unique_lock<std::mutex> hold(mutex_);
  const std::uint64_t count = ++calls_[operation];
  for (const Fault& fault : faults_) {
    // With nth 3, Once is due on call 3 alone, FromThenOn on 3, 4, 5 and so on. Where two faults
    // are due on the same call, the one added first is used and the other is not logged.
    const bool due = fault.mode == FailMode::Once ? count == fault.nth : count >= fault.nth;
    if (fault.operation == operation && due) {
      hold.unlock();
      const std::int64_t now = target().NowNanoseconds();
      hold.lock();
      fired_.push_back({operation, count, now});
      // Copied under the lock, as another thread may grow fired_ before the callback runs. The
      // callback itself runs unlocked, so it may ask Fired or Calls, which take mutex_ themselves.
      const FiredFault fired = fired_.back();
      hold.unlock();
      if (whenFired) whenFired(fired);
      return &fault;
    }
  }
  return nullptr;
}

bool Faults::ResolveVolume(const char* argument, ResolvedVolume* volume, ResolveFailure* failure) {
  if (const Fault* fault = Due(Operation::ResolveVolume)) {
    *failure = ResolveFailure{fault->resolving, fault->code, ""};
    return false;
  }
  return target().ResolveVolume(argument, volume, failure);
}

ErrorCode Faults::OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) {
  if (const Fault* fault = Due(Operation::OpenVolume)) return fault->code;
  return target().OpenVolume(devicePath, use, volume);
}

ErrorCode Faults::ReadGeometry(Volume* volume, VolumeGeometry* geometry) {
  if (const Fault* fault = Due(Operation::ReadGeometry)) return fault->code;
  return target().ReadGeometry(volume, geometry);
}

ErrorCode Faults::ReadAlignment(Volume* volume, VolumeAlignment* alignment) {
  if (const Fault* fault = Due(Operation::ReadAlignment)) return fault->code;
  return target().ReadAlignment(volume, alignment);
}

ErrorCode Faults::ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) {
  if (const Fault* fault = Due(Operation::ReadVolumeLength)) return fault->code;
  return target().ReadVolumeLength(volume, lengthBytes);
}

ReadStep Faults::ReadAt(Volume* volume, Read* read) {
  if (const Fault* fault = Due(Operation::ReadAt)) {
    // The wrapped system does not touch this read, so the count is cleared here: a slot used
    // before may still hold its last read's bytes.
    read->bytesRead = 0;
    read->error = fault->code;
    return fault->step;
  }
  return target().ReadAt(volume, read);
}

ErrorCode Faults::DescribeVolume(Volume* volume, VolumeDescription* description) {
  if (const Fault* fault = Due(Operation::DescribeVolume)) return fault->code;
  return target().DescribeVolume(volume, description);
}

ErrorCode Faults::ReadIoCounters(Volume* volume, IoCounters* counters) {
  if (const Fault* fault = Due(Operation::ReadIoCounters)) return fault->code;
  return target().ReadIoCounters(volume, counters);
}

ErrorCode Faults::OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                                ReadQueue** queue) {
  if (const Fault* fault = Due(Operation::OpenReadQueue)) return fault->code;
  return target().OpenReadQueue(volume, slots, depth, queue);
}

ErrorCode Faults::SubmitReads(ReadQueue* queue, Read* const* reads, std::uint32_t count,
                              Submission when) {
  if (const Fault* fault = Due(Operation::SubmitReads)) return fault->code;
  const ErrorCode error = target().SubmitReads(queue, reads, count, when);
  // A refused batch submitted nothing, so none of its reads count as a QueuedRead call.
  if (error != 0) return error;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Counted across batches: with nth 6 and two batches of 4, the fault falls on the second
    // batch's read at i = 1.
    if (const Fault* fault = Due(Operation::QueuedRead)) {
      const std::lock_guard<std::mutex> hold(mutex_);
      doomed_[reads[i]] = fault->code;
    }
  }
  return 0;
}

int Faults::TakeCompletedReads(ReadQueue* queue, Read** completed, std::uint32_t capacity,
                               std::uint32_t minimum, std::chrono::nanoseconds wait,
                               ErrorCode* error) {
  if (const Fault* fault = Due(Operation::TakeCompletedReads)) {
    *error = fault->code;
    return -1;
  }
  const int taken =
      target().TakeCompletedReads(queue, completed, capacity, minimum, wait, error);
  const std::lock_guard<std::mutex> hold(mutex_);
  // A failed take (-1) skips the loop and goes back with the wrapped system's own error. The read
  // did complete underneath; just its byte count and code are overwritten.
  for (int i = 0; i < taken && !doomed_.empty(); ++i) {
    const auto doomed = doomed_.find(completed[i]);
    if (doomed == doomed_.end()) continue;
    completed[i]->bytesRead = 0;
    completed[i]->error = doomed->second;
    // The note is used up with the read: the slot's address returns with its next read, which
    // would otherwise fail too.
    doomed_.erase(doomed);
  }
  return taken;
}

void Faults::ForgetReads(const ReadQueue* queue, bool all) {
  if (queue == nullptr) return;
  const std::lock_guard<std::mutex> hold(mutex_);
  for (auto it = doomed_.begin(); it != doomed_.end();) {
    // After a cancel, a read still in flight keeps its note, since it may yet be taken; at the
    // close the state no longer matters.
    const bool gone = queue->Owns(it->first) && (all || it->first->state != ReadState::kInFlight);
    it = gone ? doomed_.erase(it) : std::next(it);
  }
}

std::uint32_t Faults::CancelReadQueue(ReadQueue* queue, std::uint32_t waitMilliseconds) {
  // Cancel first, then forget: ForgetReads goes by the state each read has after the cancel.
  const std::uint32_t left = target().CancelReadQueue(queue, waitMilliseconds);
  ForgetReads(queue, false);
  return left;
}

void Faults::CloseReadQueue(ReadQueue* queue) {
  // Before the close, because ForgetReads asks the queue which reads it owns and the queue must
  // still exist for that.
  ForgetReads(queue, true);
  target().CloseReadQueue(queue);
}

void* Faults::AllocateAligned(std::size_t bytes) {
  if (Due(Operation::AllocateAligned) != nullptr) return nullptr;
  return target().AllocateAligned(bytes);
}

ErrorCode Faults::WriteOutput(const std::string& text) {
  if (const Fault* fault = Due(Operation::WriteOutput)) return fault->code;
  return target().WriteOutput(text);
}

ErrorCode Faults::ListAvailableProcessors(std::vector<int>* processors) {
  if (const Fault* fault = Due(Operation::ListAvailableProcessors)) return fault->code;
  return target().ListAvailableProcessors(processors);
}

ErrorCode Faults::PinThreadToProcessor(int processor) {
  if (const Fault* fault = Due(Operation::PinThreadToProcessor)) return fault->code;
  return target().PinThreadToProcessor(processor);
}

ErrorCode Faults::OpenThreadClock(ThreadClock** clock) {
  if (const Fault* fault = Due(Operation::OpenThreadClock)) return fault->code;
  return target().OpenThreadClock(clock);
}

ErrorCode Faults::ReadThreadClock(ThreadClock* clock, ThreadTimes* times) {
  if (const Fault* fault = Due(Operation::ReadThreadClock)) return fault->code;
  return target().ReadThreadClock(clock, times);
}

std::FILE* Faults::OpenTextFile(const std::string& path, ErrorCode* error) {
  if (const Fault* fault = Due(Operation::OpenTextFile)) {
    *error = fault->code;
    return nullptr;
  }
  return target().OpenTextFile(path, error);
}

}  // namespace fake
}  // namespace platform
