// What a reader hands the measuring loop: the reads it took at one instant.
#pragma once

#include <cstdint>

#include "platform/system.h"

// The reads taken together, each its own record, and the device's time
// they are charged with: since the batch before was taken (or since the
// first reads went out). A read one at a time is a batch of one, charged
// its own latency.
struct ReadBatch {
  platform::Read* const* reads = nullptr;
  std::uint32_t count = 0;
  std::int64_t chargedNanoseconds = 0;
  // A paced reader's: its reads carry their due times, and `backlog`
  // reads were due and not sent when the batch was taken.
  bool paced = false;
  std::uint64_t backlog = 0;
};
