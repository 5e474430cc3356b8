// Memory the kernel keeps on ordinary pages, for tests that must show what
// the Linux body does with memory that is not on huge pages.
#pragma once

#include <cstddef>

namespace test_support {

// Anonymous memory, zeroed, on ordinary pages only whatever the system's
// huge page setting; unmapped by the destructor. get() is nullptr when it
// could not be mapped.
class SmallPages {
 public:
  explicit SmallPages(std::size_t bytes);
  ~SmallPages();
  SmallPages(const SmallPages&) = delete;
  SmallPages& operator=(const SmallPages&) = delete;
  void* get() const { return memory_; }

 private:
  void* memory_ = nullptr;
  std::size_t bytes_;
};

}  // namespace test_support
