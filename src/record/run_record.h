// The run's one record: the interval in progress, filled block by block,
// the completed intervals' totals and their rate history, the blocks of each
// part of the device. The loop fills it at a few instructions per block; the
// report reads it. The confidence in its average is in confidence.h, the
// parts' fit in part_fit.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/confidence.h"
#include "record/latency_histogram.h"
#include "record/part_fit.h"
#include "platform/system.h"
#include "read/pacer.h"
#include "read/point.h"

// At most this many interval rates are kept; beyond, neighbours are merged
// pairwise into longer batches.
inline constexpr std::size_t kIntervalHistory = 4096;

inline double MebibytesOf(std::uint64_t bytes) { return static_cast<double>(bytes) * 0x1p-20; }

// I/O by others on the device: its own counters less what this run read.
// Unknown where the system keeps no counters. The device counts a read
// when it ends, the run when it takes it: up to `uncertainBytes`, the bytes
// of this run's reads in flight where the counting started or ended, of
// `readBytes` may be the run's own, ended on the device and not yet taken.
// Over a run the differences add up (`readBalance`, which may be below 0
// for one interval), so that the run's figure is off only by what was in
// flight at its end.
struct OtherIo {
  bool known = false;
  std::uint64_t readBytes = 0;
  std::uint64_t writeBytes = 0;
  std::int64_t readBalance = 0;
  std::uint64_t uncertainBytes = 0;
};

// Whether others surely used the device: they wrote, or read more than the
// run's own reads in flight could account for.
inline bool OthersSurelyUsed(const OtherIo& others) {
  return others.known && (others.writeBytes > 0 || others.readBytes > others.uncertainBytes);
}

// A part of the readers' time: `nanoseconds` of `ofNanoseconds`, the
// readers' number times the time it was measured over. Unknown where a
// reader's clock could not be read.
struct TimeShare {
  bool known = false;
  std::int64_t nanoseconds = 0;
  std::int64_t ofNanoseconds = 0;
};

// How the readers' threads spent their time: running on a processor, and
// runnable but waiting for one.
struct ProcessorUse {
  TimeShare running;
  TimeShare waiting;
};

// The share from 0 to 1; not a number where it is unknown.
double ShareOf(const TimeShare& share);

// What a paced run adds of its reads: their service times (from the
// submission), their sum (over the time, the mean reads in flight), the
// reads that went out later than the pacing's resolution after their due
// time and the latest of all, and the reads due and not yet sent (at an
// interval's last batch; the readers' summed).
struct PacedTally {
  LatencyHistogram service;
  std::int64_t serviceNanoseconds;
  std::uint64_t lateReads;
  std::int64_t mostLateNanoseconds;
  std::uint64_t backlog;
};

// What reads add up to over some time: an interval's, or the run's.
struct Tally {
  double seconds = 0;  // the time they were read in, the rate's divisor
  std::uint64_t bytes = 0;
  std::uint64_t blocks = 0;
  std::uint64_t zeroFilledBlocks = 0;
  // Reads that returned fewer bytes than asked: counted in bytes and blocks,
  // left out of the latencies and the parts, which describe whole blocks.
  std::uint64_t shortReads = 0;
  // Closed loop: from each read's submission. Paced: from its due time
  // (its response time, what a client waiting for it sees), with `pacing`
  // beside it.
  LatencyHistogram latency{};
  PacedTally pacing{};
  OtherIo otherIo;
  // Over the time its intervals were closed by; the run's over those
  // intervals where it was known.
  ProcessorUse processor;
};

// MiB/s over the tally's time; no data over no time reads as zero, as the
// average line has always shown it.
double MebibytesPerSecondOf(const Tally& tally);
// Reads per second; not a number over no time, where it is unknown.
double ReadsPerSecondOf(const Tally& tally);

// One interval: filled by the loop as blocks complete, read by the report
// when it closes.
struct IntervalRecord : Tally {
  std::uint64_t index = 0;  // from 1
  // Since the loop began, by the millisecond clock: where the interval
  // started, and where it ended (set when it closes).
  double startSeconds = 0;
  double endSeconds = 0;
  // The wall clock where it ended (UTC milliseconds since 1970), so that
  // intervals of runs on other hosts line up.
  std::int64_t endWallMilliseconds = 0;
};

// What the completed intervals add up to.
struct RunTotals : Tally {
  std::uint64_t intervals = 0;
  // The fastest completed interval's rate, in MiB/s.
  double fastestMebibytesPerSecond = 0;
};

// One completed interval's rate, for the confidence in the average.
struct IntervalRate {
  double startSeconds = 0;
  double seconds = 0;
  std::uint64_t bytes = 0;

  double Rate() const { return seconds > 0 ? MebibytesOf(bytes) / seconds : 0; }
};

// The reads still in flight when the run ended, and those of them the
// device had not given up when the end stopped waiting.
struct RunEnd {
  std::uint32_t readsInFlight = 0;
  std::uint64_t bytesInFlight = 0;
  std::uint32_t readsLeft = 0;
};

// Everything a run measures. Filled by RunThroughputLoop.
struct RunStatistics {
  IntervalRecord current;
  RunTotals totals;
  // Completed intervals in order, as their rate lines were printed. Past
  // kIntervalHistory, neighbours are merged into batches of their combined
  // time and data, so that memory stays fixed.
  std::vector<IntervalRate> history;
  // Over every block read, the interval in progress at the end included.
  PartTally parts[kDeviceParts]{};
  PartFit partFit{};
  RunEnd end;
  std::int64_t partBytes = 1;  // the length of one part
  // The part of the device read, split into the parts: all of it unless a
  // region was asked for.
  std::int64_t regionStart = 0;
  std::int64_t deviceBytes = 0;  // the length read from regionStart on

  // Paced or not, and at what rate.
  Pacing pacing;
  // The device's counters where the current interval started.
  bool countersKnown = false;
  platform::IoCounters counters;
  // The wall clock (UTC milliseconds since 1970) where the loop's clock
  // started: each interval's end on it is this and the loop's time since.
  std::int64_t wallMillisecondsAtStart = 0;
};

// The summary's figures, each computed once, for both formats and the
// notes.
struct RunFigures {
  double mebibytesPerSecond = 0;
  double readsPerSecond = 0;
  Confidence confidence;
  std::vector<PartRate> parts;
  double zeroFilledShare = 0;
};

RunFigures FiguresOf(const RunStatistics& statistics);

// Empties everything for a run over `deviceBytes` bytes of the device from
// `regionStart` on.
void StartRunStatistics(RunStatistics* statistics, std::int64_t deviceBytes,
                        std::int64_t regionStart = 0);

// One block read at `offset`, its `bytesRead` of `bytesAsked`, how long the
// read took, and whether it read as zeros. Its part's share of the device's
// time comes with RecordBatchTime.
// `latencyNanoseconds` is what its latency counts, `nanoseconds` the
// device's time on it, which its part is charged: the same but in a paced
// run.
inline void RecordTimedBlock(RunStatistics* statistics, std::int64_t offset,
                             std::uint32_t bytesRead, std::uint32_t bytesAsked,
                             std::int64_t latencyNanoseconds, std::int64_t nanoseconds,
                             bool zeroFilled) {
  IntervalRecord& current = statistics->current;
  ++current.blocks;
  current.bytes += bytesRead;
  current.zeroFilledBlocks += zeroFilled ? 1 : 0;
  if (bytesRead < bytesAsked) {
    ++current.shortReads;
    return;
  }
  RecordLatency(&current.latency, latencyNanoseconds);
  std::int64_t part = (offset - statistics->regionStart) / statistics->partBytes;
  if (part >= kDeviceParts) part = kDeviceParts - 1;
  if (part < 0) part = 0;
  PartTally& tally = statistics->parts[part];
  ++tally.blocks;
  tally.bytesRead += bytesRead;
  tally.latencyNanoseconds += nanoseconds;
  PartFit& fit = statistics->partFit;
  if (fit.batchCounts[part]++ == 0)
    fit.batchParts[fit.batchPartCount++] = static_cast<std::uint8_t>(part);
  ++fit.batchBlocks;
}

inline void RecordBlock(RunStatistics* statistics, std::int64_t offset, std::uint32_t bytesRead,
                        std::uint32_t bytesAsked, std::int64_t nanoseconds, bool zeroFilled) {
  RecordTimedBlock(statistics, offset, bytesRead, bytesAsked, nanoseconds, nanoseconds,
                   zeroFilled);
}

// A paced read, as RecordBlock counts one, its response time (from its due
// time) as its latency and its service time beside it.
inline void RecordPacedBlock(RunStatistics* statistics, const platform::Read& read) {
  const std::int64_t late = read.submittedAt - read.dueAt;
  PacedTally& pacing = statistics->current.pacing;
  pacing.lateReads += late > kPacingResolutionNanoseconds ? 1 : 0;
  if (late > pacing.mostLateNanoseconds) pacing.mostLateNanoseconds = late;
  pacing.serviceNanoseconds += read.nanoseconds;
  if (read.bytesRead == read.bytesAsked) RecordLatency(&pacing.service, read.nanoseconds);
  RecordTimedBlock(statistics, read.offset, read.bytesRead, read.bytesAsked,
                   read.nanoseconds + (late > 0 ? late : 0), read.nanoseconds, read.zeroFilled);
}

// The blocks recorded since the last call came in one batch, which the
// device spent `nanoseconds` on.
void RecordBatchTime(RunStatistics* statistics, std::int64_t nanoseconds);

// One reader's interval, counted in a thread of its own, added into the
// interval in progress: counts summed, latencies merged by the bucket.
// Its time and others' I/O are the loop's, not the reader's.
void AddReaderInterval(RunStatistics* statistics, const Tally& reader);

// One reader's parts, over every block it read, added into the run's: the
// blocks and the fit's sums added (a batch is one reader's); the time the
// reads took is the longest reader's, as the readers read side by side.
void AddReaderParts(RunStatistics* statistics, const RunStatistics& reader);

// The device's own counters as they stand where an interval starts (null:
// not known), to count the interval's other I/O from.
void NoteCounters(RunStatistics* statistics, const platform::IoCounters* counters);

// The interval in progress ends at `endSeconds` since the loop began, after
// lasting `seconds`; `counters` are the device's counters now (null: not
// known); `voidedBytes`, what the device read for this run's reads voided by
// a stop, is not others' I/O; `inFlightBytes`, the most bytes of this run's
// reads in flight where the interval started or ended, bounds how much of
// what looks like others' reads may be the run's own.
// Its record stays in `current`, for the report, until StartInterval.
void FinishInterval(RunStatistics* statistics, double endSeconds, double seconds,
                    const platform::IoCounters* counters, std::uint64_t voidedBytes = 0,
                    std::uint64_t inFlightBytes = 0);

// A new interval starts `startSeconds` after the loop began.
void StartInterval(RunStatistics* statistics, double startSeconds);

// Appends a completed interval's rate to the history, merging neighbours
// once it holds kIntervalHistory.
void AddIntervalRate(std::vector<IntervalRate>* history, const IntervalRate& rate);

// A paced tally's mean reads in flight: its reads' service times over its
// time (Little's law); not a number over no time.
double MeanReadsInFlight(const Tally& tally);

// A paced run longer than the device could serve leaves reads waiting:
// more at its end than a tenth of a second of its rate brings (or than
// one), and its response times grow with the run's length.
bool DeviceKeptUp(const RunStatistics& statistics);

// "uniform", "poisson".
const char* DescribeArrivals(Arrivals arrivals);

// The share of the completed intervals' blocks that came back all zeros.
double ZeroFilledShareOf(const RunTotals& totals);
