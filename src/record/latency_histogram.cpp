/*
 * Clears, merges and reads latency histograms whose buckets cut each power of two into equal
 * steps. A quantile is found by walking the counts up to a rank, so it is an estimate from one
 * bucket, while minimum and maximum are kept exactly. A total of zero marks an empty histogram.
 */
#include "record/latency_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The smallest value that falls in `bucket`, and the bucket's width.
void BoundsOf(std::size_t bucket, double* lowest, double* width) {
  // The high bits pick the power of two, the low bits the step in it. With 3 sub-bucket bits,
  // octave 10 and step 2, the width is 128 and the lowest value 1280.
  const int octave = static_cast<int>(bucket >> kLatencySubBucketBits) + kLatencyLowestOctave;
  const std::size_t sub = bucket & ((std::size_t{1} << kLatencySubBucketBits) - 1);
  *width = std::ldexp(1.0, octave - kLatencySubBucketBits);
  *lowest = std::ldexp(1.0, octave) + static_cast<double>(sub) * *width;
}

}  // namespace

void ClearLatencies(LatencyHistogram* histogram) {
  std::memset(histogram->counts, 0, sizeof histogram->counts);
  histogram->total = 0;
  histogram->minNanoseconds = 0;
  histogram->maxNanoseconds = 0;
}

void MergeLatencies(const LatencyHistogram& from, LatencyHistogram* into) {
  // A cleared source has a minimum of 0, which would otherwise replace a real one.
  if (from.total == 0) return;
  for (std::size_t i = 0; i < kLatencyBuckets; ++i) into->counts[i] += from.counts[i];
  if (into->total == 0 || from.minNanoseconds < into->minNanoseconds) {
    into->minNanoseconds = from.minNanoseconds;
  }
  if (into->total == 0 || from.maxNanoseconds > into->maxNanoseconds) {
    into->maxNanoseconds = from.maxNanoseconds;
  }
  // Added last: both tests above need the old total to tell whether the target was empty.
  into->total += from.total;
}

double LatencyQuantile(const LatencyHistogram& histogram, double fraction) {
  if (histogram.total == 0) return 0;
  // The rank of the value asked for, 1-based: the smallest that has at
  // least `fraction` of the values at or below it.
  const double wanted = std::ceil(fraction * static_cast<double>(histogram.total));
  // Of 10 values, 0.99 asks for rank 10 and 0.5 for rank 5; rank 0 would stop at the first bucket
  // even if it were empty.
  const std::uint64_t rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wanted));
  std::uint64_t seen = 0;
  std::size_t bucket = 0;
  for (; bucket < kLatencyBuckets; ++bucket) {
    seen += histogram.counts[bucket];
    if (seen >= rank) break;
  }
  double lowest = 0;
  double width = 0;
  BoundsOf(bucket, &lowest, &width);
  const double middle = lowest + width / 2;
  // Keeps the bucket's middle within what was measured: with a single value, minimum equals
  // maximum and the result is that value.
  return std::min(std::max(middle, static_cast<double>(histogram.minNanoseconds)),
                  static_cast<double>(histogram.maxNanoseconds));
}

LatencySummary SummarizeLatencies(const LatencyHistogram& histogram) {
  LatencySummary summary;
  if (histogram.total == 0) return summary;
  constexpr double kMs = 1e-6;
  summary.count = histogram.total;
  summary.minMs = static_cast<double>(histogram.minNanoseconds) * kMs;
  summary.p50Ms = LatencyQuantile(histogram, 0.50) * kMs;
  summary.p90Ms = LatencyQuantile(histogram, 0.90) * kMs;
  summary.p99Ms = LatencyQuantile(histogram, 0.99) * kMs;
  summary.p999Known = histogram.total >= kP999Reads;
  if (summary.p999Known) summary.p999Ms = LatencyQuantile(histogram, 0.999) * kMs;
  summary.p9999Known = histogram.total >= kP9999Reads;
  if (summary.p9999Known) summary.p9999Ms = LatencyQuantile(histogram, 0.9999) * kMs;
  summary.maxMs = static_cast<double>(histogram.maxNanoseconds) * kMs;
  return summary;
}
