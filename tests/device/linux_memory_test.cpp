// The Linux body's aligned allocation: whatever it does to make direct reads
// cheap, every buffer keeps the alignment the caller asked for and its whole
// size, and a bad alignment fails as on Windows.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

#include <unistd.h>

#include "platform/linux/operations.h"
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

// Resident memory of this process, from /proc/self/statm.
std::size_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Many readers' 1 MiB buffers, each of which a huge page would round up to
// 2 MiB: together they hold no more than their size and a few pages, and
// the first (a run of one reader's) still lies on a huge page where the
// system gives them.
TEST(AlignedBuffer, ManyBlockBuffersStayWithinTheirSize) {
  platform::Operations& real = platform::RealOperations();
  constexpr std::size_t kBuffers = 64;
  const std::size_t before = ResidentBytes();
  ASSERT_GT(before, 0u);
  std::vector<void*> buffers;
  for (std::size_t i = 0; i < kBuffers; ++i) {
    buffers.push_back(real._aligned_malloc(1 * kMiB, 4 * kKiB));
    ASSERT_NE(buffers.back(), nullptr);
    std::memset(buffers.back(), 0x5a, 1 * kMiB);  // as a read fills it
  }
  const std::size_t grown = ResidentBytes() - before;
  void* whole = real._aligned_malloc(4 * kMiB, 4 * kKiB);
  ASSERT_NE(whole, nullptr);
  const bool hugePagesHere = platform::LiesOnHugePages(whole, 4 * kMiB);
  const bool firstOnHugePages = platform::LiesOnHugePages(buffers.front(), 1 * kMiB);
  real._aligned_free(whole);
  for (void* buffer : buffers) real._aligned_free(buffer);

  EXPECT_LE(grown, kBuffers * kMiB + 6 * kMiB) << grown / kKiB << " KiB for " << kBuffers << " MiB";
  if (hugePagesHere) {
    EXPECT_TRUE(firstOnHugePages);
  }
  std::printf("%zu buffers of 1 MiB: %zu KiB resident, huge pages %s\n", kBuffers, grown / kKiB,
              hugePagesHere ? "given" : "not given");
}

// Freed buffers give their rounding back: the next run's (a profile's)
// first buffer lies on a huge page again.
TEST(AlignedBuffer, FreedBuffersGiveTheirRoundingBack) {
  platform::Operations& real = platform::RealOperations();
  void* whole = real._aligned_malloc(4 * kMiB, 4 * kKiB);
  ASSERT_NE(whole, nullptr);
  const bool hugePagesHere = platform::LiesOnHugePages(whole, 4 * kMiB);
  real._aligned_free(whole);
  if (!hugePagesHere) GTEST_SKIP() << "no huge pages here";
  for (int round = 0; round < 3; ++round) {
    std::vector<void*> buffers;
    for (int i = 0; i < 16; ++i) buffers.push_back(real._aligned_malloc(1 * kMiB, 4 * kKiB));
    for (void* buffer : buffers) ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(platform::LiesOnHugePages(buffers.front(), 1 * kMiB)) << "round " << round;
    EXPECT_FALSE(platform::LiesOnHugePages(buffers.back(), 1 * kMiB)) << "round " << round;
    for (void* buffer : buffers) real._aligned_free(buffer);
  }
}

}  // namespace
