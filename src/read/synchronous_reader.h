// The synchronous reader: one block at a time, a positioned read into its
// one slot at the placer's next offset, timed by the fine clock around it.
#pragma once

#include <cstdint>

#include "platform/system.h"
#include "read/block_placer.h"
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
    read_.offset = placer_.NextBlockOffset();
    const std::int64_t start = system_.NowNanoseconds();
    const platform::ReadStep failed = ReadBlockAt(system_, device_, &read_);
    if (failed != platform::ReadStep::kNone) {
      failure_ = DescribeFailure(failed == platform::ReadStep::kPositioning
                                     ? "SetFilePointerEx() failed"
                                     : "ReadFile() failed",
                                 read_.error);
      return false;
    }
    read_.nanoseconds = system_.NowNanoseconds() - start;
    read_.zeroFilled = LooksZeroFilled(read_.data, read_.bytesRead, zeroSamples_);
    batch->reads = &handed_;
    batch->count = 1;
    batch->chargedNanoseconds = read_.nanoseconds;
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
  platform::System& system_;
  const DeviceHandle& device_;
  BlockBuffer buffer_;
  BlockPlacer placer_;
  ZeroSamples zeroSamples_;
  platform::Read read_;
  platform::Read* handed_ = &read_;
  StepFailure failure_;
};
