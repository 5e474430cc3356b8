#include "app/run.h"

#include <cstring>
#include <string>

#include "measure/throughput_loop.h"
#include "platform/platform.h"
#include "volume/drive_info.h"
#include "volume/probe.h"
#include "volume/read_channel.h"
#include "volume/target.h"

namespace {

unsigned LastError() { return static_cast<unsigned>(platform::GetLastError()); }

}  // namespace

int RunBenchmark(int argc, char** argv) {
  std::string devicePath;
  if (!ResolveDevicePath(argc, argv, &devicePath)) return -1;

  DISK_GEOMETRY_EX geometry;
  if (!GetDriveGeometryEx(devicePath, &geometry)) {
    platform::printf("GetDriveGeometryEx() failed: %u\n", LastError());
    return -1;
  }
  DriveInfo drive{geometry.DiskSize.QuadPart, geometry.Geometry.BytesPerSector};

  STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR alignment;
  std::memset(&alignment, 0, sizeof alignment);
  if (!DetectSectorSize(devicePath, &alignment)) {
    platform::printf("DetectSectorSize() error: %u\n", LastError());
  } else if (alignment.BytesPerPhysicalSector != 0) {
    drive.SectorSize = alignment.BytesPerPhysicalSector;
  }

  // Declared in this order so that the buffer is released before the handle
  // on every return.
  const DeviceHandle device = OpenDeviceForRead(devicePath);
  if (!device) {
    platform::printf("CreateFile() failed: %u\n", LastError());
    return -1;
  }
  BoundDiskSizeByVolumeLength(device, &drive);
  const BlockBuffer buffer = AllocateBlockBuffer();
  if (!buffer) {
    platform::printf("_aligned_malloc() failed\n");
    return -1;
  }
  RunStatistics statistics;
  return RunThroughputLoop(device, buffer, drive, &statistics) ? 0 : -1;
}
