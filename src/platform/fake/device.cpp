// The stand-in platform's devices: opening them, their queries, positioning
// and reads, their description and I/O counters.
#include "platform/fake/operations.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace platform {
namespace {

// The Windows codes for the conditions the fake reports of its own accord.
constexpr DWORD kFileNotFound = 2;
constexpr DWORD kAccessDenied = 5;
constexpr DWORD kInvalidHandle = 6;
constexpr DWORD kInvalidFunction = 1;
constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kNegativeSeek = 131;

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

// A length of 0 means an empty volume; a negative one falls back to the disk's size. The length
// query and ReadFile both go through here, so reads end where the reported length says.
std::int64_t VolumeLength(const FakeDevice& device) {
  return device.volumeLength < 0 ? device.size : device.volumeLength;
}

}  // namespace

// Records the call before deciding its outcome, so that a failed open is logged too and Fails has
// an event to mark. Each successful open gets a position of its own, starting at 0, so two handles
// on one device do not move each other.
HANDLE FakeOperations::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                   DWORD flagsAndAttributes, HANDLE templateFile) {
  const std::lock_guard<TurnLock> hold(mutex_);
  FakeEvent& event = Record(
      Call::CreateFileA,
      "CreateFileA(" + std::string(fileName) + ", " + Hex(desiredAccess) + ", " + Hex(shareMode) +
          ", " + (security ? "security" : "null") + ", " + std::to_string(creationDisposition) +
          ", " + Hex(flagsAndAttributes) + ", " + (templateFile ? "template" : "null") + ")");
  event.text = fileName;
  event.code = desiredAccess;
  HANDLE result = INVALID_HANDLE_VALUE;
  if (!Fails(Call::CreateFileA)) {
    if (devices_.count(fileName) == 0) {
      lastError_ = kFileNotFound;
    } else {
      // Numbers start at 1 and are not reused, so a handle kept after CloseHandle is not found,
      // instead of reaching a later open.
      const std::intptr_t id = nextHandle_++;
      handles_[id] = OpenFile{fileName, 0, desiredAccess};
      result = reinterpret_cast<HANDLE>(id);
    }
  }
  if (result != INVALID_HANDLE_VALUE) event.handle = NameOf(result);
  // The entry was logged before the result was known. The lock has been held since, so the last
  // entry is still this call's and can be completed here.
  log.back() += " -> " + (result == INVALID_HANDLE_VALUE ? "INVALID" : event.handle);
  return result;
}

// Answers from the FakeDevice behind the handle. An injected failure is looked for first, so it
// fires even on a bad handle. Within a case, `break` means a buffer is too small and leads to the
// invalid-parameter error at the end; success returns from the case itself.
BOOL FakeOperations::DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                     DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                                     LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::DeviceIoControl,
         "DeviceIoControl(" + NameOf(device) + ", " + Hex(ioControlCode) + ", in " +
             std::to_string(inBufferSize) + ", out " + std::to_string(outBufferSize) +
             (overlapped ? ", overlapped)" : ")"),
         NameOf(device))
      .code = ioControlCode;
  if (Fails(Call::DeviceIoControl)) return FALSE;
  OpenFile* file = Find(device);
  if (file == nullptr) {
    lastError_ = kInvalidHandle;
    return FALSE;
  }
  const FakeDevice& disk = devices_.at(file->path);
  switch (ioControlCode) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: {
      // The buffer may end where Data begins: the caller then gets just the fixed part, as the
      // copy below is cut to the smaller size and the byte count says how much was written.
      if (outBufferSize < offsetof(DISK_GEOMETRY_EX, Data)) break;
      DISK_GEOMETRY_EX geometry{};
      geometry.Geometry.BytesPerSector = disk.bytesPerSector;
      geometry.DiskSize.QuadPart = disk.size;
      const DWORD written = std::min<DWORD>(outBufferSize, sizeof geometry);
      std::memcpy(outBuffer, &geometry, written);
      if (bytesReturned != nullptr) *bytesReturned = written;
      return TRUE;
    }
    case IOCTL_DISK_GET_LENGTH_INFO: {
      // As on Windows, the length query needs a handle with read access.
      if ((file->desiredAccess & GENERIC_READ) == 0) {
        lastError_ = kAccessDenied;
        return FALSE;
      }
      if (outBufferSize < sizeof(GET_LENGTH_INFORMATION)) break;
      GET_LENGTH_INFORMATION length{};
      length.Length.QuadPart = VolumeLength(disk);
      std::memcpy(outBuffer, &length, sizeof length);
      if (bytesReturned != nullptr) *bytesReturned = sizeof length;
      return TRUE;
    }
    case IOCTL_STORAGE_QUERY_PROPERTY: {
      STORAGE_PROPERTY_QUERY query{};
      // Both sizes are checked before the copies, which would otherwise read past the caller's
      // query or write past its descriptor.
      if (inBufferSize < sizeof query ||
          outBufferSize < sizeof(STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR)) {
        break;
      }
      std::memcpy(&query, inBuffer, sizeof query);
      if (query.PropertyId != StorageAccessAlignmentProperty ||
          query.QueryType != PropertyStandardQuery) {
        lastError_ = kInvalidFunction;
        return FALSE;
      }
      STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR descriptor{};
      descriptor.Version = sizeof descriptor;
      descriptor.Size = sizeof descriptor;
      descriptor.BytesPerLogicalSector = disk.bytesPerSector;
      descriptor.BytesPerPhysicalSector = disk.bytesPerPhysicalSector;
      std::memcpy(outBuffer, &descriptor, sizeof descriptor);
      if (bytesReturned != nullptr) *bytesReturned = sizeof descriptor;
      return TRUE;
    }
    default:
      lastError_ = kInvalidFunction;
      return FALSE;
  }
  lastError_ = kInvalidParameter;
  return FALSE;
}

// An injected failure leaves the handle open, and OpenHandleCount still counts it. Closing a
// handle a second time finds nothing to erase and fails as an invalid handle.
BOOL FakeOperations::CloseHandle(HANDLE object) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::CloseHandle, "CloseHandle(" + NameOf(object) + ")", NameOf(object));
  if (Fails(Call::CloseHandle)) return FALSE;
  if (handles_.erase(reinterpret_cast<std::intptr_t>(object)) == 0) {
    lastError_ = kInvalidHandle;
    return FALSE;
  }
  return TRUE;
}

// Accepts moves from the start of the device alone. A refused move leaves the position as it was,
// though its event keeps the distance asked for. A move past the end succeeds, and ReadFile there
// returns 0 bytes.
BOOL FakeOperations::SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove,
                                      PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::SetFilePointerEx,
         "SetFilePointerEx(" + NameOf(file) + ", " + std::to_string(distanceToMove.QuadPart) +
             ", " + (moveMethod == FILE_BEGIN ? "FILE_BEGIN" : std::to_string(moveMethod)) + ")",
         NameOf(file))
      .offset = distanceToMove.QuadPart;
  if (Fails(Call::SetFilePointerEx)) return FALSE;
  OpenFile* open = Find(file);
  if (open == nullptr) {
    lastError_ = kInvalidHandle;
    return FALSE;
  }
  if (moveMethod != FILE_BEGIN) {
    lastError_ = kInvalidParameter;
    return FALSE;
  }
  if (distanceToMove.QuadPart < 0) {
    lastError_ = kNegativeSeek;
    return FALSE;
  }
  open->position = distanceToMove.QuadPart;
  if (newFilePointer != nullptr) newFilePointer->QuadPart = open->position;
  return TRUE;
}

// Reads at the handle's own position and moves it on by the bytes returned. Reads refused by an
// injection or a bad handle return before `reads_` is counted, so they use up neither the read
// limit nor virtual time.
BOOL FakeOperations::ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead,
                              LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped) {
  // A unique_lock, because the wait for the loop's turn has to release it. It must be the thread's
  // one hold on the lock: under a nested hold the wait would keep the others, the loop included,
  // locked out.
  std::unique_lock<TurnLock> hold(mutex_);
  AwaitTheLoopsTurn(&hold);
  const auto allocation = allocations_.find(buffer);
  const std::string bufferKind =
      allocation != allocations_.end() ? "block buffer" : "other buffer";
  FakeEvent& event = Record(Call::ReadFile,
                            "ReadFile(" + NameOf(file) + ", " + bufferKind + ", " +
                                std::to_string(numberOfBytesToRead) +
                                (overlapped ? ", overlapped)" : ")"),
                            NameOf(file));
  event.text = bufferKind;
  event.requested = numberOfBytesToRead;
  if (Fails(Call::ReadFile)) return FALSE;
  OpenFile* open = Find(file);
  if (open == nullptr) {
    lastError_ = kInvalidHandle;
    return FALSE;
  }
  if (++reads_ > readLimit) {
    lastError_ = kReadLimitError;
    return FALSE;
  }
  // What remains of the volume, not of the disk; 0 at or past its end. With 1000 bytes, a position
  // of 900 and 512 asked for, 100 come back, and the next read succeeds with 0.
  const std::int64_t left =
      std::max<std::int64_t>(0, VolumeLength(devices_.at(open->path)) - open->position);
  DWORD length = static_cast<DWORD>(std::min<std::int64_t>(left, numberOfBytesToRead));
  if (readLength) length = std::min(length, readLength(reads_));
  const FakeDevice& device = devices_.at(open->path);
  if (device.contents) device.contents(open->position, static_cast<unsigned char*>(buffer), length);
  open->position += length;
  bytesReadBack_ += length;
  *numberOfBytesRead = length;
  event.bytes = length;
  // Time passes after the event was recorded, so its `clock` is the reading at the start of the
  // read.
  Advance(readMilliseconds(reads_));
  return TRUE;
}

BOOL FakeOperations::DescribeVolume(HANDLE device, VolumeDescription* description) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::DescribeVolume, "DescribeVolume(" + NameOf(device) + ")", NameOf(device));
  if (Fails(Call::DescribeVolume)) return FALSE;
  OpenFile* open = Find(device);
  if (open == nullptr) {
    lastError_ = kInvalidHandle;
    return FALSE;
  }
  const auto described = descriptions_.find(open->path);
  if (described != descriptions_.end()) {
    *description = described->second;
  } else {
    // Undescribed: what the device's own queries report.
    const FakeDevice& disk = devices_.at(open->path);
    *description = VolumeDescription{};
    description->logicalSectorBytes = disk.bytesPerSector;
    description->physicalSectorBytes = disk.bytesPerPhysicalSector;
  }
  if (description->path.empty()) description->path = open->path;
  return TRUE;
}

BOOL FakeOperations::ReadIoCounters(HANDLE device, IoCounters* counters) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::ReadIoCounters, "ReadIoCounters(" + NameOf(device) + ")", NameOf(device));
  if (Fails(Call::ReadIoCounters)) return FALSE;
  OpenFile* open = Find(device);
  if (open == nullptr) {
    lastError_ = kInvalidHandle;
    return FALSE;
  }
  // The others' counters are asked for at the current virtual clock, so they can grow between two
  // calls; a device without SetOtherIo starts from zeros.
  const auto others = otherIo_.find(open->path);
  *counters = others != otherIo_.end() ? others->second(now) : IoCounters{};
  // Queued reads that have ended but not been taken count as well: the device has served them,
  // whatever the program has collected so far.
  counters->bytesRead += bytesReadBack_ + QueuedBytesEnded();
  return TRUE;
}

BOOL FakeOperations::ListAvailableProcessors(std::vector<int>* processors) {
  const std::lock_guard<TurnLock> hold(mutex_);
  *processors = availableProcessors;
  return TRUE;
}

// Pins no real thread: the number is checked against `availableProcessors`, and the event keeps it
// even when it is refused.
BOOL FakeOperations::PinThreadToProcessor(int processor) {
  const std::lock_guard<TurnLock> hold(mutex_);
  Record(Call::PinThreadToProcessor, "PinThreadToProcessor(" + std::to_string(processor) + ")")
      .code = static_cast<DWORD>(processor);
  if (Fails(Call::PinThreadToProcessor)) return FALSE;
  if (std::find(availableProcessors.begin(), availableProcessors.end(), processor) ==
      availableProcessors.end()) {
    lastError_ = kInvalidParameter;
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform
