// The page size and the block buffer's aligned allocation.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/operations.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

constexpr std::size_t kSmallPage = 4096;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

// Only the page size: the one field the program reads.
void LinuxOperations::GetSystemInfo(LPSYSTEM_INFO systemInfo) {
  *systemInfo = SYSTEM_INFO{};
  systemInfo->dwPageSize = static_cast<DWORD>(::sysconf(_SC_PAGESIZE));
}

void* LinuxOperations::_aligned_malloc(std::size_t size, std::size_t alignment) {
  // As on Windows: any power of two, the smallest ones included.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  // A buffer of a block or more lies on a huge page of its own: a direct
  // read then pins one page instead of 256, which the kernel does for
  // every block. Where huge pages are off it is an ordinary allocation.
  const bool huge = size >= kHugePage / 2 && alignment <= kHugePage;
  const std::size_t length = huge ? (size + kHugePage - 1) / kHugePage * kHugePage : size;
  void* memory = nullptr;
  const int error = systemCalls.posix_memalign(
      &memory, huge ? kHugePage : std::max(alignment, sizeof(void*)), length);
  if (error != 0) {
    errno = error;
    return nullptr;
  }
  if (huge) {
    ::madvise(memory, length, MADV_HUGEPAGE);
    // Fault it in now, not during the first block.
    auto* bytes = static_cast<volatile unsigned char*>(memory);
    for (std::size_t offset = 0; offset < size; offset += kSmallPage) bytes[offset] = 0;
  }
  return memory;
}

void LinuxOperations::_aligned_free(void* memory) { std::free(memory); }

bool LiesOnHugePages(const void* memory, std::size_t bytes) {
  const auto first = reinterpret_cast<std::uintptr_t>(memory);
  if (bytes == 0 || first % kHugePage != 0) return false;
  std::FILE* map = std::fopen("/proc/self/smaps", "re");
  if (map == nullptr) return false;
  // The mapping that holds the memory, and the huge pages it has: all of
  // the memory's, if the mapping has at least as many as the memory spans
  // and no room for huge pages beyond it.
  char line[512];
  bool inside = false;
  std::uintptr_t start = 0, end = 0;
  bool huge = false;
  while (std::fgets(line, sizeof line, map) != nullptr) {
    unsigned long from = 0, to = 0;
    // A mapping's first line, "from-to perms ..."; no field line reads so.
    if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2) {
      inside = first >= from && first + bytes <= to;
      start = from;
      end = to;
      continue;
    }
    unsigned long kilobytes = 0;
    if (inside && std::sscanf(line, "AnonHugePages: %lu kB", &kilobytes) == 1) {
      const std::uintptr_t span = (bytes + kHugePage - 1) / kHugePage * kHugePage;
      const std::uintptr_t roomBefore = (first - start) / kHugePage * kHugePage;
      const std::uintptr_t roomAfter = (end - first - span) / kHugePage * kHugePage;
      huge = kilobytes * 1024 >= span + roomBefore + roomAfter;
      break;
    }
  }
  std::fclose(map);
  return huge;
}

}  // namespace platform
