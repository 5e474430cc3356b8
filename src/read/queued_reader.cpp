#include "read/queued_reader.h"

#include "read/zero_check.h"

QueuedReader::QueuedReader(const DeviceHandle& device, const BlockBuffer& buffer,
                           const DriveInfo& drive, DWORD blockBytes, std::uint32_t depth)
    : device_(device.get()),
      buffer_(buffer.get()),
      placer_(drive, blockBytes),
      blockBytes_(blockBytes),
      depth_(depth),
      offsets_(depth),
      submittedAt_(depth),
      voided_(depth),
      completed_(depth),
      submitBatch_(depth >= 4 ? depth / 4 : 1) {
  freed_.reserve(depth);
  submission_.reserve(depth);
  for (std::uint32_t slot = depth; slot > 0; --slot) freed_.push_back(slot - 1);
}

QueuedReader::~QueuedReader() { platform::CloseReadQueue(queue_); }

bool QueuedReader::Start() {
  if (!platform::OpenReadQueue(device_, depth_, buffer_, blockBytes_, &queue_)) {
    queue_ = nullptr;
    failure_ = DescribeLastError("OpenReadQueue() failed");
    return false;
  }
  return SubmitFreedSlots(platform::Submission::kNow);
}

bool QueuedReader::SubmitFreedSlots(platform::Submission when) {
  if (freed_.empty()) return true;
  submission_.clear();
  // In submission order, one draw per read, so that a run is repeatable.
  for (auto slot = freed_.rbegin(); slot != freed_.rend(); ++slot) {
    const std::int64_t offset = placer_.NextBlockOffset();
    offsets_[*slot] = offset;
    voided_[*slot] = 0;
    submission_.push_back(platform::QueuedRead{offset, *slot});
  }
  const std::int64_t now = platform::ReadFineClock();
  for (const platform::QueuedRead& read : submission_) submittedAt_[read.slot] = now;
  // The device starts on the first reads here.
  if (!started_) previousTakenAt_ = now;
  started_ = true;
  if (!platform::SubmitReads(queue_, submission_.data(),
                             static_cast<std::uint32_t>(submission_.size()), when)) {
    failure_ = DescribeLastError("SubmitReads() failed");
    return false;
  }
  inFlight_ += static_cast<std::uint32_t>(submission_.size());
  freed_.clear();
  return true;
}

bool QueuedReader::TakeCompletions() {
  // The freed slots go to the device in the same system call as the wait.
  if (!SubmitFreedSlots(platform::Submission::kWithNextWait)) return false;
  // Deep queues wait for a quarter of their reads at once: fewer, larger
  // batches cost less per read, and the device still has three quarters in
  // flight meanwhile. Shallower ones take each completion as it comes, so
  // that the time charged to a read in its part is its own.
  const std::uint32_t minimum = depth_ >= 16 ? depth_ / 4 : 1;
  const int taken = platform::TakeCompletedReads(queue_, completed_.data(), depth_, minimum);
  if (taken < 0) {
    failure_ = DescribeLastError("TakeCompletedReads() failed");
    return false;
  }
  taken_ = static_cast<std::size_t>(taken);
  for (std::size_t i = 0; i < 2 && i < taken_; ++i) PrefetchCompleted(i);
  takenAt_ = platform::ReadFineClock();
  // Reads in flight overlap, so a read's latency is mostly its wait behind
  // the others, whichever part of the device they read. What the device
  // spent on it is better told by the time since the last completions:
  // shared evenly by those taken together.
  charged_ = taken > 0 ? (takenAt_ - previousTakenAt_) / taken : 0;
  previousTakenAt_ = takenAt_;
  handedOver_ = 0;
  return true;
}

void QueuedReader::PrefetchCompleted(std::size_t index) const {
  const platform::CompletedRead& read = completed_[index];
  PrefetchZeroCheck(buffer_ + static_cast<std::size_t>(read.slot) * blockBytes_, read.bytesRead);
}

bool QueuedReader::ReadNext(CompletedBlock* block) {
  // The blocks handed over before are done with: once a quarter of the
  // queue is free, it goes back to the device without waiting for the rest
  // of the batch, so that the queue stays near full. With no completion
  // left to hand over, the wait below takes them along instead.
  if (freed_.size() >= submitBatch_ && handedOver_ < taken_ &&
      !SubmitFreedSlots(platform::Submission::kNow)) {
    return false;
  }
  for (;;) {
    while (handedOver_ == taken_) {
      if (!TakeCompletions()) return false;
    }
    const platform::CompletedRead& read = completed_[handedOver_++];
    --inFlight_;
    // Its data is read by the loop before the next call; the slot is
    // submitted again with the next batch.
    freed_.push_back(read.slot);
    if (voided_[read.slot] != 0) {
      voidedBytes_ += read.bytesRead;
      continue;
    }
    if (read.error != 0) {
      failure_ = DescribeFailure("ReadFile() failed", read.error);
      return false;
    }
    block->offset = offsets_[read.slot];
    block->bytesRead = read.bytesRead;
    block->bytesAsked = blockBytes_;
    block->nanoseconds = takenAt_ - submittedAt_[read.slot];
    block->chargedNanoseconds = charged_;
    block->data = buffer_ + static_cast<std::size_t>(read.slot) * blockBytes_;
    // The block after next: the next one's were asked for a block ago.
    if (handedOver_ + 1 < taken_) PrefetchCompleted(handedOver_ + 1);
    return true;
  }
}

void QueuedReader::VoidReadsInFlight() {
  for (std::size_t i = handedOver_; i < taken_; ++i) voided_[completed_[i].slot] = 1;
  for (std::uint32_t slot = 0; slot < depth_; ++slot) {
    // Every slot not waiting for resubmission is in flight or taken.
    bool free = false;
    for (std::uint32_t freedSlot : freed_) free = free || freedSlot == slot;
    if (!free) voided_[slot] = 1;
  }
}
