// The page size and the block buffer's aligned allocation.
#include <malloc.h>

#include "platform/windows/operations.h"

namespace platform {

void WindowsOperations::GetSystemInfo(LPSYSTEM_INFO systemInfo) { ::GetSystemInfo(systemInfo); }

void* WindowsOperations::_aligned_malloc(std::size_t size, std::size_t alignment) {
  return ::_aligned_malloc(size, alignment);
}

void WindowsOperations::_aligned_free(void* memory) { ::_aligned_free(memory); }

}  // namespace platform
