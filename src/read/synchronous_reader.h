// Readers: where the measuring loop gets its completed reads from.
#pragma once

#include <cstdint>

#include "read/block_placer.h"
#include "platform/platform.h"
#include "volume/drive_info.h"
#include "volume/read_channel.h"
#include "volume/step_failure.h"

// One read as a reader hands it over: where it was, what came back, how long
// it took, and its bytes.
struct CompletedBlock {
  std::int64_t offset;
  DWORD bytesRead;
  DWORD bytesAsked;
  std::int64_t nanoseconds;
  // The device's time this read is charged with, for the speed by part of
  // the device: its latency when reads go one at a time; with a queue, its
  // share of the time since the completions taken before it.
  std::int64_t chargedNanoseconds;
  const unsigned char* data;
};

// One block at a time: a positioned, synchronous read into the one buffer,
// at the placer's next offset, timed by the fine clock around it.
class SynchronousReader {
 public:
  SynchronousReader(const DeviceHandle& device, const BlockBuffer& buffer, const DriveInfo& drive,
                    DWORD blockBytes)
      : device_(device), buffer_(buffer), placer_(drive, blockBytes), blockBytes_(blockBytes) {}

  bool ReadNext(CompletedBlock* block) {
    block->offset = placer_.NextBlockOffset();
    block->bytesRead = 0;
    block->bytesAsked = blockBytes_;
    block->data = buffer_.get();
    const std::int64_t start = platform::ReadFineClock();
    failure_ = ReadBlockAt(device_, buffer_, block->offset, blockBytes_, &block->bytesRead);
    if (failure_ != ReadFailure::None) return false;
    block->nanoseconds = platform::ReadFineClock() - start;
    block->chargedNanoseconds = block->nanoseconds;
    return true;
  }

  // Nothing is in flight between reads.
  void VoidReadsInFlight() {}
  std::uint64_t UncountedBytes(std::uint64_t) const { return 0; }
  std::uint64_t VoidedBytes() const { return 0; }

  StepFailure Failure() const {
    return DescribeLastError(failure_ == ReadFailure::Positioning ? "SetFilePointerEx() failed"
                                                                  : "ReadFile() failed");
  }

 private:
  const DeviceHandle& device_;
  const BlockBuffer& buffer_;
  BlockPlacer placer_;
  DWORD blockBytes_;
  ReadFailure failure_ = ReadFailure::None;
};
