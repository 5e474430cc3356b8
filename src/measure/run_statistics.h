// What a run measures besides its rate: each read's latency, blocks that
// came back all zeros, I/O by others on the device, how far the average can
// be trusted, speed across the device, and what the device is. Collected by
// the measuring loop at a few instructions per block; the arithmetic is
// here, the platform calls are the loop's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "measure/latency_histogram.h"
#include "platform/platform.h"

// The device is cut into this many parts of equal length by offset.
inline constexpr int kDeviceParts = 16;

// At most this many intervals are kept; beyond, neighbours are merged
// pairwise into longer batches.
inline constexpr std::size_t kIntervalHistory = 4096;

// Above these, a note says so.
inline constexpr double kZeroFilledShareNoted = 0.05;
inline constexpr double kHalfWidthPercentNoted = 5.0;

// What the loop adds up within one interval.
struct IntervalTally {
  std::uint64_t blocks;
  std::uint64_t bytesRead;
  std::uint64_t zeroFilledBlocks;
  LatencyHistogram latency;
};

// Blocks read in one part of the device and the time their reads took.
struct PartTally {
  std::uint64_t blocks;
  std::uint64_t bytesRead;
  std::int64_t readNanoseconds;
};

// One completed interval: the seconds and MiB its rate line shows, and
// what else was seen in it.
struct IntervalStatistics {
  double startSeconds = 0;  // since the loop began, by the millisecond clock
  double seconds = 0;
  double mebibytes = 0;
  std::uint64_t blocks = 0;
  std::uint64_t zeroFilledBlocks = 0;
  LatencySummary latency;
  // Bytes the device read and wrote for others during the interval: its
  // own counters less what this run read. Unknown where the system keeps
  // no counters.
  bool otherIoKnown = false;
  std::uint64_t otherReadBytes = 0;
  std::uint64_t otherWriteBytes = 0;

  double Rate() const { return seconds > 0 ? mebibytes / seconds : 0; }
};

// Everything the loop collects in a run. Filled by RunThroughputLoop; read
// by the output after it (the functions below say what it means).
struct RunStatistics {
  // What the device says it is, where DescribeVolume succeeded.
  bool volumeKnown = false;
  platform::VolumeDescription volume;

  // Completed intervals in order, as their rate lines were printed; the
  // interval in progress at the end is not among them. Past
  // kIntervalHistory, neighbours are merged into batches of their combined
  // time and data (their latency percentiles then unknown), so that memory
  // stays fixed.
  std::vector<IntervalStatistics> intervals;
  // Over the completed intervals: every read's latency, and the block
  // counts.
  LatencyHistogram runLatency{};
  std::uint64_t blocks = 0;
  std::uint64_t zeroFilledBlocks = 0;
  // Over every block read, the interval in progress at the end included.
  PartTally parts[kDeviceParts]{};

  // --- The loop's working state --------------------------------------
  IntervalTally current{};
  std::int64_t partBytes = 1;  // the length of one part
  std::int64_t deviceBytes = 0;
  bool countersKnown = false;  // the device's counters at the last reading
  platform::IoCounters counters;
  std::uint64_t bytesSinceCounters = 0;  // read by this run since then
};

// The run's confidence in its average, from the interval rates taken as
// batch means. Unknown with fewer than three intervals.
struct Confidence {
  bool known = false;
  double average = 0;           // MiB/s: total MiB over total seconds
  double halfWidthPercent = 0;  // 95% confidence half-width, in percent of it
  // When the rate settled: the start (elapsed seconds) of the first window
  // of intervals steady by SettledAfterSeconds' rule; negative when none
  // was.
  double settledAfterSeconds = -1;
};

// One part of the device: blocks read there and their rate over the time
// the reads took. The rate is 0 where no block was read.
struct PartRate {
  std::int64_t firstByte = 0;
  std::int64_t endByte = 0;  // one past the part's last byte
  std::uint64_t blocks = 0;
  double mebibytesPerSecond = 0;
};

// Empties everything but the volume's description for a run over a device
// of `deviceBytes` bytes.
void StartRunStatistics(RunStatistics* statistics, std::int64_t deviceBytes);

inline std::uint64_t WordAt(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether a block's bytes read as all zeros, from two 8-byte words of
// every 4 KiB of them (the first and the middle one; of a last, partial
// 4 KiB its first and last whole words); not for none. Data is mostly told
// by its first word; zeros are looked at eight pages at a time.
inline bool LooksZeroFilled(const unsigned char* bytes, std::size_t count) {
  if (count < 8 || WordAt(bytes) != 0) return false;
  constexpr std::size_t kPage = 4096;
  std::size_t page = 0;
  for (; page + 8 * kPage <= count; page += 8 * kPage) {
    std::uint64_t seen = 0;
    for (std::size_t i = page; i < page + 8 * kPage; i += kPage) {
      seen |= WordAt(bytes + i) | WordAt(bytes + i + kPage / 2);
    }
    if (seen != 0) return false;
  }
  std::uint64_t seen = 0;
  for (; page + kPage <= count; page += kPage) {
    seen |= WordAt(bytes + page) | WordAt(bytes + page + kPage / 2);
  }
  if (count - page >= 8) {
    seen |= WordAt(bytes + page) | WordAt(bytes + page + ((count - page - 8) & ~std::size_t{7}));
  }
  return seen == 0;
}

// One block read at `offset`, its `bytesRead` and how long the read took.
inline void RecordBlock(RunStatistics* statistics, std::int64_t offset, std::uint32_t bytesRead,
                        std::int64_t nanoseconds, bool zeroFilled) {
  IntervalTally& current = statistics->current;
  ++current.blocks;
  current.bytesRead += bytesRead;
  current.zeroFilledBlocks += zeroFilled ? 1 : 0;
  RecordLatency(&current.latency, nanoseconds);
  statistics->bytesSinceCounters += bytesRead;
  std::int64_t part = offset / statistics->partBytes;
  if (part >= kDeviceParts) part = kDeviceParts - 1;
  if (part < 0) part = 0;
  PartTally& tally = statistics->parts[part];
  ++tally.blocks;
  tally.bytesRead += bytesRead;
  tally.readNanoseconds += nanoseconds;
}

// The device's own counters as they stand now (null: not known), taken
// where an interval starts, so that the next interval's other I/O is
// counted from here.
void NoteCounters(RunStatistics* statistics, const platform::IoCounters* counters);

// The interval in progress ends as a completed one of `seconds`, which
// started `startSeconds` after the loop began and read `mebibytes`;
// `counters` are the device's counters now (null: not known).
void FinishInterval(RunStatistics* statistics, double startSeconds, double seconds,
                    double mebibytes, const platform::IoCounters* counters);

// The interval in progress is void (it spans a stop): forget its blocks
// but keep their part accounting, which is by the time each read took.
void DropInterval(RunStatistics* statistics);

// Two-sided 95% quantile of Student's t with `degreesOfFreedom`.
double StudentT95(int degreesOfFreedom);

Confidence ConfidenceOf(const std::vector<IntervalStatistics>& intervals);

// The parts in order of offset.
std::vector<PartRate> PartsOf(const RunStatistics& statistics);

// I/O by others over the completed intervals: the sum over the intervals
// whose counters were known; unknown when none was.
struct OtherIo {
  bool known = false;
  std::uint64_t readBytes = 0;
  std::uint64_t writeBytes = 0;
};
OtherIo OtherIoOf(const RunStatistics& statistics);

// The share of the completed intervals' blocks that came back all zeros.
double ZeroFilledShareOf(const RunStatistics& statistics);

// The notes a reader of the rate should see, one sentence each, in a fixed
// order; none when nothing calls for one.
std::vector<std::string> NotesOf(const RunStatistics& statistics);
