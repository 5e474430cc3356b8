#include "volume/read_channel.h"

namespace {

void ReleaseDeviceHandle(HANDLE handle) { platform::CloseHandle(handle); }

void ReleaseBlockBuffer(unsigned char* memory) {
  if (memory != nullptr) platform::_aligned_free(memory);
}

}  // namespace

DeviceHandle OpenDeviceForRead(const std::string& devicePath, bool overlapped) {
  // No buffering flag: the platform reads a volume handle uncached on its
  // own. Synchronous reads unless a queue is to be kept.
  const HANDLE handle = platform::CreateFileA(
      devicePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return DeviceHandle();
  return DeviceHandle(handle, ReleaseDeviceHandle);
}

BlockBuffer AllocateBlockBuffer(std::size_t bytes) {
  SYSTEM_INFO system;
  platform::GetSystemInfo(&system);
  void* memory = platform::_aligned_malloc(bytes, system.dwPageSize);
  return BlockBuffer(static_cast<unsigned char*>(memory), ReleaseBlockBuffer);
}

ReadFailure ReadBlockAt(const DeviceHandle& device, const BlockBuffer& buffer,
                        std::int64_t offset, DWORD blockBytes, DWORD* bytesRead) {
  LARGE_INTEGER position;
  position.QuadPart = offset;
  if (!platform::SetFilePointerEx(device.get(), position, nullptr, FILE_BEGIN)) {
    return ReadFailure::Positioning;
  }
  *bytesRead = 0;
  if (!platform::ReadFile(device.get(), buffer.get(), blockBytes, bytesRead, nullptr)) {
    return ReadFailure::Reading;
  }
  return ReadFailure::None;
}
