// Device I/O: passed straight through to the Win32 API; a volume's
// description and counters from the storage and disk queries on its handle.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/windows/operations.h"

namespace platform {
namespace {

// A device control that returns only once it is done, on any handle. On a
// handle opened for overlapped reads (a queue of them) a control without an
// OVERLAPPED may report success before it is done, so it gets one with its
// own event; the event's low bit keeps its completion out of the queue's
// completion port. On a synchronous handle the OVERLAPPED is ignored.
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

}  // namespace

std::string WindowsOperations::NameDevice(const std::string& devicePath) { return devicePath; }

HANDLE WindowsOperations::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                      LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                      DWORD flagsAndAttributes, HANDLE templateFile) {
  return ::CreateFileA(fileName, desiredAccess, shareMode, security, creationDisposition,
                       flagsAndAttributes, templateFile);
}

BOOL WindowsOperations::DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                        DWORD inBufferSize, LPVOID outBuffer,
                                        DWORD outBufferSize, LPDWORD bytesReturned,
                                        LPOVERLAPPED overlapped) {
  if (overlapped == nullptr) {
    return ControlAndWait(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                          bytesReturned);
  }
  return ::DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                           outBufferSize, bytesReturned, overlapped);
}

BOOL WindowsOperations::SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove,
                                         PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  return ::SetFilePointerEx(file, distanceToMove, newFilePointer, moveMethod);
}

BOOL WindowsOperations::ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead,
                                 LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped) {
  return ::ReadFile(file, buffer, numberOfBytesToRead, numberOfBytesRead, overlapped);
}

namespace {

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

BOOL WindowsOperations::DescribeVolume(HANDLE device, VolumeDescription* description) {
  if (device == nullptr || device == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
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
  return TRUE;
}

BOOL WindowsOperations::ReadIoCounters(HANDLE device, IoCounters* counters) {
  DISK_PERFORMANCE performance{};
  DWORD returned = 0;
  if (!ControlAndWait(device, IOCTL_DISK_PERFORMANCE, nullptr, 0, &performance,
                      sizeof performance, &returned)) {
    return FALSE;
  }
  counters->bytesRead = static_cast<std::uint64_t>(performance.BytesRead.QuadPart);
  counters->bytesWritten = static_cast<std::uint64_t>(performance.BytesWritten.QuadPart);
  return TRUE;
}

}  // namespace platform
