// The read plan: the point laid on the device, decided once from the
// options and the probe, and the rules derived from it; the readers
// allocate and lay out their slots from it, and nothing downstream derives
// it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "read/point.h"
#include "volume/drive_info.h"
#include "volume/step_failure.h"

struct ReadPlan {
  // The point read, its region laid on the device: `region.bytes` is the
  // length read (the whole device's where no region was asked for).
  Point point;
  // Whether the size was asked for: the default is never refused by the
  // device check below.
  bool blockBytesGiven = false;
};

// The plan for `point` on `drive` as the reading handle sizes it.
ReadPlan PlanReads(const Point& point, bool blockBytesGiven, const DriveInfo& drive);

// More than one read in flight goes through a queue; one at a time is a
// plain positioned read.
inline bool IsQueued(const Point& point) { return point.depth > 1; }

// The readers' memory: a slot of one block for each read in flight.
inline std::size_t SlotBytesOf(const ReadPlan& plan) {
  return std::size_t{plan.point.blockBytes} * plan.point.depth;
}

inline unsigned char* SlotAt(unsigned char* slots, const ReadPlan& plan, std::uint32_t slot) {
  return slots + std::size_t{slot} * plan.point.blockBytes;
}

// How many completions a queue of `depth` waits for at once: a quarter of
// the queue (at least one), so that a batch costs one system call however
// many reads it holds, while three quarters of the queue stay with the
// device.
inline std::uint32_t CompletionsToWaitFor(std::uint32_t depth) {
  return depth >= 8 ? depth / 4 : 1;
}

// The longest a queued reader waits for its batch before it hands back
// what it has, none maybe: so that a stop, a failed write or an interval's
// end reaches it within that however slow the device, and the wait's end
// is looked at no more than a few dozen times a second.
inline constexpr std::uint32_t kLongestWaitMilliseconds = 20;

// How long the end of a run waits for reads still in flight, cancelled,
// before it leaves them to the device.
inline constexpr std::uint32_t kEndWaitMilliseconds = 1000;

// Where this device cannot take the plan's block size: the failure (step
// "BlockSize"), else one with an empty message.
StepFailure CheckBlockSizeFits(const ReadPlan& plan, const DriveInfo& drive,
                               std::uint32_t logicalSectorBytes);

// Where the region asked for does not lie on the device, is not aligned as
// its offsets are, or holds no whole block: the failure (step "Region"),
// else one with an empty message.
StepFailure CheckRegionFits(const ReadPlan& plan, const DriveInfo& drive);
