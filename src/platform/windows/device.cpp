// A volume: opened as each step needs it, its geometry, alignment and
// length from the disk and storage controls, positioned reads, and its
// description and counters from the storage and disk queries on its handle.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "platform/windows/system.h"

namespace platform {
namespace {

HANDLE HandleOf(Volume* volume) {
  return volume != nullptr ? static_cast<WindowsVolume*>(volume)->handle : INVALID_HANDLE_VALUE;
}

bool Usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// One control into `output`, zeroed first; 0 or its last-error code.
ErrorCode Control(Volume* volume, DWORD ioControlCode, void* input, DWORD inputBytes, void* output,
                  DWORD outputBytes) {
  std::memset(output, 0, outputBytes);
  DWORD bytesReturned = 0;
  if (!ControlAndWait(HandleOf(volume), ioControlCode, input, inputBytes, output, outputBytes,
                      &bytesReturned)) {
    return ::GetLastError();
  }
  return 0;
}

// One storage property of the device; FALSE where the device does not
// answer it.
BOOL QueryProperty(HANDLE device, STORAGE_PROPERTY_ID property, void* output, DWORD size,
                   DWORD* returned) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = property;
  query.QueryType = PropertyStandardQuery;
  return ControlAndWait(device, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, output, size,
                        returned);
}

// A string of the device descriptor at `offset`, without the spaces that
// pad inquiry strings; "" where there is none.
std::string DescriptorString(const unsigned char* descriptor, DWORD returned, DWORD offset) {
  if (offset == 0 || offset >= returned) return "";
  std::string text;
  for (DWORD i = offset; i < returned && descriptor[i] != 0; ++i) {
    text.push_back(static_cast<char>(descriptor[i]));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// On a handle opened for overlapped reads (a queue of them) a control
// without an OVERLAPPED may report success before it is done, so it gets one
// with its own event; the event's low bit keeps its completion out of the
// queue's completion port. On a synchronous handle the OVERLAPPED is
// ignored.
BOOL ControlAndWait(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                    LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned) {
  OVERLAPPED overlapped{};
  const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return FALSE;
  overlapped.hEvent =
      reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | std::uintptr_t{1});
  DWORD returned = 0;
  BOOL done = ::DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                outBufferSize, &returned, &overlapped);
  if (!done && ::GetLastError() == ERROR_IO_PENDING) {
    done = ::GetOverlappedResult(device, &overlapped, &returned, TRUE);
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(event);
  if (bytesReturned != nullptr) *bytesReturned = returned;
  if (!done) ::SetLastError(error);
  return done;
}

ErrorCode WindowsSystem::OpenVolume(const std::string& devicePath, OpenFor use,
                                    Volume** volume) {
  DWORD access = GENERIC_READ;
  DWORD flags = 0;
  switch (use) {
    case OpenFor::kGeometry:
      access = 0;  // the query needs no right to read or write the device
      break;
    case OpenFor::kAlignment:
      access = STANDARD_RIGHTS_READ;
      flags = FILE_ATTRIBUTE_NORMAL;
      break;
    case OpenFor::kReading:
      // No buffering flag: the system reads a volume handle uncached on its
      // own.
      break;
    case OpenFor::kQueuedReading:
      flags = FILE_FLAG_OVERLAPPED;
      break;
  }
  const HANDLE handle = ::CreateFileA(devicePath.c_str(), access,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  auto* opened = new (std::nothrow) WindowsVolume;
  if (opened == nullptr) {
    ::CloseHandle(handle);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  opened->handle = handle;
  *volume = opened;
  return 0;
}

void WindowsSystem::CloseVolume(Volume* volume) {
  if (volume == nullptr) return;
  ::CloseHandle(HandleOf(volume));
  delete static_cast<WindowsVolume*>(volume);
}

ErrorCode WindowsSystem::ReadGeometry(Volume* volume, VolumeGeometry* geometry) {
  DISK_GEOMETRY_EX answer;
  if (const ErrorCode code = Control(volume, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0,
                                     &answer, sizeof answer)) {
    return code;
  }
  geometry->diskBytes = answer.DiskSize.QuadPart;
  geometry->bytesPerSector = answer.Geometry.BytesPerSector;
  return 0;
}

ErrorCode WindowsSystem::ReadAlignment(Volume* volume, VolumeAlignment* alignment) {
  STORAGE_PROPERTY_QUERY query;
  std::memset(&query, 0, sizeof query);
  query.PropertyId = StorageAccessAlignmentProperty;
  query.QueryType = PropertyStandardQuery;
  STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR descriptor;
  if (const ErrorCode code = Control(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query,
                                     &descriptor, sizeof descriptor)) {
    return code;
  }
  alignment->bytesPerLogicalSector = descriptor.BytesPerLogicalSector;
  alignment->bytesPerPhysicalSector = descriptor.BytesPerPhysicalSector;
  return 0;
}

ErrorCode WindowsSystem::ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) {
  GET_LENGTH_INFORMATION length;
  if (const ErrorCode code =
          Control(volume, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length)) {
    return code;
  }
  *lengthBytes = length.Length.QuadPart;
  return 0;
}

ReadStep WindowsSystem::ReadAt(Volume* volume, Read* read) {
  const HANDLE handle = HandleOf(volume);
  LARGE_INTEGER position;
  position.QuadPart = read->offset;
  read->bytesRead = 0;
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN)) {
    read->error = ::GetLastError();
    return ReadStep::kPositioning;
  }
  DWORD bytesRead = 0;
  if (!::ReadFile(handle, read->data, read->bytesAsked, &bytesRead, nullptr)) {
    read->error = ::GetLastError();
    return ReadStep::kReading;
  }
  read->bytesRead = bytesRead;
  read->error = 0;
  return ReadStep::kNone;
}

ErrorCode WindowsSystem::DescribeVolume(Volume* volume, VolumeDescription* description) {
  const HANDLE device = HandleOf(volume);
  if (!Usable(device)) return ERROR_INVALID_HANDLE;
  VolumeDescription found;
  // The system's name for what the handle reads, where it gives one.
  char path[MAX_PATH];
  const DWORD length = ::GetFinalPathNameByHandleA(device, path, sizeof path, VOLUME_NAME_NT);
  if (length > 0 && length < sizeof path) found.path.assign(path, length);

  STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR alignment{};
  DWORD returned = 0;
  if (QueryProperty(device, StorageAccessAlignmentProperty, &alignment, sizeof alignment,
                    &returned) &&
      returned >= offsetof(STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR, BytesOffsetForCacheAlignment)) {
    found.logicalSectorBytes = alignment.BytesPerLogicalSector;
    found.physicalSectorBytes = alignment.BytesPerPhysicalSector;
  }
  // The descriptor with its strings after it.
  alignas(STORAGE_DEVICE_DESCRIPTOR) unsigned char buffer[1024] = {};
  if (QueryProperty(device, StorageDeviceProperty, buffer, sizeof buffer, &returned) &&
      returned >= sizeof(STORAGE_DEVICE_DESCRIPTOR)) {
    const auto* descriptor = reinterpret_cast<const STORAGE_DEVICE_DESCRIPTOR*>(buffer);
    found.vendor = DescriptorString(buffer, returned, descriptor->VendorIdOffset);
    found.model = DescriptorString(buffer, returned, descriptor->ProductIdOffset);
    // Its BusType names the link (NVMe, SATA, USB) but no query says the
    // link's rate: the link is left unsaid, and no note can be wrong.
  }
  DEVICE_SEEK_PENALTY_DESCRIPTOR seekPenalty{};
  if (QueryProperty(device, StorageDeviceSeekPenaltyProperty, &seekPenalty, sizeof seekPenalty,
                    &returned) &&
      returned >= sizeof seekPenalty) {
    found.rotational = seekPenalty.IncursSeekPenalty ? 1 : 0;
  }
  *description = found;
  return 0;
}

ErrorCode WindowsSystem::ReadIoCounters(Volume* volume, IoCounters* counters) {
  DISK_PERFORMANCE performance;
  if (const ErrorCode code =
          Control(volume, IOCTL_DISK_PERFORMANCE, nullptr, 0, &performance, sizeof performance)) {
    return code;
  }
  counters->bytesRead = static_cast<std::uint64_t>(performance.BytesRead.QuadPart);
  counters->bytesWritten = static_cast<std::uint64_t>(performance.BytesWritten.QuadPart);
  return 0;
}

}  // namespace platform
