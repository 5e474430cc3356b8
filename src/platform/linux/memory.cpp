// The page size and the block buffer's aligned allocation.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

constexpr std::size_t kSmallPage = 4096;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// A buffer rounded up to whole huge pages holds memory it never reads (a
// 1 MiB block on a 2 MiB page): so much of it at most, over all buffers
// alive at once, so that many readers' buffers stay within their size and
// a few pages. Each buffer that holds some is listed until it is freed.
constexpr std::size_t kRoundingAllowance = 4 * 1024 * 1024;
struct Rounded {
  void* memory = nullptr;
  std::size_t unused = 0;
};
std::mutex roundingLock;
std::array<Rounded, kRoundingAllowance / (kHugePage / 2)> rounded;
std::size_t roundedUnused = 0;

// The entry that holds `unused` bytes of rounding for a buffer still to be
// allocated, or -1 where they do not fit the allowance.
int TakeRounding(std::size_t unused) {
  const std::lock_guard<std::mutex> hold(roundingLock);
  if (roundedUnused + unused > kRoundingAllowance) return -1;
  for (std::size_t i = 0; i < rounded.size(); ++i) {
    if (rounded[i].unused != 0) continue;
    rounded[i].unused = unused;
    roundedUnused += unused;
    return static_cast<int>(i);
  }
  return -1;
}

// The entry's buffer once allocated; a failed allocation gives it back.
void ListRounded(int entry, void* memory) {
  const std::lock_guard<std::mutex> hold(roundingLock);
  Rounded& listed = rounded[static_cast<std::size_t>(entry)];
  if (memory != nullptr) {
    listed.memory = memory;
    return;
  }
  roundedUnused -= listed.unused;
  listed = Rounded{};
}

void ForgetRounded(void* memory) {
  const std::lock_guard<std::mutex> hold(roundingLock);
  for (Rounded& entry : rounded) {
    if (entry.memory != memory) continue;
    roundedUnused -= entry.unused;
    entry = Rounded{};
    return;
  }
}

}  // namespace

void* AllocateOnPages(std::size_t size, std::size_t alignment) {
  // As on Windows: any power of two, the smallest ones included.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  // A buffer of a block or more lies on a huge page of its own: a direct
  // read then pins one page instead of 256, which the kernel does for
  // every block. Where huge pages are off it is an ordinary allocation.
  // The rounding up to whole huge pages is resident memory nothing reads:
  // past the allowance, the buffer goes on ordinary pages.
  const std::size_t roundedUp = (size + kHugePage - 1) / kHugePage * kHugePage;
  bool huge = size >= kHugePage / 2 && alignment <= kHugePage;
  int entry = -1;
  if (huge && roundedUp != size) {
    entry = TakeRounding(roundedUp - size);
    huge = entry >= 0;
  }
  const std::size_t length = huge ? roundedUp : size;
  void* memory = nullptr;
  const int error = systemCalls.posix_memalign(
      &memory, huge ? kHugePage : std::max(alignment, sizeof(void*)), length);
  if (entry >= 0) ListRounded(entry, error == 0 ? memory : nullptr);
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

void FreeFromPages(void* memory) {
  if (memory == nullptr) return;
  ForgetRounded(memory);
  std::free(memory);
}

void* LinuxSystem::AllocateAligned(std::size_t bytes) {
  return AllocateOnPages(bytes, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
}

void LinuxSystem::FreeAligned(void* memory) { FreeFromPages(memory); }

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
