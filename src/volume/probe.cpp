/*
 * Puts three queries to a device through DeviceIoControl. The two that take a path open a handle
 * of their own and close it again, while the length query borrows the caller's reading handle.
 * That last one compares against DiskSize, so DiskSize must be filled in before it runs.
 */
#include "volume/probe.h"

#include <cstring>

BOOL GetDriveGeometryEx(const std::string& devicePath, DISK_GEOMETRY_EX* geometry) {
  // Access 0: the query needs no right to read or write the device.
  const HANDLE device = platform::CreateFileA(devicePath.c_str(), 0,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return FALSE;
  // Bytes the query does not fill stay zero; after a failed open *geometry is left untouched.
  std::memset(geometry, 0, sizeof *geometry);
  DWORD bytesReturned = 0;
  const BOOL result =
      platform::DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, geometry,
                                sizeof *geometry, &bytesReturned, nullptr);
  platform::CloseHandle(device);
  return result;
}

BOOL DetectSectorSize(const std::string& devicePath,
                      STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR* descriptor) {
  const HANDLE device = platform::CreateFileA(devicePath.c_str(), STANDARD_RIGHTS_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (device == INVALID_HANDLE_VALUE) return FALSE;
  STORAGE_PROPERTY_QUERY query;
  std::memset(&query, 0, sizeof query);
  query.PropertyId = StorageAccessAlignmentProperty;
  query.QueryType = PropertyStandardQuery;
  DWORD bytesReturned = 0;
  // *descriptor is not cleared beforehand, so its contents mean something only when this returns
  // nonzero.
  const BOOL result = platform::DeviceIoControl(device, IOCTL_STORAGE_QUERY_PROPERTY, &query,
                                                sizeof query, descriptor, sizeof *descriptor,
                                                &bytesReturned, nullptr);
  platform::CloseHandle(device);
  return result;
}

void BoundDiskSizeByVolumeLength(const DeviceHandle& device, DriveInfo* drive) {
  GET_LENGTH_INFORMATION length;
  std::memset(&length, 0, sizeof length);
  DWORD bytesReturned = 0;
  // Only a shorter length is taken: a DiskSize of 1000 becomes 400 for a length of 400, but stays
  // 1000 for 2000.
  if (platform::DeviceIoControl(device.get(), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length,
                                sizeof length, &bytesReturned, nullptr) &&
      length.Length.QuadPart < drive->DiskSize) {
    drive->DiskSize = length.Length.QuadPart;
  }
}
