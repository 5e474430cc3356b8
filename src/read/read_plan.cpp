#include "read/read_plan.h"

StepFailure CheckBlockSizeFits(const ReadPlan& plan, const DriveInfo& drive,
                               std::uint32_t logicalSectorBytes) {
  StepFailure failure;
  if (!plan.blockBytesGiven) return failure;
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
