// The millisecond clock's arithmetic: readings wrap at 32 bits, and the
// loop's wrapping subtraction of two readings gives the time between them
// across 2^31 and 2^32 ms as anywhere else.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/elapsed_milliseconds.h"

namespace {

using platform::MillisecondsBetween;
using platform::MillisecondsSince;

constexpr std::uint64_t k2To31 = std::uint64_t{1} << 31;
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

struct Reading {
  std::uint64_t start;
  std::uint64_t now;
  std::int32_t expected;
};

TEST(MillisecondsSinceTest, ReadingIsTheLow32BitsOfTheMillisecondsSinceTheStart) {
  const Reading readings[] = {
      {0, 0, 0},
      {5000, 6500, 1500},
      {7, 7 + k2To31 - 1, INT32_MAX},
      {7, 7 + k2To31, INT32_MIN},
      {7, 7 + k2To32 - 1, -1},
      {7, 7 + k2To32, 0},
      {7, 7 + k2To32 + 1500, 1500},
      // A tick count far from zero (a machine up for years) changes nothing.
      {(std::uint64_t{1} << 40) + 123, (std::uint64_t{1} << 40) + 123 + 3 * k2To32 + 42, 42},
  };
  for (const Reading& r : readings) {
    EXPECT_EQ(MillisecondsSince(r.start, r.now), r.expected) << r.start << " " << r.now;
  }
}

// The loop's own subtraction (measure/throughput_loop.cpp uses this one).
TEST(MillisecondsBetweenTest, ReadingsEitherSideOfAWrapAreAsFarApartAsTheirTicks) {
  struct Span {
    std::int32_t start, end, expected;
  };
  const Span spans[] = {
      {0, 1000, 1000},
      {-5, 995, 1000},
      {INT32_MAX - 400, INT32_MIN + 599, 1000},
      {-1, 999, 1000},
      {INT32_MIN, INT32_MAX, -1},
      {1000, 0, -1000},
  };
  for (const Span& s : spans) {
    EXPECT_EQ(MillisecondsBetween(s.start, s.end), s.expected) << s.start << " to " << s.end;
  }
}

TEST(MillisecondsSinceTest, IntervalAcrossAWrapMeasuresAsAnyOther) {
  const std::uint64_t start = 987654321;
  for (const std::uint64_t edge : {k2To31, k2To32, 2 * k2To32 + k2To31, 5 * k2To32}) {
    for (const std::uint64_t before : {std::uint64_t{1}, std::uint64_t{400}, std::uint64_t{1000}}) {
      const std::uint64_t first = start + edge - before;
      const std::int32_t earlier = MillisecondsSince(start, first);
      const std::int32_t later = MillisecondsSince(start, first + 1000);
      EXPECT_EQ(MillisecondsBetween(earlier, later), 1000)
          << "edge " << edge << ", " << before << " ms before";
    }
  }
}

}  // namespace
