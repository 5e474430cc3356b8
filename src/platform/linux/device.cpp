// Device I/O: opening block devices only, their size and sector-size
// queries, and positioned reads.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/linux/device_namespace.h"
#include "platform/linux/operations.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/volume_description.h"

namespace platform {
namespace {

// Fail yields a BOOL, but a failed open must return INVALID_HANDLE_VALUE, so this records the
// error and supplies the right kind of result.
HANDLE FailOpen(int error) {
  Fail(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// A path that maps to no node comes back unchanged, so there is a name either way; the mapping's
// error is dropped, not recorded.
std::string LinuxOperations::NameDevice(const std::string& devicePath) {
  std::string node;
  return MapDevicePathToNode(devicePath, &node) == 0 ? node : devicePath;
}

// Opens existing devices only. Of the access bits just GENERIC_READ is looked at; share mode,
// security attributes, flags and template are ignored. The OpenDevice returned stays allocated
// until CloseHandle deletes it.
HANDLE LinuxOperations::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD,
                                    LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD,
                                    HANDLE) {
  if (creationDisposition != OPEN_EXISTING) return FailOpen(EINVAL);
  std::string node;
  if (const int error = MapDevicePathToNode(fileName != nullptr ? fileName : "", &node)) {
    return FailOpen(error);
  }
  const int fd = OpenBlockDevice(node, (desiredAccess & GENERIC_READ) != 0);
  // A failed open comes back as a negated errno: -13 is reported as 13, EACCES.
  if (fd < 0) return FailOpen(-fd);
  return new OpenDevice{fd, 0};
}

// Answers three Windows control codes from Linux block ioctls. Each case fills a zeroed local
// structure and copies it out only after its ioctls have succeeded, so a failed call leaves
// outBuffer and bytesReturned untouched. Going through memcpy also asks no alignment of the
// caller's buffers.
BOOL LinuxOperations::DeviceIoControl(HANDLE handle, DWORD ioControlCode, LPVOID inBuffer,
                                      DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                                      LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  OpenDevice* device = ToDevice(handle);
  if (device == nullptr) return Fail(EBADF);
  if (overlapped != nullptr) return Fail(EINVAL);
  switch (ioControlCode) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
      // Only the two fields the program reads; the cylinder layout is
      // left zero.
      if (outBuffer == nullptr || outBufferSize < offsetof(DISK_GEOMETRY_EX, Data)) {
        return Fail(EINVAL);
      }
      std::uint64_t size = 0;
      int logical = 0;
      // BLKGETSIZE64 counts bytes whatever the sector size, so DiskSize needs no multiplication.
      if (systemCalls.ioctl(device->fd, BLKGETSIZE64, &size) != 0) return Fail(errno);
      if (systemCalls.ioctl(device->fd, BLKSSZGET, &logical) != 0) return Fail(errno);
      DISK_GEOMETRY_EX geometry{};
      geometry.Geometry.BytesPerSector = static_cast<DWORD>(logical);
      geometry.DiskSize.QuadPart = static_cast<LONGLONG>(size);
      // The buffer may end anywhere from the start of Data on: the copy is cut to its length, and
      // bytesReturned tells how much was written.
      const DWORD written = std::min<DWORD>(outBufferSize, sizeof geometry);
      std::memcpy(outBuffer, &geometry, written);
      if (bytesReturned != nullptr) *bytesReturned = written;
      return TRUE;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
      if (outBuffer == nullptr || outBufferSize < sizeof(GET_LENGTH_INFORMATION)) {
        return Fail(EINVAL);
      }
      std::uint64_t size = 0;
      if (systemCalls.ioctl(device->fd, BLKGETSIZE64, &size) != 0) return Fail(errno);
      GET_LENGTH_INFORMATION length{};
      length.Length.QuadPart = static_cast<LONGLONG>(size);
      std::memcpy(outBuffer, &length, sizeof length);
      if (bytesReturned != nullptr) *bytesReturned = sizeof length;
      return TRUE;
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
      STORAGE_PROPERTY_QUERY query{};
      if (inBuffer == nullptr || inBufferSize < sizeof query) return Fail(EINVAL);
      std::memcpy(&query, inBuffer, sizeof query);
      // Other properties and query types get ENOTTY, the same answer as an unknown control code,
      // while a missing or short buffer gives EINVAL.
      if (query.PropertyId != StorageAccessAlignmentProperty ||
          query.QueryType != PropertyStandardQuery) {
        return Fail(ENOTTY);
      }
      if (outBuffer == nullptr || outBufferSize < sizeof(STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR)) {
        return Fail(EINVAL);
      }
      unsigned int physical = 0;
      int logical = 0;
      // BLKPBSZGET writes an unsigned int and BLKSSZGET an int, hence the two types. A disk with
      // 4096-byte physical sectors that presents 512-byte ones gives physical 4096 and logical
      // 512.
      if (systemCalls.ioctl(device->fd, BLKPBSZGET, &physical) != 0) return Fail(errno);
      if (systemCalls.ioctl(device->fd, BLKSSZGET, &logical) != 0) return Fail(errno);
      STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR descriptor{};
      descriptor.Version = sizeof descriptor;
      descriptor.Size = sizeof descriptor;
      descriptor.BytesPerLogicalSector = static_cast<DWORD>(logical);
      descriptor.BytesPerPhysicalSector = physical;
      std::memcpy(outBuffer, &descriptor, sizeof descriptor);
      if (bytesReturned != nullptr) *bytesReturned = sizeof descriptor;
      return TRUE;
    }
    default:
      return Fail(ENOTTY);
  }
}

BOOL LinuxOperations::CloseHandle(HANDLE handle) {
  OpenDevice* device = ToDevice(handle);
  if (device == nullptr) return Fail(EBADF);
  const int result = systemCalls.close(device->fd);
  // Saved before the second close, which could overwrite errno. The device is deleted even when
  // close fails, so the handle must not be used again in either case.
  const int error = errno;
  if (device->statFd >= 0) systemCalls.close(device->statFd);
  delete device;
  return result == 0 ? TRUE : Fail(error);
}

// Only FILE_BEGIN: the one method the program uses.
BOOL LinuxOperations::SetFilePointerEx(HANDLE handle, LARGE_INTEGER distanceToMove,
                                       PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  OpenDevice* device = ToDevice(handle);
  if (device == nullptr) return Fail(EBADF);
  if (moveMethod != FILE_BEGIN) return Fail(EINVAL);
  const std::int64_t target = distanceToMove.QuadPart;
  if (target < 0) return Fail(EINVAL);
  // Nothing moves in the kernel: the offset is only stored for the next ReadFile, which passes it
  // to pread. It is not compared with the device's size here.
  device->position = target;
  if (newFilePointer != nullptr) newFilePointer->QuadPart = target;
  return TRUE;
}

// Reads at the stored position and advances it by the bytes actually got, so consecutive calls
// read on. A short read is a success: with 4096 bytes asked and 512 left, the count is 512 and the
// position grows by 512; at the end the result is TRUE with a count of 0.
BOOL LinuxOperations::ReadFile(HANDLE handle, LPVOID buffer, DWORD numberOfBytesToRead,
                               LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped) {
  OpenDevice* device = ToDevice(handle);
  if (device == nullptr) return Fail(EBADF);
  if (overlapped != nullptr) return Fail(EINVAL);
  ssize_t got;
  // A signal that interrupts pread before it has read anything gives EINTR; the position has not
  // moved, so the same read is simply repeated.
  do {
    got = systemCalls.pread(device->fd, buffer, numberOfBytesToRead, device->position);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(errno);
  device->position += got;
  if (numberOfBytesRead != nullptr) *numberOfBytesRead = static_cast<DWORD>(got);
  return TRUE;
}

BOOL LinuxOperations::DescribeVolume(HANDLE handle, VolumeDescription* description) {
  OpenDevice* device = ToDevice(handle);
  if (device == nullptr) return Fail(EBADF);
  return DescribeBlockDevice(device->fd, description);
}

// statFd is kept in the handle so that a descriptor stored there lasts from one call to the next;
// CloseHandle closes it unless it is negative.
BOOL LinuxOperations::ReadIoCounters(HANDLE handle, IoCounters* counters) {
  OpenDevice* device = ToDevice(handle);
  if (device == nullptr) return Fail(EBADF);
  return ReadBlockDeviceCounters(device->fd, &device->statFd, counters);
}

}  // namespace platform
