// The device probe: its size, its sector size and its volume length.
#pragma once

#include <string>

#include "platform/platform.h"
#include "volume/drive_info.h"
#include "volume/read_channel.h"

// Fills *geometry from the device's geometry query, on a handle of its own
// that is closed before returning. FALSE on failure, with the last-error code
// of the failed open or query.
BOOL GetDriveGeometryEx(const std::string& devicePath, DISK_GEOMETRY_EX* geometry);

// Fills the caller's *descriptor from the device's access-alignment query,
// on a handle of its own that is closed before returning. FALSE on failure,
// with the last-error code of the failed open or query.
BOOL DetectSectorSize(const std::string& devicePath,
                      STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR* descriptor);

// Lowers drive->DiskSize to the length of the volume open on `device` where
// the device answers the length query; keeps it where the query fails. The
// geometry of a Windows volume is that of its whole physical disk, so offsets
// drawn up to DiskSize alone could lie beyond the volume's end. The query
// needs read access, hence the reading handle.
void BoundDiskSizeByVolumeLength(const DeviceHandle& device, DriveInfo* drive);
