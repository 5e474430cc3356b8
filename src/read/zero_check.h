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

// How many 8-byte words of a block the zero check looks at.
inline constexpr std::size_t kZeroSamples = 16;

// Where the zero check's `i`th word starts in a block of `words` words: in
// the middle of the `i`th sixteenth.
inline constexpr std::size_t ZeroSampleAt(std::size_t i, std::size_t words) {
  return 8 * ((2 * i + 1) * words / (2 * kZeroSamples));
}

// Whether a block's bytes read as all zeros, from kZeroSamples 8-byte words:
// the word in the middle of each sixteenth of the bytes read; never for
// fewer than 8 bytes. A fixed number of loads, independent of each other,
// so that their cache misses overlap and the check costs about the same on
// any data and any block size. A partly zero block counts as zero-filled
// only where every word looked at is zero.
inline bool LooksZeroFilled(const unsigned char* bytes, std::size_t count) {
  if (count < 8) return false;
  const std::size_t words = count / 8;
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kZeroSamples; ++i) seen |= WordAt(bytes + ZeroSampleAt(i, words));
  return seen == 0;
}

// Where the zero check looks in a block of a given size, worked out once per
// size rather than once per block. In a block of a multiple of 256 bytes
// (every block size a plan allows) the words are evenly spaced.
struct ZeroSamples {
  std::size_t bytes = 0;
  std::size_t first = 0;
  std::size_t stride = 0;
};

inline ZeroSamples ZeroSamplesOf(std::size_t count) {
  return ZeroSamples{count, count / (2 * kZeroSamples), count / kZeroSamples};
}

// LooksZeroFilled for `count` bytes, cheaper where they are a whole block of
// the size `samples` were worked out for.
inline bool LooksZeroFilled(const unsigned char* bytes, std::size_t count,
                            const ZeroSamples& samples) {
  if (count != samples.bytes || count % (16 * kZeroSamples) != 0) {
    return LooksZeroFilled(bytes, count);
  }
  std::uint64_t seen = 0;
  const unsigned char* word = bytes + samples.first;
  for (std::size_t i = 0; i < kZeroSamples; ++i, word += samples.stride) seen |= WordAt(word);
  return seen == 0;
}
