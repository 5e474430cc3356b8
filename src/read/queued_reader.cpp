#include "read/queued_reader.h"

#include <algorithm>
#include <chrono>

#include "read/zero_check.h"

QueuedReader::QueuedReader(platform::System& system, const DeviceHandle& device,
                           const ReadPlan& plan, const DriveInfo& drive, std::uint32_t reader)
    : system_(system),
      device_(device.get()),
      plan_(plan),
      placer_(drive, plan.point.blockBytes, plan.point.region.start, plan.point.region.bytes,
              reader),
      pacer_(plan.point.pacing, plan.point.readers, reader),
      slots_(plan.point.depth),
      free_(plan.point.depth),
      submission_(plan.point.depth),
      completed_(plan.point.depth),
      handed_(plan.point.depth),
      zeroSamples_(ZeroSamplesOf(plan.point.blockBytes)) {
  // Taken from the back: slot 0 goes out first.
  for (std::uint32_t slot = 0; slot < plan.point.depth; ++slot) {
    free_[slot] = &slots_[plan.point.depth - 1 - slot];
  }
  freeCount_ = plan.point.depth;
}

QueuedReader::~QueuedReader() {
  if (queue_ != nullptr) Finish(1000);
}

bool QueuedReader::Start() {
  memory_ = AllocateBlockBuffer(system_, SlotBytesOf(plan_));
  if (!memory_) {
    failure_ = DescribeFailure("_aligned_malloc() failed");
    return false;
  }
  for (std::uint32_t slot = 0; slot < plan_.point.depth; ++slot) {
    slots_[slot].data = SlotAt(memory_.get(), plan_, slot);
    slots_[slot].bytesAsked = plan_.point.blockBytes;
  }
  if (const platform::ErrorCode error =
          system_.OpenReadQueue(device_, slots_.data(), plan_.point.depth, &queue_)) {
    queue_ = nullptr;
    failure_ = DescribeFailure("OpenReadQueue() failed", error);
    return false;
  }
  return true;
}

bool QueuedReader::SubmitFreeSlots(platform::Submission when) {
  const std::uint32_t count = freeCount_;
  if (count == 0) return true;
  const std::int64_t now = system_.NowNanoseconds();
  // In submission order, one draw per read, so that a run is repeatable.
  for (std::uint32_t i = 0; i < count; ++i) {
    platform::Read* read = free_[count - 1 - i];
    read->offset = placer_.NextBlockOffset();
    read->submittedAt = now;
    read->voided = false;
    submission_[i] = read;
  }
  if (const platform::ErrorCode error =
          system_.SubmitReads(queue_, submission_.data(), count, when)) {
    failure_ = DescribeFailure("SubmitReads() failed", error);
    return false;
  }
  inFlight_ += count;
  freeCount_ = 0;
  return true;
}

// The free slots take the reads due by `now`, in their order, each with
// its due time; they reach the device with the next wait.
bool QueuedReader::SubmitDueReads(std::int64_t now) {
  std::uint32_t count = 0;
  while (count < freeCount_ && pacer_.NextDue() <= now) {
    platform::Read* read = free_[freeCount_ - 1 - count];
    read->dueAt = pacer_.TakeDue();
    read->offset = placer_.NextBlockOffset();
    read->submittedAt = now;
    read->voided = false;
    submission_[count++] = read;
  }
  if (count == 0) return true;
  if (const platform::ErrorCode error = system_.SubmitReads(
          queue_, submission_.data(), count, platform::Submission::kWithNextWait)) {
    failure_ = DescribeFailure("SubmitReads() failed", error);
    return false;
  }
  inFlight_ += count;
  freeCount_ -= count;
  return true;
}

bool QueuedReader::TakePacedBatch(ReadBatch* batch) {
  std::int64_t now = system_.NowNanoseconds();
  if (!started_) {
    pacer_.Start(now);
    previousTakenAt_ = now;
    // The first wait for a due time sets the thread's timers up for it.
    system_.WaitUntilNanoseconds(now);
    started_ = true;
  }
  if (!SubmitDueReads(now)) return false;
  batch->paced = true;
  batch->backlog = pacer_.BacklogAt(now);
  batch->reads = handed_.data();
  batch->count = 0;
  batch->chargedNanoseconds = 0;
  // With a free slot, the wait lasts to the next due time (a quantum at
  // least) or until a batch's worth of reads has ended; a full queue waits
  // for the first read to end, whose slot a read due takes.
  const std::int64_t longest = std::int64_t{kLongestWaitMilliseconds} * 1000000;
  std::int64_t bound = longest;
  std::uint32_t minimum = 1;
  if (freeCount_ > 0) {
    bound = std::min(std::max(pacer_.NextDue() - now, kPacingQuantumNanoseconds), longest);
    minimum = std::min(CompletionsToWaitFor(plan_.point.depth), inFlight_);
  }
  if (inFlight_ == 0) {
    system_.WaitUntilNanoseconds(now + bound);
    return true;
  }
  platform::ErrorCode error = 0;
  const int taken = system_.TakeCompletedReads(queue_, completed_.data(), plan_.point.depth,
                                               minimum, std::chrono::nanoseconds(bound), &error);
  if (taken < 0) {
    failure_ = DescribeFailure("TakeCompletedReads() failed", error);
    return false;
  }
  if (taken == 0) return true;
  now = system_.NowNanoseconds();
  return HandOver(taken, now, batch);
}

// One wait: one whose time ran out, or whose reads were all voided, hands
// back an empty batch.
bool QueuedReader::TakeBatch(ReadBatch* batch) {
  if (pacer_.Paced()) return TakePacedBatch(batch);
  // The slots of the batch handed over before go back to the device in
  // the same system call as this wait: the loop is done with their data.
  if (!SubmitFreeSlots(platform::Submission::kWithNextWait)) return false;
  // The device starts on the first reads here: the loop's first wait
  // fills the queue.
  if (!started_) previousTakenAt_ = slots_[0].submittedAt;
  started_ = true;
  platform::ErrorCode error = 0;
  const int taken = system_.TakeCompletedReads(
      queue_, completed_.data(), plan_.point.depth, CompletionsToWaitFor(plan_.point.depth),
      std::chrono::milliseconds(kLongestWaitMilliseconds), &error);
  if (taken < 0) {
    failure_ = DescribeFailure("TakeCompletedReads() failed", error);
    return false;
  }
  // The device's time goes on to the batch that takes reads.
  if (taken == 0) {
    batch->reads = handed_.data();
    batch->count = 0;
    batch->chargedNanoseconds = 0;
    return true;
  }
  return HandOver(taken, system_.NowNanoseconds(), batch);
}

bool QueuedReader::HandOver(int taken, std::int64_t takenAt, ReadBatch* batch) {
  std::uint32_t count = 0;
  inFlight_ -= static_cast<std::uint32_t>(taken);
  for (int i = 0; i < taken; ++i) {
    platform::Read* read = completed_[static_cast<std::size_t>(i)];
    free_[freeCount_++] = read;
    if (read->voided) {
      voidedBytes_ += read->bytesRead;
      continue;
    }
    if (read->error != 0) {
      failure_ = DescribeFailure("ReadFile() failed", read->error);
      return false;
    }
    read->nanoseconds = takenAt - read->submittedAt;
    handed_[count++] = read;
  }
  // Apart from the bookkeeping, so that the blocks' loads, independent of
  // one another, overlap.
  for (std::uint32_t i = 0; i < count; ++i) {
    platform::Read* read = handed_[i];
    read->zeroFilled = LooksZeroFilled(read->data, read->bytesRead, zeroSamples_);
  }
  batch->chargedNanoseconds = takenAt - previousTakenAt_;
  previousTakenAt_ = takenAt;
  batch->reads = handed_.data();
  batch->count = count;
  return true;
}

void QueuedReader::VoidReadsInFlight() {
  for (platform::Read& read : slots_) {
    if (read.state == platform::ReadState::kInFlight) read.voided = true;
  }
  // The device's time from here on is the next batch's: the stop is not;
  // nor was any read due in it.
  previousTakenAt_ = system_.NowNanoseconds();
  if (pacer_.Paced() && started_) pacer_.Resume(previousTakenAt_);
}

std::uint32_t QueuedReader::Finish(std::uint32_t waitMilliseconds) {
  if (queue_ == nullptr) return 0;
  const std::uint32_t left = system_.CancelReadQueue(queue_, waitMilliseconds);
  if (left == 0) {
    system_.CloseReadQueue(queue_);
  } else {
    // The device may still write into the slots: the queue and its memory
    // are abandoned, never closed or freed, and the process ends.
    platform::AbandonReadQueue(queue_, new BlockBuffer(memory_));
  }
  queue_ = nullptr;
  inFlight_ = left;
  return left;
}

bool QueuedReader::DescribeSetup(platform::ReadQueueSetup* setup) const {
  return system_.DescribeReadQueue(queue_, setup) == 0;
}
