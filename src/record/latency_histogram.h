// A fixed histogram of read latencies on a logarithmic scale: a power of two
// split into equal sub-buckets, so that a bucket is 1/64 of its lower bound
// wide and its middle is within 1/128 (0.8%) of any value in it, from 512 ns
// to 137 s, with no allocation and a few instructions per value. The
// smallest and largest values are kept exactly. Bucket i holds the values
// from 2^o + s * 2^(o-6) ns on, for o = 9 + i / 64 and s = i % 64: a layout
// that histograms from other runs or hosts merge into by the index.
#pragma once

#include <cstddef>
#include <cstdint>

// The octaves below 2^kLowestOctave ns (about 1 us) share the first bucket,
// those from 2^kHighestOctave ns (about 137 s) on the last.
inline constexpr int kLatencySubBucketBits = 6;
inline constexpr int kLatencyLowestOctave = 9;
inline constexpr int kLatencyHighestOctave = 37;
inline constexpr std::size_t kLatencyBuckets =
    std::size_t{kLatencyHighestOctave - kLatencyLowestOctave} << kLatencySubBucketBits;

struct LatencyHistogram {
  std::uint32_t counts[kLatencyBuckets];
  std::uint64_t total;
  std::int64_t minNanoseconds;
  std::int64_t maxNanoseconds;
};

// What a histogram says, in milliseconds; all zero when it holds nothing.
struct LatencySummary {
  std::uint64_t count = 0;
  double minMs = 0;
  double p50Ms = 0;
  double p90Ms = 0;
  double p99Ms = 0;
  // The tails, each known only from kTailReads[] reads on (false: fewer).
  bool p999Known = false;
  double p999Ms = 0;
  bool p9999Known = false;
  double p9999Ms = 0;
  double maxMs = 0;
};

// A percentile p is told from 10 / (1 - p) reads on, so that at least ten
// reads lie above it: 10,000 for p99.9, 100,000 for p99.99.
inline constexpr std::uint64_t kP999Reads = 10000;
inline constexpr std::uint64_t kP9999Reads = 100000;

void ClearLatencies(LatencyHistogram* histogram);

inline std::size_t LatencyBucketOf(std::int64_t nanoseconds) {
  constexpr std::uint64_t lowest = std::uint64_t{1} << kLatencyLowestOctave;
  constexpr std::uint64_t highest = std::uint64_t{1} << kLatencyHighestOctave;
  std::uint64_t value = nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
  if (value < lowest) value = lowest;
  if (value >= highest) value = highest - 1;
  const int octave = 63 - __builtin_clzll(value);
  const std::uint64_t sub =
      (value >> (octave - kLatencySubBucketBits)) & ((1u << kLatencySubBucketBits) - 1);
  return (static_cast<std::size_t>(octave - kLatencyLowestOctave) << kLatencySubBucketBits) +
         static_cast<std::size_t>(sub);
}

inline void RecordLatency(LatencyHistogram* histogram, std::int64_t nanoseconds) {
  ++histogram->counts[LatencyBucketOf(nanoseconds)];
  if (histogram->total == 0 || nanoseconds < histogram->minNanoseconds) {
    histogram->minNanoseconds = nanoseconds;
  }
  if (histogram->total == 0 || nanoseconds > histogram->maxNanoseconds) {
    histogram->maxNanoseconds = nanoseconds;
  }
  ++histogram->total;
}

// Adds every value of `from` to `into`.
void MergeLatencies(const LatencyHistogram& from, LatencyHistogram* into);

// The value below which `fraction` of the recorded values lie (the middle of
// its bucket, kept within the exact smallest and largest), in nanoseconds.
double LatencyQuantile(const LatencyHistogram& histogram, double fraction);

LatencySummary SummarizeLatencies(const LatencyHistogram& histogram);
