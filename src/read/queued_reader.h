// The queued reader: keeps a number of reads in flight at once and hands
// them to the measuring loop as they complete.
#pragma once

#include <cstdint>
#include <vector>

#include "read/block_placer.h"
#include "read/synchronous_reader.h"
#include "platform/platform.h"
#include "volume/drive_info.h"
#include "volume/read_channel.h"
#include "volume/step_failure.h"

// `depth` reads in flight, each into its own slot of the buffer (depth ×
// blockBytes), at the placer's offsets in the order they are submitted.
// Freed slots are submitted again a quarter of the queue at a time, or
// with the next wait for completions (in the same system call), and
// completions are taken as many as are there at once, so that a batch
// costs one or two system calls whatever its size. A read's
// latency runs from the fine-clock reading before its submission to the
// one after the wait that took it (at depths of 8 and more that wait is for
// a quarter of the reads in flight).
class QueuedReader {
 public:
  QueuedReader(const DeviceHandle& device, const BlockBuffer& buffer, const DriveInfo& drive,
               DWORD blockBytes, std::uint32_t depth);
  // Cancels the reads still in flight and waits for them: none is counted,
  // and the buffer may be freed after.
  ~QueuedReader();
  QueuedReader(const QueuedReader&) = delete;
  QueuedReader& operator=(const QueuedReader&) = delete;

  // Opens the queue and fills it; false on a failure (Failure says which).
  bool Start();
  bool ReadNext(CompletedBlock* block);
  // A stop: the reads in flight, and those taken but not handed over, span
  // it; none of them is handed over.
  void VoidReadsInFlight();
  StepFailure Failure() const { return failure_; }

  // Bytes the device may have read for this run that the loop has not
  // counted: reads in flight, and voided reads that completed since `mark`.
  std::uint64_t UncountedBytes(std::uint64_t mark) const {
    return static_cast<std::uint64_t>(inFlight_) * blockBytes_ + (voidedBytes_ - mark);
  }
  // The current mark for UncountedBytes.
  std::uint64_t VoidedBytes() const { return voidedBytes_; }

 private:
  bool SubmitFreedSlots(platform::Submission when);
  bool TakeCompletions();
  // Asks for the words the zero check will look at in a taken block.
  void PrefetchCompleted(std::size_t index) const;

  HANDLE device_;
  unsigned char* buffer_;
  BlockPlacer placer_;
  DWORD blockBytes_;
  std::uint32_t depth_;
  platform::ReadQueue* queue_ = nullptr;
  // Per slot: where its read is, when it was submitted, whether a stop
  // voided it.
  std::vector<std::int64_t> offsets_;
  std::vector<std::int64_t> submittedAt_;
  std::vector<unsigned char> voided_;
  // Slots free for the next submission, and the reads of that submission.
  std::vector<std::uint32_t> freed_;
  std::vector<platform::QueuedRead> submission_;
  // Completions taken by the last wait, handed over one by one.
  std::vector<platform::CompletedRead> completed_;
  std::size_t submitBatch_;  // freed slots that are submitted without waiting for the batch
  std::size_t taken_ = 0;
  std::size_t handedOver_ = 0;
  std::int64_t takenAt_ = 0;
  bool started_ = false;  // the first reads were submitted
  std::int64_t previousTakenAt_ = 0;
  std::int64_t charged_ = 0;  // each read's share of the time since the last take
  std::uint32_t inFlight_ = 0;  // submitted and not yet handed over
  std::uint64_t voidedBytes_ = 0;
  StepFailure failure_;
};
