#include "volume/read_channel.h"

DeviceHandle OpenDeviceForRead(platform::System& system, const std::string& devicePath,
                               bool overlapped, platform::ErrorCode* error) {
  // No buffering asked: the platform reads a volume uncached on its own.
  // Synchronous reads unless a queue is to be kept.
  platform::Volume* volume = nullptr;
  *error = system.OpenVolume(
      devicePath, overlapped ? platform::OpenFor::kQueuedReading : platform::OpenFor::kReading,
      &volume);
  if (*error != 0) return DeviceHandle();
  return DeviceHandle(volume, [&system](platform::Volume* opened) { system.CloseVolume(opened); });
}

BlockBuffer AllocateBlockBuffer(platform::System& system, std::size_t bytes) {
  auto* memory = static_cast<unsigned char*>(system.AllocateAligned(bytes));
  return BlockBuffer(memory, [&system](unsigned char* allocated) {
    if (allocated != nullptr) system.FreeAligned(allocated);
  });
}
