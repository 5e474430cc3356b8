// The synchronous reader: one block at a time, a positioned read into its
// one slot at the placer's next offset, timed by the fine clock around it.
// Paced, each read waits for its due time; one due while the read before
// it took its time goes out late, as soon as that read is back.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/system.h"
#include "read/block_placer.h"
#include "read/pacer.h"
#include "read/read_batch.h"
#include "read/read_plan.h"
#include "read/zero_check.h"
#include "volume/drive_info.h"
#include "volume/read_channel.h"
#include "volume/step_failure.h"

class SynchronousReader {
 public:
  // Reader `reader` of the plan's, which draws its offsets as BlockPlacer
  // says.
  SynchronousReader(platform::System& system, const DeviceHandle& device, const ReadPlan& plan,
                    const DriveInfo& drive, std::uint32_t reader = 0)
      : system_(system),
        device_(device),
        placer_(drive, plan.point.blockBytes, plan.point.region.start, plan.point.region.bytes,
                reader),
        pacer_(plan.point.pacing, plan.point.readers, reader),
        zeroSamples_(ZeroSamplesOf(plan.point.blockBytes)) {
    read_.bytesAsked = plan.point.blockBytes;
  }

  // Allocates the slot; false on a failure (Failure says which).
  bool Start() {
    buffer_ = AllocateBlockBuffer(system_, read_.bytesAsked);
    if (!buffer_) failure_ = DescribeFailure("_aligned_malloc() failed");
    read_.data = buffer_.get();
    return static_cast<bool>(buffer_);
  }

  bool TakeBatch(ReadBatch* batch) {
    std::int64_t start = 0;
    if (pacer_.Paced()) {
      if (!TakeTurn(batch, &start)) return true;
    } else {
      start = system_.NowNanoseconds();
    }
    read_.offset = placer_.NextBlockOffset();
    const platform::ReadStep failed = ReadBlockAt(system_, device_, &read_);
    if (failed != platform::ReadStep::kNone) {
      failure_ = DescribeFailure(failed == platform::ReadStep::kPositioning
                                     ? "SetFilePointerEx() failed"
                                     : "ReadFile() failed",
                                 read_.error);
      return false;
    }
    const std::int64_t end = system_.NowNanoseconds();
    read_.nanoseconds = end - start;
    read_.zeroFilled = LooksZeroFilled(read_.data, read_.bytesRead, zeroSamples_);
    batch->reads = &handed_;
    batch->count = 1;
    batch->chargedNanoseconds = read_.nanoseconds;
    if (pacer_.Paced()) batch->backlog = pacer_.BacklogAt(end);
    return true;
  }

  // Nothing is in flight between reads; no read was due in the stop.
  void VoidReadsInFlight() {
    if (pacer_.Paced() && started_) pacer_.Resume(system_.NowNanoseconds());
  }
  std::uint64_t UncountedBytes(std::uint64_t) const { return 0; }
  std::uint64_t VoidedBytes() const { return 0; }
  std::uint32_t ReadsInFlight() const { return 0; }
  std::uint32_t Finish(std::uint32_t) { return 0; }
  // No queue.
  bool DescribeSetup(platform::ReadQueueSetup*) const { return false; }

  const StepFailure& Failure() const { return failure_; }

 private:
  // A paced read's turn: waits for its due time (a while at most, so that
  // the loop sees keys) and sets `*start`, the clock it goes out at; false
  // where it is not due yet, an empty batch.
  bool TakeTurn(ReadBatch* batch, std::int64_t* start) {
    batch->paced = true;
    std::int64_t now = system_.NowNanoseconds();
    if (!started_) {
      pacer_.Start(now);
      started_ = true;
    }
    const std::int64_t due = pacer_.NextDue();
    if (due > now) {
      system_.WaitUntilNanoseconds(
          std::min(due, now + std::int64_t{kLongestWaitMilliseconds} * 1000000));
      now = system_.NowNanoseconds();
      if (now < due) {
        batch->reads = &handed_;
        batch->count = 0;
        batch->chargedNanoseconds = 0;
        batch->backlog = 0;
        return false;
      }
    }
    read_.dueAt = pacer_.TakeDue();
    read_.submittedAt = now;
    *start = now;
    return true;
  }

  platform::System& system_;
  const DeviceHandle& device_;
  BlockBuffer buffer_;
  BlockPlacer placer_;
  Pacer pacer_;
  bool started_ = false;  // the first paced read's turn came
  ZeroSamples zeroSamples_;
  platform::Read read_;
  platform::Read* handed_ = &read_;
  StepFailure failure_;
};
