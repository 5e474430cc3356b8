#include "read/queued_reader.h"

#include "read/zero_check.h"

QueuedReader::QueuedReader(const DeviceHandle& device, const ReadPlan& plan,
                           const DriveInfo& drive)
    : device_(device.get()),
      plan_(plan),
      placer_(drive, plan.blockBytes),
      slots_(plan.depth),
      completed_(plan.depth),
      blocks_(plan.depth) {
  free_.reserve(plan.depth);
  submission_.reserve(plan.depth);
  // Taken from the back: slot 0 goes out first.
  for (std::uint32_t slot = plan.depth; slot > 0; --slot) free_.push_back(slot - 1);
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
  if (!platform::OpenReadQueue(device_, plan_.depth, memory_.get(), plan_.blockBytes, &queue_)) {
    queue_ = nullptr;
    failure_ = DescribeLastError("OpenReadQueue() failed");
    return false;
  }
  return true;
}

bool QueuedReader::SubmitFreeSlots(platform::Submission when) {
  if (free_.empty()) return true;
  submission_.clear();
  // In submission order, one draw per read, so that a run is repeatable.
  for (auto slot = free_.rbegin(); slot != free_.rend(); ++slot) {
    submission_.push_back(platform::QueuedRead{placer_.NextBlockOffset(), *slot});
  }
  const std::int64_t now = platform::ReadFineClock();
  for (const platform::QueuedRead& read : submission_) {
    slots_[read.slot] = Slot{read.offset, now, SlotState::InFlight};
  }
  if (!platform::SubmitReads(queue_, submission_.data(),
                             static_cast<std::uint32_t>(submission_.size()), when)) {
    failure_ = DescribeLastError("SubmitReads() failed");
    return false;
  }
  inFlight_ += static_cast<std::uint32_t>(submission_.size());
  free_.clear();
  return true;
}

bool QueuedReader::TakeBatch(ReadBatch* batch) {
  std::uint32_t count = 0;
  while (count == 0) {
    // The slots of the batch handed over before go back to the device in
    // the same system call as this wait: the loop is done with their data.
    if (!SubmitFreeSlots(platform::Submission::kWithNextWait)) return false;
    // The device starts on the first reads here: the loop's first wait
    // fills the queue.
    if (!started_) previousTakenAt_ = slots_[0].submittedAt;
    started_ = true;
    const int taken = platform::TakeCompletedReads(queue_, completed_.data(), plan_.depth,
                                                   CompletionsToWaitFor(plan_.depth));
    if (taken < 0) {
      failure_ = DescribeLastError("TakeCompletedReads() failed");
      return false;
    }
    const std::int64_t takenAt = platform::ReadFineClock();
    inFlight_ -= static_cast<std::uint32_t>(taken);
    for (int i = 0; i < taken; ++i) {
      const platform::CompletedRead& read = completed_[static_cast<std::size_t>(i)];
      Slot& slot = slots_[read.slot];
      const bool voided = slot.state == SlotState::Voided;
      slot.state = SlotState::Free;
      free_.push_back(read.slot);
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
      block.bytesAsked = plan_.blockBytes;
      block.nanoseconds = takenAt - slot.submittedAt;
      block.data = SlotAt(memory_.get(), plan_, read.slot);
      PrefetchZeroCheck(block.data, block.bytesRead);
    }
    batch->chargedNanoseconds = takenAt - previousTakenAt_;
    previousTakenAt_ = takenAt;
  }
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
