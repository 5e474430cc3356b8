// The queued reader: keeps the plan's depth of reads in flight and hands
// the loop those that complete, a batch at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/system.h"
#include "read/block_placer.h"
#include "read/pacer.h"
#include "read/read_batch.h"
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
//
// Paced (the plan's pacing), a read goes out at its due time where a slot
// is free, else as soon as one frees: every wait ends at the next due time
// or with the first read that ends, and the reads due by then go out with
// the next wait.
class QueuedReader {
 public:
  // Reader `reader` of the plan's, which draws its offsets as BlockPlacer
  // says.
  QueuedReader(platform::System& system, const DeviceHandle& device, const ReadPlan& plan,
               const DriveInfo& drive, std::uint32_t reader = 0);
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
  bool SubmitFreeSlots(platform::Submission when);
  bool SubmitDueReads(std::int64_t now);
  bool TakePacedBatch(ReadBatch* batch);
  // Hands over the `taken` reads the last wait took, at `takenAt`.
  bool HandOver(int taken, std::int64_t takenAt, ReadBatch* batch);

  platform::System& system_;
  platform::Volume* device_;
  ReadPlan plan_;
  BlockPlacer placer_;
  Pacer pacer_;
  BlockBuffer memory_;
  platform::ReadQueue* queue_ = nullptr;
  // One record per slot, from its submission to the loop's count of it.
  std::vector<platform::Read> slots_;
  // Reads waiting to go back to the device (the first `freeCount_`), and
  // the batch that takes them.
  std::vector<platform::Read*> free_;
  std::uint32_t freeCount_ = 0;
  std::vector<platform::Read*> submission_;
  // What the last wait took, and the reads handed over from it.
  std::vector<platform::Read*> completed_;
  std::vector<platform::Read*> handed_;
  ZeroSamples zeroSamples_;
  std::int64_t previousTakenAt_ = 0;
  bool started_ = false;  // the first reads went out
  std::uint32_t inFlight_ = 0;  // submitted and not yet taken
  std::uint64_t voidedBytes_ = 0;
  StepFailure failure_;
};
