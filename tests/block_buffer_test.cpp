// The Linux body's aligned allocation: whatever it does to make direct reads
// cheap, every buffer keeps the alignment the caller asked for and its whole
// size, and a bad alignment fails as on Windows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "platform/platform.h"
#include "support/scratch.h"

namespace {

using test_support::kMiB;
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
  platform::Operations& real = platform::RealOperations();
  const Request r = GetParam();
  // Two at once, so that they are also seen not to overlap.
  void* first = real._aligned_malloc(r.size, r.alignment);
  void* second = real._aligned_malloc(r.size, r.alignment);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % r.alignment, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % r.alignment, 0u);
  std::memset(first, 0xa5, r.size);
  std::memset(second, 0x5a, r.size);
  const auto* bytes = static_cast<const unsigned char*>(first);
  EXPECT_EQ(bytes[0], 0xa5);
  EXPECT_EQ(bytes[r.size - 1], 0xa5);
  real._aligned_free(second);
  real._aligned_free(first);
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

TEST(AlignedBuffer, AnAlignmentThatIsNotAPowerOfTwoFails) {
  platform::Operations& real = platform::RealOperations();
  for (std::size_t alignment : {std::size_t{0}, std::size_t{3}, std::size_t{24},
                                std::size_t{3 * kMiB}}) {
    EXPECT_EQ(real._aligned_malloc(1 * kMiB, alignment), nullptr) << alignment;
  }
}

}  // namespace
