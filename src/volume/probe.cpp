/*
 * Asks the system for a device's geometry, alignment and volume length. The first two open a
 * volume by path and close it again; the length query borrows the caller's open handle and leaves
 * it open.
 */
#include "volume/probe.h"

platform::ErrorCode GetDriveGeometryEx(platform::System& system, const std::string& devicePath,
                                       platform::VolumeGeometry* geometry) {
  platform::Volume* volume = nullptr;
  if (const platform::ErrorCode error =
          system.OpenVolume(devicePath, platform::OpenFor::kGeometry, &volume)) {
    // A failed open returns before the reset below, so *geometry keeps what the caller had.
    return error;
  }
  *geometry = platform::VolumeGeometry{};
  const platform::ErrorCode error = system.ReadGeometry(volume, geometry);
  system.CloseVolume(volume);
  return error;
}

platform::ErrorCode DetectSectorSize(platform::System& system, const std::string& devicePath,
                                     platform::VolumeAlignment* alignment) {
  platform::Volume* volume = nullptr;
  if (const platform::ErrorCode error =
          system.OpenVolume(devicePath, platform::OpenFor::kAlignment, &volume)) {
    return error;
  }
  const platform::ErrorCode error = system.ReadAlignment(volume, alignment);
  system.CloseVolume(volume);
  return error;
}

void BoundDiskSizeByVolumeLength(platform::System& system, const DeviceHandle& device,
                                 DriveInfo* drive) {
  std::int64_t length = 0;
  // The length is compared only after a successful query: 600 lowers a DiskSize of 1000, 1200
  // leaves it.
  if (system.ReadVolumeLength(device.get(), &length) == 0 && length < drive->DiskSize) {
    drive->DiskSize = length;
  }
}
