// What a reader hands the measuring loop: the reads it took at one instant.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

// One read: where it was, what came back, how long it took, and its bytes.
struct CompletedBlock {
  std::int64_t offset;
  DWORD bytesRead;
  DWORD bytesAsked;
  // From the clock reading before its submission to the one after the wait
  // that took it: the reads of a batch share that second reading.
  std::int64_t nanoseconds;
  const unsigned char* data;
  // Whether its bytes looked all zeros to the zero check.
  bool zeroFilled;
};

// The reads taken together, and the device's time they are charged with:
// since the batch before was taken (or since the first reads went out). A
// read one at a time is a batch of one, charged its own latency.
struct ReadBatch {
  const CompletedBlock* blocks = nullptr;
  std::uint32_t count = 0;
  std::int64_t chargedNanoseconds = 0;
};
