#include "app/run.h"

#include <cstring>
#include <string>

#include "app/options.h"
#include "report/report.h"
#include "report/writing.h"
#include "measure/throughput_loop.h"
#include "read/queued_reader.h"
#include "read/read_plan.h"
#include "read/synchronous_reader.h"
#include "platform/platform.h"
#include "volume/drive_info.h"
#include "volume/probe.h"
#include "volume/read_channel.h"
#include "volume/target.h"

namespace {

// Starts the reader, says what is measured and measures it.
template <typename Reader>
bool MeasureVolumeWith(Reader* reader, const DeviceHandle& device, const DriveInfo& drive,
                       const ReadPlan& plan, const RunOptions& options, OutputFormat format,
                       const ResolvedTarget& target) {
  if (!reader->Start()) {
    ReportFailure(format, OnTargetDevice(reader->Failure(), target));
    return false;
  }
  // Asked of the reading handle: the device is never opened a fourth time.
  platform::VolumeDescription volume;
  const bool volumeKnown = platform::DescribeVolume(device.get(), &volume) != FALSE;
  RunStart start;
  start.version = RANDREAD_VERSION;
  // The node as opened, or the path it was opened by where the system
  // does not say.
  start.device = volumeKnown && !volume.path.empty() ? volume.path : target.devicePath;
  start.sizeBytes = drive.DiskSize;
  start.sectorBytes = drive.SectorSize;
  start.blockBytes = plan.blockBytes;
  start.queueDepth = plan.depth;
  platform::ReadQueueSetup queue;
  if (reader->DescribeSetup(&queue)) start.queue = &queue;
  start.volume = volumeKnown ? &volume : nullptr;
  start.time = platform::ReadLocalTime();
  start.host = platform::ReadMachineName();
  if (!ReportStart(format, start)) return false;
  LoopSettings settings;
  settings.format = format;
  settings.timeLimitSeconds = options.timeLimitSeconds;
  settings.volume = start.volume;
  settings.device = start.device;
  RunStatistics statistics;
  return MeasureThroughput(reader, device.get(), drive.DiskSize, settings, &statistics);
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

  ReadPlan plan;
  plan.blockBytes = static_cast<std::uint32_t>(options.blockBytes);
  plan.depth = static_cast<std::uint32_t>(options.queueDepth);
  plan.blockBytesGiven = options.blockBytesGiven;
  // Declared in this order so that the reader's memory is released before
  // the handle on every return.
  const DeviceHandle device = OpenDeviceForRead(devicePath, IsQueued(plan));
  if (!device) {
    ReportFailure(format, OnTargetDevice(DescribeLastError("CreateFile() failed"), target));
    return -1;
  }
  BoundDiskSizeByVolumeLength(device, &drive);
  const StepFailure refused =
      CheckBlockSizeFits(plan, drive, geometry.Geometry.BytesPerSector);
  if (!refused.message.empty()) {
    ReportFailure(format, OnTargetDevice(refused, target));
    return -1;
  }
  if (IsQueued(plan)) {
    QueuedReader reader(device, plan, drive);
    return MeasureVolumeWith(&reader, device, drive, plan, options, format, target) ? 0 : -1;
  }
  SynchronousReader reader(device, plan, drive);
  return MeasureVolumeWith(&reader, device, drive, plan, options, format, target) ? 0 : -1;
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
