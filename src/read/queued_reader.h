// The queued reader: keeps the plan's depth of reads in flight and hands
// the loop those that complete, a batch at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "read/block_placer.h"
#include "read/completed_block.h"
#include "read/read_plan.h"
#include "read/zero_check.h"
#include "volume/drive_info.h"
#include "volume/read_channel.h"
#include "volume/step_failure.h"

// Each read goes into its own slot of the reader's memory, at the placer's
// offsets in the order they are submitted. A batch is what one wait took
// (CompletionsToWaitFor says how many it waits for); the slots it frees go
// back to the device with the next wait, in the same system call. Every
// read of a batch shares the clock reading taken after the wait. A wait
// lasts at most kLongestWaitMilliseconds: a batch may be empty.
class QueuedReader {
 public:
  // Reader `reader` of the plan's, which draws its offsets as BlockPlacer
  // says.
  QueuedReader(const DeviceHandle& device, const ReadPlan& plan, const DriveInfo& drive,
               std::uint32_t reader = 0);
  // Finishes the queue where Finish was not called.
  ~QueuedReader();
  QueuedReader(const QueuedReader&) = delete;
  QueuedReader& operator=(const QueuedReader&) = delete;

  // Allocates the slots and opens the queue; false on a failure (Failure
  // says which). The first TakeBatch fills the queue.
  bool Start();
  bool TakeBatch(ReadBatch* batch);
  // A stop: the reads in flight span it; none of them is handed over.
  void VoidReadsInFlight();
  // Cancels the reads in flight and waits for them up to `waitMilliseconds`;
  // returns how many were still in flight then. Those the device would not
  // give up keep the slots' memory, which is then never freed: the process
  // is about to end.
  std::uint32_t Finish(std::uint32_t waitMilliseconds);
  const StepFailure& Failure() const { return failure_; }
  std::uint32_t ReadsInFlight() const { return inFlight_; }
  // How the system set the queue up; false where it does not say.
  bool DescribeSetup(platform::ReadQueueSetup* setup) const;

  // Bytes the device may have read for this run that the loop has not
  // counted: reads in flight, and voided reads that completed since `mark`.
  std::uint64_t UncountedBytes(std::uint64_t mark) const {
    return std::uint64_t{inFlight_} * plan_.point.blockBytes + (voidedBytes_ - mark);
  }
  // The current mark for UncountedBytes.
  std::uint64_t VoidedBytes() const { return voidedBytes_; }

 private:
  enum class SlotState : unsigned char { Free, InFlight, Voided };
  // One record per slot: where its read is, when it went out, and its state.
  struct Slot {
    std::int64_t offset = 0;
    std::int64_t submittedAt = 0;
    SlotState state = SlotState::Free;
  };

  bool SubmitFreeSlots(platform::Submission when);

  HANDLE device_;
  ReadPlan plan_;
  BlockPlacer placer_;
  BlockBuffer memory_;
  platform::ReadQueue* queue_ = nullptr;
  std::vector<Slot> slots_;
  // Slots waiting to go back to the device (the first `freeCount_`), and
  // the reads that take them.
  std::vector<std::uint32_t> free_;
  std::uint32_t freeCount_ = 0;
  std::vector<platform::QueuedRead> submission_;
  // What the last wait took, and the blocks handed over from it.
  std::vector<platform::CompletedRead> completed_;
  std::vector<CompletedBlock> blocks_;
  ZeroSamples zeroSamples_;
  std::int64_t previousTakenAt_ = 0;
  bool started_ = false;  // the first reads went out
  std::uint32_t inFlight_ = 0;  // submitted and not yet taken
  std::uint64_t voidedBytes_ = 0;
  StepFailure failure_;
};
