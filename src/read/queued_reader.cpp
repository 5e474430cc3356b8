#include "read/queued_reader.h"

#include "read/zero_check.h"

QueuedReader::QueuedReader(const DeviceHandle& device, const ReadPlan& plan,
                           const DriveInfo& drive, std::uint32_t reader)
    : device_(device.get()),
      plan_(plan),
      placer_(drive, plan.point.blockBytes, plan.point.region.start, plan.point.region.bytes,
              reader),
      slots_(plan.point.depth),
      free_(plan.point.depth),
      submission_(plan.point.depth),
      completed_(plan.point.depth),
      blocks_(plan.point.depth),
      zeroSamples_(ZeroSamplesOf(plan.point.blockBytes)) {
  // Taken from the back: slot 0 goes out first.
  const std::uint32_t depth = plan.point.depth;
  for (std::uint32_t slot = 0; slot < depth; ++slot) free_[slot] = depth - 1 - slot;
  freeCount_ = depth;
}

QueuedReader::~QueuedReader() {
  if (queue_ != nullptr) Finish(1000);
}

bool QueuedReader::Start() {
  memory_ = AllocateBlockBuffer(SlotBytesOf(plan_));
  if (!memory_) {
    failure_ = DescribeFailure("_aligned_malloc() failed");
    return false;
  }
  if (!platform::OpenReadQueue(device_, plan_.point.depth, memory_.get(), plan_.point.blockBytes,
                               &queue_)) {
    queue_ = nullptr;
    failure_ = DescribeLastError("OpenReadQueue() failed");
    return false;
  }
  return true;
}

bool QueuedReader::SubmitFreeSlots(platform::Submission when) {
  const std::uint32_t count = freeCount_;
  if (count == 0) return true;
  const std::int64_t now = platform::ReadFineClock();
  // In submission order, one draw per read, so that a run is repeatable.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t slot = free_[count - 1 - i];
    const std::int64_t offset = placer_.NextBlockOffset();
    submission_[i] = platform::QueuedRead{offset, slot};
    slots_[slot] = Slot{offset, now, SlotState::InFlight};
  }
  if (!platform::SubmitReads(queue_, submission_.data(), count, when)) {
    failure_ = DescribeLastError("SubmitReads() failed");
    return false;
  }
  inFlight_ += count;
  freeCount_ = 0;
  return true;
}

// One wait: one whose time ran out, or whose reads were all voided, hands
// back an empty batch.
bool QueuedReader::TakeBatch(ReadBatch* batch) {
  std::uint32_t count = 0;
  // The slots of the batch handed over before go back to the device in
  // the same system call as this wait: the loop is done with their data.
  if (!SubmitFreeSlots(platform::Submission::kWithNextWait)) return false;
  // The device starts on the first reads here: the loop's first wait
  // fills the queue.
  if (!started_) previousTakenAt_ = slots_[0].submittedAt;
  started_ = true;
  const int taken =
      platform::TakeCompletedReads(queue_, completed_.data(), plan_.point.depth,
                                   CompletionsToWaitFor(plan_.point.depth),
                                   kLongestWaitMilliseconds);
  if (taken < 0) {
    failure_ = DescribeLastError("TakeCompletedReads() failed");
    return false;
  }
  // The device's time goes on to the batch that takes reads.
  if (taken == 0) {
    batch->blocks = blocks_.data();
    batch->count = 0;
    batch->chargedNanoseconds = 0;
    return true;
  }
  const std::int64_t takenAt = platform::ReadFineClock();
  inFlight_ -= static_cast<std::uint32_t>(taken);
  for (int i = 0; i < taken; ++i) {
    const platform::CompletedRead& read = completed_[static_cast<std::size_t>(i)];
    Slot& slot = slots_[read.slot];
    const bool voided = slot.state == SlotState::Voided;
    slot.state = SlotState::Free;
    free_[freeCount_++] = read.slot;
    if (voided) {
      voidedBytes_ += read.bytesRead;
      continue;
    }
    if (read.error != 0) {
      failure_ = DescribeFailure("ReadFile() failed", read.error);
      return false;
    }
    CompletedBlock& block = blocks_[count++];
    block.offset = slot.offset;
    block.bytesRead = read.bytesRead;
    block.bytesAsked = plan_.point.blockBytes;
    block.nanoseconds = takenAt - slot.submittedAt;
    block.data = SlotAt(memory_.get(), plan_, read.slot);
  }
  // Apart from the bookkeeping, so that the blocks' loads, independent of
  // one another, overlap.
  for (std::uint32_t i = 0; i < count; ++i) {
    CompletedBlock& block = blocks_[i];
    block.zeroFilled = LooksZeroFilled(block.data, block.bytesRead, zeroSamples_);
  }
  batch->chargedNanoseconds = takenAt - previousTakenAt_;
  previousTakenAt_ = takenAt;
  batch->blocks = blocks_.data();
  batch->count = count;
  return true;
}

void QueuedReader::VoidReadsInFlight() {
  for (Slot& slot : slots_) {
    if (slot.state == SlotState::InFlight) slot.state = SlotState::Voided;
  }
  // The device's time from here on is the next batch's: the stop is not.
  previousTakenAt_ = platform::ReadFineClock();
}

std::uint32_t QueuedReader::Finish(std::uint32_t waitMilliseconds) {
  if (queue_ == nullptr) return 0;
  const std::uint32_t left = platform::CancelReadQueue(queue_, waitMilliseconds);
  if (left == 0) {
    platform::CloseReadQueue(queue_);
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
  return platform::DescribeReadQueue(queue_, setup) != FALSE;
}
