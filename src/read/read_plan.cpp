#include "read/read_plan.h"

StepFailure CheckBlockSizeFits(const ReadPlan& plan, const DriveInfo& drive,
                               std::uint32_t logicalSectorBytes) {
  StepFailure failure;
  // One reader at depth 1 with the default block reads as the program
  // always has: a device smaller than the block refuses the first position
  // ("SetFilePointerEx() failed"). Every other run is refused here, by its
  // block, before its readers and queues are set up.
  if (!plan.blockBytesGiven && plan.depth <= 1 && plan.readers <= 1) return failure;
  failure.step = "BlockSize";
  const std::string block = "block size " + std::to_string(plan.blockBytes) + " bytes";
  if (logicalSectorBytes != 0 && plan.blockBytes % logicalSectorBytes != 0) {
    failure.message = block + " is not a multiple of the device's logical sector size (" +
                      std::to_string(logicalSectorBytes) + " bytes)";
    failure.explanation = "the device reads whole sectors of " +
                          std::to_string(logicalSectorBytes) +
                          " bytes without its cache; give -b a multiple of them";
  } else if (plan.blockBytes > drive.DiskSize) {
    failure.message =
        block + " is larger than the device (" + std::to_string(drive.DiskSize) + " bytes)";
    failure.explanation = "not one block fits on the device; give -b a size of at most " +
                          std::to_string(drive.DiskSize) + " bytes";
  }
  return failure;
}

StepFailure CheckRegionFits(const ReadPlan& plan, const DriveInfo& drive) {
  StepFailure failure;
  if (!plan.regionGiven) return failure;
  failure.step = "Region";
  const std::int64_t start = plan.regionStart;
  const std::int64_t bytes = RegionBytesOf(plan, drive);
  const std::string unit = std::to_string(drive.SectorSize);
  const std::string device = std::to_string(drive.DiskSize);
  const bool startAligned = drive.SectorSize == 0 || start % drive.SectorSize == 0;
  if (!startAligned || (drive.SectorSize != 0 && bytes % drive.SectorSize != 0)) {
    failure.message = std::string(startAligned ? "region size " : "region offset ") +
                      std::to_string(startAligned ? bytes : start) +
                      " bytes is not a multiple of the device's sector size (" + unit + " bytes)";
    failure.explanation = "the offsets read are multiples of " + unit +
                          " bytes; give --offset and --size multiples of them";
  } else if (start >= drive.DiskSize || bytes > drive.DiskSize - start) {
    failure.message = "region from " + std::to_string(start) + " to " +
                      std::to_string(start + bytes) + " bytes is outside the device (" +
                      device + " bytes)";
    failure.explanation = "the device ends at " + device + " bytes";
  } else if (bytes < static_cast<std::int64_t>(plan.blockBytes)) {
    failure.message = "region of " + std::to_string(bytes) + " bytes is smaller than one block (" +
                      std::to_string(plan.blockBytes) + " bytes)";
    failure.explanation = "not one block fits in the region; give it at least " +
                          std::to_string(plan.blockBytes) + " bytes";
  }
  return failure;
}
