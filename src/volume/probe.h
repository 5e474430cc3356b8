// The device probe: its size, its sector size and its volume length.
#pragma once

#include <string>

#include "platform/system.h"
#include "volume/drive_info.h"
#include "volume/read_channel.h"

// Fills *geometry from the device's geometry query, on a volume of its own
// that is closed before returning. The code of the failed open or query,
// else 0.
platform::ErrorCode GetDriveGeometryEx(platform::System& system, const std::string& devicePath,
                                       platform::VolumeGeometry* geometry);

// Fills *alignment from the device's access-alignment query, on a volume of
// its own that is closed before returning. The code of the failed open or
// query, else 0.
platform::ErrorCode DetectSectorSize(platform::System& system, const std::string& devicePath,
                                     platform::VolumeAlignment* alignment);

// Lowers drive->DiskSize to the length of the volume open on `device` where
// the device answers the length query; keeps it where the query fails. The
// geometry of a Windows volume is that of its whole physical disk, so offsets
// drawn up to DiskSize alone could lie beyond the volume's end. The query
// needs read access, hence the reading handle.
void BoundDiskSizeByVolumeLength(platform::System& system, const DeviceHandle& device,
                                 DriveInfo* drive);
