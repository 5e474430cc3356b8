#include "app/run.h"

#include <cstring>
#include <string>

#include "app/options.h"
#include "report/report.h"
#include "report/writing.h"
#include "measure/throughput_loop.h"
#include "platform/platform.h"
#include "volume/drive_info.h"
#include "volume/probe.h"
#include "volume/read_channel.h"
#include "volume/target.h"

namespace {

// Where the device cannot take the block size asked for: the failure, else
// one with an empty message. The default size is never refused here: a
// device smaller than it fails at the positioning, as it always has.
StepFailure CheckBlockSize(const RunOptions& options, const DriveInfo& drive,
                           std::uint32_t logicalSectorBytes) {
  StepFailure failure;
  if (!options.blockBytesGiven) return failure;
  failure.step = "BlockSize";
  const std::string block = "block size " + std::to_string(options.blockBytes) + " bytes";
  if (logicalSectorBytes != 0 && options.blockBytes % logicalSectorBytes != 0) {
    failure.message = block + " is not a multiple of the device's logical sector size (" +
                      std::to_string(logicalSectorBytes) + " bytes)";
  } else if (options.blockBytes > drive.DiskSize) {
    failure.message =
        block + " is larger than the device (" + std::to_string(drive.DiskSize) + " bytes)";
  }
  return failure;
}

// The measurement itself, once the command line is understood.
int MeasureVolume(const RunOptions& options) {
  const OutputFormat format = options.json      ? OutputFormat::Json
                              : options.verbose ? OutputFormat::Verbose
                                                : OutputFormat::Text;
  ResolvedTarget target;
  StepFailure failure;
  if (!ResolveTarget(options.hasPath ? options.path.c_str() : nullptr, &target, &failure)) {
    ReportFailure(format, failure);
    return -1;
  }
  const std::string& devicePath = target.devicePath;

  DISK_GEOMETRY_EX geometry;
  if (!GetDriveGeometryEx(devicePath, &geometry)) {
    ReportFailure(format,
                  OnTargetDevice(DescribeLastError("GetDriveGeometryEx() failed"), target));
    return -1;
  }
  DriveInfo drive{geometry.DiskSize.QuadPart, geometry.Geometry.BytesPerSector};

  STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR alignment;
  std::memset(&alignment, 0, sizeof alignment);
  if (!DetectSectorSize(devicePath, &alignment)) {
    if (!ReportNote(format, DescribeLastError("DetectSectorSize() error"))) return -1;
  } else if (alignment.BytesPerPhysicalSector != 0) {
    drive.SectorSize = alignment.BytesPerPhysicalSector;
  }

  const auto blockBytes = static_cast<std::uint32_t>(options.blockBytes);
  const auto queueDepth = static_cast<std::uint32_t>(options.queueDepth);
  // Declared in this order so that the buffer is released before the handle
  // on every return.
  const DeviceHandle device = OpenDeviceForRead(devicePath, queueDepth > 1);
  if (!device) {
    ReportFailure(format, OnTargetDevice(DescribeLastError("CreateFile() failed"), target));
    return -1;
  }
  BoundDiskSizeByVolumeLength(device, &drive);
  const StepFailure refused = CheckBlockSize(options, drive, geometry.Geometry.BytesPerSector);
  if (!refused.message.empty()) {
    ReportFailure(format, OnTargetDevice(refused, target));
    return -1;
  }
  const BlockBuffer buffer = AllocateBlockBuffer(std::size_t{blockBytes} * queueDepth);
  if (!buffer) {
    ReportFailure(format, OnTargetDevice(DescribeFailure("_aligned_malloc() failed"), target));
    return -1;
  }
  // Asked of the reading handle: the device is never opened a fourth time.
  platform::VolumeDescription volume;
  const bool volumeKnown = platform::DescribeVolume(device.get(), &volume) != FALSE;
  RunStart start;
  start.version = RANDREAD_VERSION;
  // The node as opened, or the path it was opened by where the system
  // does not say.
  start.device = volumeKnown && !volume.path.empty() ? volume.path : devicePath;
  start.sizeBytes = drive.DiskSize;
  start.sectorBytes = drive.SectorSize;
  start.blockBytes = blockBytes;
  start.queueDepth = queueDepth;
  start.volume = volumeKnown ? &volume : nullptr;
  start.time = platform::ReadLocalTime();
  start.host = platform::ReadMachineName();
  if (!ReportStart(format, start)) return -1;
  LoopSettings settings;
  settings.format = format;
  settings.timeLimitSeconds = options.timeLimitSeconds;
  settings.volume = start.volume;
  settings.blockBytes = blockBytes;
  settings.queueDepth = queueDepth;
  settings.device = start.device;
  RunStatistics statistics;
  return RunThroughputLoop(device, buffer, drive, settings, &statistics) ? 0 : -1;
}

}  // namespace

int RunBenchmark(int argc, char** argv) {
  RunOptions options;
  const std::string usageError = ParseOptions(argc, argv, &options);
  if (!usageError.empty()) {
    platform::WriteErrorLine(usageError);
    return 2;
  }
  if (options.help) return CheckWrite(platform::printf("%s", DescribeUsage())) ? 0 : -1;
  if (options.version) {
    return CheckWrite(platform::printf("randread %s\n", RANDREAD_VERSION)) ? 0 : -1;
  }
  return MeasureVolume(options);
}
