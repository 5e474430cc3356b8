// The parts of the device and how their times per read compare: the sums a
// least-squares fit over the batches keeps, and its solution.
#pragma once

#include <cstdint>
#include <vector>

struct RunStatistics;  // run_record.h

// The device is cut into this many parts of equal length by offset.
inline constexpr int kDeviceParts = 16;

// Blocks read in one part of the device, and the device's time shared
// evenly among the reads of each batch they came in (the parts' relative
// times where the fit below cannot tell them apart).
struct PartTally {
  std::uint64_t blocks;
  std::uint64_t bytesRead;
  std::int64_t sharedNanoseconds;
  std::int64_t latencyNanoseconds;  // the reads' latencies, summed
};

// Each part's time per read, fitted over the batches: a batch's time is
// taken as the sum of its reads' own times, the same for every read of a
// part, and the sums of squares are kept for the least-squares solution.
// Each batch weighs alike, whatever its number of reads n (its squares are
// weighed by 1 / n^2: its time per read against its mix of parts), since
// a batch's time strays from the sum in proportion to its reads; unweighed,
// the few large batches of a deep queue would decide the fit.
// Reads taken together at depth share one clock reading, so that a read's
// own time is not known; the batches' mixes of parts tell the parts'
// times apart all the same. Only apart: at depth the device works on the
// reads of several batches at once, and a fit with no term for that lands
// off the run's scale, so the fitted times are then scaled to add up to
// the time the reads took (`nanoseconds`).
struct PartFit {
  // The batches' time, summed: the time the reader took over these reads.
  // Readers side by side share one time, the longest of theirs.
  std::int64_t nanoseconds;
  double products[kDeviceParts][kDeviceParts];  // sum over batches of n_p * n_q / n^2, p <= q
  double timeProducts[kDeviceParts];  // sum over batches of n_p * time / n^2, in ns
  // The batch in hand: its reads by part, and which parts it touched.
  std::uint32_t batchCounts[kDeviceParts];
  std::uint8_t batchParts[kDeviceParts];
  std::uint32_t batchPartCount;
  std::uint32_t batchBlocks;
};

// One part of the device: blocks read there and their rate over the time
// the reads took. The rate is 0 where no block was read.
struct PartRate {
  std::int64_t firstByte = 0;
  std::int64_t endByte = 0;  // one past the part's last byte
  std::uint64_t blocks = 0;
  double mebibytesPerSecond = 0;
};

// The parts in order of offset. Their times per read relative to each
// other come from the fit (or the even shares where it cannot tell the
// parts apart) or from the reads' latencies, whichever tells the parts
// further apart: the fit misses what a device does to reads at once, and
// the latencies what it does to reads one after another, but neither sees
// a difference that is not there. Then they are scaled so that the parts'
// reads take together the time they were read in: the parts read,
// together, at the rate of the run's reads.
std::vector<PartRate> PartsOf(const RunStatistics& statistics);
