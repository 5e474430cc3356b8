#pragma once

#include <string>

#include "platform/platform.h"

// Fills *geometry from the device's geometry query, on a handle of its own
// that is closed before returning. FALSE on failure, with the last-error code
// of the failed open or query.
BOOL GetDriveGeometryEx(const std::string& devicePath, DISK_GEOMETRY_EX* geometry);

// Fills the caller's *descriptor from the device's access-alignment query,
// on a handle of its own that is closed before returning. FALSE on failure,
// with the last-error code of the failed open or query.
BOOL DetectSectorSize(const std::string& devicePath,
                      STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR* descriptor);
