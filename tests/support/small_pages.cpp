/*
 * Maps private anonymous memory and keeps it off huge pages.
 */
#include "support/small_pages.h"

#include <sys/mman.h>

#include <cstring>

namespace test_support {

SmallPages::SmallPages(std::size_t bytes) : bytes_(bytes) {
  void* memory =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  ::madvise(memory, bytes, MADV_NOHUGEPAGE);
  // This first touch brings the pages in, so the advice must precede it.
  std::memset(memory, 0, bytes);
  memory_ = memory;
}

SmallPages::~SmallPages() {
  if (memory_ != nullptr) ::munmap(memory_, bytes_);
}

}  // namespace test_support
