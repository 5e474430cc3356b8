/*
 * Fits a point to one drive and says whether it can be read there. PlanReads comes first, because
 * CheckRegionFits needs the region's length as settled there, not the zero the options may leave.
 * Both checks only compare numbers, and the first mismatch found is the one described.
 */
#include "read/read_plan.h"

ReadPlan PlanReads(const Point& point, bool blockBytesGiven, const DriveInfo& drive) {
  ReadPlan plan;
  // A copy, so settling the region's length leaves the caller's point as it was.
  plan.point = point;
  plan.blockBytesGiven = blockBytesGiven;
  // From 4096 on a device of 1048576 bytes, the length becomes 1044480.
  Region& region = plan.point.region;
  // Not given, or given without --size: to the end of the device.
  if (region.bytes <= 0) region.bytes = drive.DiskSize - region.start;
  return plan;
}

StepFailure CheckBlockSizeFits(const ReadPlan& plan, const DriveInfo& drive,
                               std::uint32_t logicalSectorBytes) {
  StepFailure failure;
  // One reader at depth 1 with the default block reads as the program
  // always has: a device smaller than the block refuses the first position
  // ("SetFilePointerEx() failed"). Every other run is refused here, by its
  // block, before its readers and queues are set up.
  const Point& point = plan.point;
  if (!plan.blockBytesGiven && point.depth <= 1 && point.readers <= 1) return failure;
  // Set before the tests, so a plan that passes carries it too; the message and explanation are
  // written only on a refusal.
  failure.step = "BlockSize";
  const std::string block = "block size " + std::to_string(point.blockBytes) + " bytes";
  // A sector size of 0 skips this test, which would divide by it, and leaves the size test. A
  // 1536-byte block passes with 512-byte sectors, not with 4096.
  if (logicalSectorBytes != 0 && point.blockBytes % logicalSectorBytes != 0) {
    failure.message = block + " is not a multiple of the device's logical sector size (" +
                      std::to_string(logicalSectorBytes) + " bytes)";
    failure.explanation = "the device reads whole sectors of " +
                          std::to_string(logicalSectorBytes) +
                          " bytes without its cache; give -b a multiple of them";
  } else if (point.blockBytes > drive.DiskSize) {
    failure.message =
        block + " is larger than the device (" + std::to_string(drive.DiskSize) + " bytes)";
    failure.explanation = "not one block fits on the device; give -b a size of at most " +
                          std::to_string(drive.DiskSize) + " bytes";
  }
  return failure;
}

StepFailure CheckRegionFits(const ReadPlan& plan, const DriveInfo& drive) {
  StepFailure failure;
  const Region& region = plan.point.region;
  if (!region.given) return failure;
  failure.step = "Region";
  const std::int64_t start = region.start;
  const std::int64_t bytes = region.bytes;
  const std::uint32_t blockBytes = plan.point.blockBytes;
  const std::string unit = std::to_string(drive.SectorSize);
  const std::string device = std::to_string(drive.DiskSize);
  const bool startAligned = drive.SectorSize == 0 || start % drive.SectorSize == 0;
  if (!startAligned || (drive.SectorSize != 0 && bytes % drive.SectorSize != 0)) {
    // When both are misaligned, the offset is the one named.
    failure.message = std::string(startAligned ? "region size " : "region offset ") +
                      std::to_string(startAligned ? bytes : start) +
                      " bytes is not a multiple of the device's sector size (" + unit + " bytes)";
    failure.explanation = "the offsets read are multiples of " + unit +
                          " bytes; give --offset and --size multiples of them";
  } else if (start >= drive.DiskSize || bytes > drive.DiskSize - start) {
    // The length is compared with what is left after the start: 4096 bytes from 1046528 on a
    // 1048576-byte device are refused, since 2048 remain.
    failure.message = "region from " + std::to_string(start) + " to " +
                      std::to_string(start + bytes) + " bytes is outside the device (" +
                      device + " bytes)";
    failure.explanation = "the device ends at " + device + " bytes";
  } else if (bytes < static_cast<std::int64_t>(blockBytes)) {
    // Refused because BlockPlacer would give offsets before the start of such a region.
    failure.message = "region of " + std::to_string(bytes) + " bytes is smaller than one block (" +
                      std::to_string(blockBytes) + " bytes)";
    failure.explanation = "not one block fits in the region; give it at least " +
                          std::to_string(blockBytes) + " bytes";
  }
  return failure;
}
