// The synchronous reader: one block at a time, a positioned read into its
// one slot at the placer's next offset, timed by the fine clock around it.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "read/block_placer.h"
#include "read/completed_block.h"
#include "read/read_plan.h"
#include "read/zero_check.h"
#include "volume/drive_info.h"
#include "volume/read_channel.h"
#include "volume/step_failure.h"

class SynchronousReader {
 public:
  // Reader `reader` of the plan's, which draws its offsets as BlockPlacer
  // says.
  SynchronousReader(const DeviceHandle& device, const ReadPlan& plan, const DriveInfo& drive,
                    std::uint32_t reader = 0)
      : device_(device),
        placer_(drive, plan.point.blockBytes, plan.point.region.start, plan.point.region.bytes,
                reader),
        blockBytes_(plan.point.blockBytes),
        zeroSamples_(ZeroSamplesOf(plan.point.blockBytes)) {}

  // Allocates the slot; false on a failure (Failure says which).
  bool Start() {
    buffer_ = AllocateBlockBuffer(blockBytes_);
    if (!buffer_) failure_ = DescribeFailure("_aligned_malloc() failed");
    return static_cast<bool>(buffer_);
  }

  bool TakeBatch(ReadBatch* batch) {
    block_.offset = placer_.NextBlockOffset();
    block_.bytesRead = 0;
    block_.bytesAsked = blockBytes_;
    block_.data = buffer_.get();
    const std::int64_t start = platform::ReadFineClock();
    const ReadFailure failed =
        ReadBlockAt(device_, buffer_, block_.offset, blockBytes_, &block_.bytesRead);
    if (failed != ReadFailure::None) {
      failure_ = DescribeLastError(failed == ReadFailure::Positioning ? "SetFilePointerEx() failed"
                                                                       : "ReadFile() failed");
      return false;
    }
    block_.nanoseconds = platform::ReadFineClock() - start;
    block_.zeroFilled = LooksZeroFilled(block_.data, block_.bytesRead, zeroSamples_);
    batch->blocks = &block_;
    batch->count = 1;
    batch->chargedNanoseconds = block_.nanoseconds;
    return true;
  }

  // Nothing is in flight between reads.
  void VoidReadsInFlight() {}
  std::uint64_t UncountedBytes(std::uint64_t) const { return 0; }
  std::uint64_t VoidedBytes() const { return 0; }
  std::uint32_t ReadsInFlight() const { return 0; }
  std::uint32_t Finish(std::uint32_t) { return 0; }
  // No queue.
  bool DescribeSetup(platform::ReadQueueSetup*) const { return false; }

  const StepFailure& Failure() const { return failure_; }

 private:
  const DeviceHandle& device_;
  BlockBuffer buffer_;
  BlockPlacer placer_;
  DWORD blockBytes_;
  ZeroSamples zeroSamples_;
  CompletedBlock block_{};
  StepFailure failure_;
};
