// The zero check: whether a block's bytes read as all zeros, from a fixed
// sample of its words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::uint64_t WordAt(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The check looks at kZeroPlaces places of a block, kZeroRun 8-byte words
// in a row at each: kZeroSamples words in all.
inline constexpr std::size_t kZeroPlaces = 4;
inline constexpr std::size_t kZeroRun = 4;
inline constexpr std::size_t kZeroSamples = kZeroPlaces * kZeroRun;

// Where the zero check's `place`th run of words starts in a block of
// `words` words (at least 32): at the middle of the `place`th quarter.
inline constexpr std::size_t ZeroPlaceAt(std::size_t place, std::size_t words) {
  return 8 * ((2 * place + 1) * words / (2 * kZeroPlaces));
}

// Whether a block's bytes read as all zeros, from kZeroSamples 8-byte words:
// the 4 words that start at the middle of each quarter of the bytes read
// (below 256 bytes, every whole word; never for fewer than 8 bytes). A
// block that arrives outside the processor's caches costs 4 cache lines, and
// the loads do not wait for one another, so that the check costs about the
// same on any data and any block size. A partly zero block counts as
// zero-filled only where every word looked at is zero.
inline bool LooksZeroFilled(const unsigned char* bytes, std::size_t count) {
  if (count < 8) return false;
  const std::size_t words = count / 8;
  std::uint64_t seen = 0;
  if (words < 2 * kZeroPlaces * kZeroRun) {
    for (std::size_t i = 0; i < words; ++i) seen |= WordAt(bytes + 8 * i);
    return seen == 0;
  }
  for (std::size_t place = 0; place < kZeroPlaces; ++place) {
    const unsigned char* run = bytes + ZeroPlaceAt(place, words);
    for (std::size_t i = 0; i < kZeroRun; ++i) seen |= WordAt(run + 8 * i);
  }
  return seen == 0;
}

// Where the zero check looks in a block of a given size, worked out once per
// size rather than once per block. In a block of a multiple of 512 bytes
// (every block size a plan allows) the places are evenly spaced, and each
// run of words lies in one 64-byte line.
struct ZeroSamples {
  std::size_t bytes = 0;
  std::size_t first = 0;
  std::size_t stride = 0;
};

inline ZeroSamples ZeroSamplesOf(std::size_t count) {
  return ZeroSamples{count, count / (2 * kZeroPlaces), count / kZeroPlaces};
}

// LooksZeroFilled for `count` bytes, cheaper where they are a whole block of
// the size `samples` were worked out for.
inline bool LooksZeroFilled(const unsigned char* bytes, std::size_t count,
                            const ZeroSamples& samples) {
  if (count != samples.bytes || count % 512 != 0) return LooksZeroFilled(bytes, count);
  static_assert(kZeroRun == 4, "the run below is written out word by word");
  std::uint64_t seen = 0;
  const unsigned char* run = bytes + samples.first;
  for (std::size_t place = 0; place < kZeroPlaces; ++place, run += samples.stride) {
    seen |= WordAt(run) | WordAt(run + 8) | WordAt(run + 16) | WordAt(run + 24);
  }
  return seen == 0;
}
