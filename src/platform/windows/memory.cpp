// The slots' memory: aligned to the page, and so to any sector.
#include <malloc.h>

#include "platform/windows/system.h"

namespace platform {

void* WindowsSystem::AllocateAligned(std::size_t bytes) {
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  return ::_aligned_malloc(bytes, system.dwPageSize);
}

void WindowsSystem::FreeAligned(void* memory) {
  if (memory != nullptr) ::_aligned_free(memory);
}

}  // namespace platform
