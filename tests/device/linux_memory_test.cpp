// The Linux body's allocation on pages: whatever it does to make direct
// reads cheap, every buffer keeps the alignment the caller asked for and its
// whole size, and memory that is not on huge pages is never taken for it.
// How the block buffers share huge pages, and a bad alignment, are the
// volumes test's (LinuxVolumesMemory).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "platform/linux/system.h"
#include "support/scratch.h"
#include "support/small_pages.h"

namespace {

using test_support::kMiB;
using test_support::SmallPages;
constexpr std::size_t kKiB = 1024;

struct Request {
  std::size_t size;
  std::size_t alignment;
};

void PrintTo(const Request& r, std::ostream* out) {
  *out << r.size << " bytes aligned to " << r.alignment;
}

class AlignedBufferTest : public ::testing::TestWithParam<Request> {};

TEST_P(AlignedBufferTest, IsAlignedAndWholeAndFreed) {
  const Request r = GetParam();
  // Two at once, so that they are also seen not to overlap.
  void* first = platform::AllocateOnPages(r.size, r.alignment);
  void* second = platform::AllocateOnPages(r.size, r.alignment);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % r.alignment, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % r.alignment, 0u);
  std::memset(first, 0xa5, r.size);
  std::memset(second, 0x5a, r.size);
  const auto* bytes = static_cast<const unsigned char*>(first);
  EXPECT_EQ(bytes[0], 0xa5);
  EXPECT_EQ(bytes[r.size - 1], 0xa5);
  platform::FreeFromPages(second);
  platform::FreeFromPages(first);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AlignedBufferTest,
    ::testing::Values(Request{1 * kMiB, 4 * kKiB},   // the block buffer
                      Request{1 * kMiB, 512},        // a sector
                      Request{1 * kMiB, 2 * kMiB},   // a huge page
                      Request{1 * kMiB, 8 * kMiB},   // beyond a huge page
                      Request{3 * kMiB + 1, 64},     // more than a huge page, odd size
                      Request{100, 16},              // small
                      Request{100, 1},               // smaller than a pointer
                      Request{512 * kKiB, 4 * kKiB}));

// Memory on ordinary pages, or not aligned to a huge page, is not taken for
// huge pages.
TEST(HugePagesTest, OrdinaryOrUnalignedMemoryIsNotOnHugePages) {
  const SmallPages small(4 << 20);
  ASSERT_NE(small.get(), nullptr);
  EXPECT_FALSE(platform::LiesOnHugePages(small.get(), 4 << 20));
  void* huge = platform::LinuxBody().AllocateAligned(4 << 20);
  ASSERT_NE(huge, nullptr);
  EXPECT_FALSE(platform::LiesOnHugePages(static_cast<unsigned char*>(huge) + 4096, 1 << 20));
  platform::LinuxBody().FreeAligned(huge);
}

}  // namespace
