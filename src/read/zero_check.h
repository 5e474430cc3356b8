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

// The check looks at up to kZeroPlaces places of a block, kZeroRun 8-byte
// words in a row at each.
inline constexpr std::size_t kZeroPlaces = 4;
inline constexpr std::size_t kZeroRun = 4;
// Below this many words, every whole word is looked at.
inline constexpr std::size_t kEveryWordBelow = 2 * kZeroPlaces * kZeroRun;

// How many places the check looks at in `count` bytes: one below 8 KiB, two
// below 16 KiB, four from there on. Space is written, trimmed and handed
// out in whole pages of 4 KiB at least, so a page reads as all zeros or not
// as a whole, and one look at it tells as much as several: a small block
// costs one cache line, not four. In a power of two of parts, each run of a
// block of a multiple of 512 bytes lies in one cache line.
inline constexpr std::size_t ZeroPlacesIn(std::size_t count) {
  return count < 8192 ? 1 : count < 16384 ? 2 : kZeroPlaces;
}

// Where the check's `place`th run of words starts in `words` words (at
// least kEveryWordBelow) cut into `places` equal parts: at the middle of
// that part.
inline constexpr std::size_t ZeroPlaceAt(std::size_t place, std::size_t places,
                                         std::size_t words) {
  return 8 * ((2 * place + 1) * words / (2 * places));
}

// Whether a block's bytes read as all zeros, from the 4 words that start at
// the middle of each of ZeroPlacesIn(count) equal parts of the bytes read
// (below 256 bytes, every whole word; never for fewer than 8 bytes). A
// block that arrives outside the processor's caches costs one cache line
// per place, and the loads do not wait for one another. A partly zero block
// counts as zero-filled only where every word looked at is zero.
inline bool LooksZeroFilled(const unsigned char* bytes, std::size_t count) {
  if (count < 8) return false;
  const std::size_t words = count / 8;
  std::uint64_t seen = 0;
  if (words < kEveryWordBelow) {
    for (std::size_t i = 0; i < words; ++i) seen |= WordAt(bytes + 8 * i);
    return seen == 0;
  }
  const std::size_t places = ZeroPlacesIn(count);
  for (std::size_t place = 0; place < places; ++place) {
    const unsigned char* run = bytes + ZeroPlaceAt(place, places, words);
    for (std::size_t i = 0; i < kZeroRun; ++i) seen |= WordAt(run + 8 * i);
  }
  return seen == 0;
}

// Where the zero check looks in a block of a given size, worked out once per
// size rather than once per block.
struct ZeroSamples {
  std::size_t bytes = 0;
  std::size_t places = 0;  // 0: the size is checked word by word
  std::size_t at[kZeroPlaces] = {};
};

inline ZeroSamples ZeroSamplesOf(std::size_t count) {
  ZeroSamples samples;
  samples.bytes = count;
  if (count / 8 < kEveryWordBelow) return samples;
  samples.places = ZeroPlacesIn(count);
  for (std::size_t place = 0; place < samples.places; ++place) {
    samples.at[place] = ZeroPlaceAt(place, samples.places, count / 8);
  }
  return samples;
}

// LooksZeroFilled for `count` bytes, cheaper where they are a whole block of
// the size `samples` were worked out for.
inline bool LooksZeroFilled(const unsigned char* bytes, std::size_t count,
                            const ZeroSamples& samples) {
  if (count != samples.bytes || samples.places == 0) return LooksZeroFilled(bytes, count);
  static_assert(kZeroRun == 4, "the run below is written out word by word");
  std::uint64_t seen = 0;
  for (std::size_t place = 0; place < samples.places; ++place) {
    const unsigned char* run = bytes + samples.at[place];
    seen |= WordAt(run) | WordAt(run + 8) | WordAt(run + 16) | WordAt(run + 24);
  }
  return seen == 0;
}
