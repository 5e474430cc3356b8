/*
 * Adds up what a run reads: blocks gather in the interval in progress, closed intervals go into
 * the run's totals and a bounded rate history, and the summary's figures are worked out from
 * these. StartRunStatistics comes first, and NoteCounters then gives the first interval its
 * counter baseline. Readers' tallies must be added before FinishInterval, which copies the
 * interval into the totals but does not clear it. StartInterval must follow before more blocks are
 * recorded, or the old ones would be counted twice. The parts' sums bypass the intervals and
 * gather batch by batch until the end.
 */
#include "record/run_record.h"

#include <algorithm>
#include <cmath>

void NoteCounters(RunStatistics* statistics, const platform::IoCounters* counters) {
  statistics->countersKnown = counters != nullptr;
  statistics->counters = counters != nullptr ? *counters : platform::IoCounters{};
}

namespace {

// Halves the history: each pair of neighbours becomes one batch of their
// combined time and data, so that memory stays fixed however long a run
// lasts, and the batches the confidence is computed from grow with it.
void MergeNeighbours(std::vector<IntervalRate>* intervals) {
  // Merged in place: the write position never passes the read position, so no second buffer is
  // needed. Five entries become three, the last carried over alone, and each merged entry keeps
  // the start of its first half.
  std::size_t kept = 0;
  for (std::size_t i = 0; i + 1 < intervals->size(); i += 2, ++kept) {
    IntervalRate merged = (*intervals)[i];
    merged.seconds += (*intervals)[i + 1].seconds;
    merged.bytes += (*intervals)[i + 1].bytes;
    (*intervals)[kept] = merged;
  }
  if (intervals->size() % 2 != 0) (*intervals)[kept++] = intervals->back();
  intervals->resize(kept);
}

// The run's figure from the intervals' balances, so that what one interval
// took of reads another one's counter saw cancels out; its uncertainty is
// the latest interval's, where the run's counting ends.
void AddOtherIo(const OtherIo& from, OtherIo* into) {
  // An unknown interval leaves the sum as it was, so the total covers just the known ones.
  if (!from.known) return;
  into->known = true;
  into->readBalance += from.readBalance;
  // Derived again from the summed balance, not summed itself: balances of +4096 and -4096 give 0,
  // where adding the two clamped figures would give 4096.
  into->readBytes = into->readBalance > 0 ? static_cast<std::uint64_t>(into->readBalance) : 0;
  into->writeBytes += from.writeBytes;
  into->uncertainBytes = from.uncertainBytes;
}

void AddTimeShare(const TimeShare& from, TimeShare* into) {
  if (!from.known) return;
  into->known = true;
  into->nanoseconds += from.nanoseconds;
  into->ofNanoseconds += from.ofNanoseconds;
}

// The backlog is the later one's: where the counting ends.
void AddPacing(const PacedTally& from, PacedTally* into) {
  MergeLatencies(from.service, &into->service);
  into->serviceNanoseconds += from.serviceNanoseconds;
  into->lateReads += from.lateReads;
  into->mostLateNanoseconds = std::max(into->mostLateNanoseconds, from.mostLateNanoseconds);
  into->backlog = from.backlog;
}

void AddTally(const Tally& from, Tally* into) {
  into->seconds += from.seconds;
  into->bytes += from.bytes;
  into->blocks += from.blocks;
  into->zeroFilledBlocks += from.zeroFilledBlocks;
  into->shortReads += from.shortReads;
  MergeLatencies(from.latency, &into->latency);
  AddPacing(from.pacing, &into->pacing);
  AddOtherIo(from.otherIo, &into->otherIo);
  AddTimeShare(from.processor.running, &into->processor.running);
  AddTimeShare(from.processor.waiting, &into->processor.waiting);
}

// Assigns the Tally base alone, so an interval's index and times, or the run's interval count,
// survive.
void ClearTally(Tally* tally) {
  *tally = Tally{};
  ClearLatencies(&tally->latency);
}

}  // namespace

// A full history shrinks to 2048 entries before the new one goes in, so the size never passes the
// reserved room. Entries may then cover unequal times: older ones are merged, newer ones single.
void AddIntervalRate(std::vector<IntervalRate>* history, const IntervalRate& rate) {
  if (history->size() == kIntervalHistory) MergeNeighbours(history);
  history->push_back(rate);
}

void StartRunStatistics(RunStatistics* statistics, std::int64_t deviceBytes,
                        std::int64_t regionStart) {
  statistics->history.clear();
  // All the room the history ever takes, so that the loop never allocates.
  statistics->history.reserve(kIntervalHistory);
  statistics->totals = RunTotals{};
  ClearTally(&statistics->totals);
  // Needs the totals cleared first, as the index is taken from their interval count: here it
  // becomes 1.
  StartInterval(statistics, 0);
  for (PartTally& part : statistics->parts) part = PartTally{};
  statistics->partFit = PartFit{};
  statistics->regionStart = regionStart;
  statistics->deviceBytes = deviceBytes;
  // Rounded up, so that the last part ends at the end of the device.
  statistics->partBytes =
      deviceBytes > kDeviceParts ? (deviceBytes + kDeviceParts - 1) / kDeviceParts : 1;
  // Until NoteCounters is given real counters, an interval that closes has unknown other I/O.
  NoteCounters(statistics, nullptr);
}

void FinishInterval(RunStatistics* statistics, double endSeconds, double seconds,
                    const platform::IoCounters* counters, std::uint64_t voidedBytes,
                    std::uint64_t inFlightBytes) {
  IntervalRecord& current = statistics->current;
  current.endSeconds = endSeconds;
  current.seconds = seconds;
  current.endWallMilliseconds =
      statistics->wallMillisecondsAtStart + std::llround(endSeconds * 1000.0);
  // A reference, not a copy: NoteCounters overwrites these counters, so it has to stay the last
  // step.
  const platform::IoCounters& before = statistics->counters;
  // Counters that went backwards were reset under the run: unknown.
  current.otherIo = OtherIo{};
  // Both ends must be known. If the counters are missing when interval 3 closes, interval 3 is
  // unknown and so is interval 4, which has no baseline.
  if (counters != nullptr && statistics->countersKnown && counters->bytesRead >= before.bytesRead &&
      counters->bytesWritten >= before.bytesWritten) {
    const std::uint64_t read = counters->bytesRead - before.bytesRead;
    const std::uint64_t own = current.bytes + voidedBytes;
    current.otherIo.known = true;
    // Signed, because the run may have taken more than the device counted in this interval: 10 MiB
    // counted against 12 MiB of its own gives a balance of -2 MiB and 0 bytes read by others.
    current.otherIo.readBalance = static_cast<std::int64_t>(read) - static_cast<std::int64_t>(own);
    current.otherIo.readBytes = read > own ? read - own : 0;
    current.otherIo.writeBytes = counters->bytesWritten - before.bytesWritten;
    current.otherIo.uncertainBytes = inFlightBytes;
  }
  AddIntervalRate(&statistics->history, IntervalRate{current.startSeconds, seconds, current.bytes});
  RunTotals& totals = statistics->totals;
  ++totals.intervals;
  AddTally(current, &totals);
  const double rate = MebibytesPerSecondOf(current);
  if (rate > totals.fastestMebibytesPerSecond) totals.fastestMebibytesPerSecond = rate;
  NoteCounters(statistics, counters);
}

void AddReaderInterval(RunStatistics* statistics, const Tally& reader) {
  Tally& current = statistics->current;
  current.bytes += reader.bytes;
  current.blocks += reader.blocks;
  current.zeroFilledBlocks += reader.zeroFilledBlocks;
  current.shortReads += reader.shortReads;
  MergeLatencies(reader.latency, &current.latency);
  // Each reader's backlog is its own: theirs together are the run's.
  const std::uint64_t backlog = current.pacing.backlog + reader.pacing.backlog;
  // AddPacing replaces the backlog with this reader's, so the sum is taken before the call and put
  // back after it.
  AddPacing(reader.pacing, &current.pacing);
  current.pacing.backlog = backlog;
}

// A batch still open in the reader is not carried over, so its last RecordBatchTime must come
// before this.
void AddReaderParts(RunStatistics* statistics, const RunStatistics& reader) {
  PartFit& fit = statistics->partFit;
  for (int p = 0; p < kDeviceParts; ++p) {
    PartTally& part = statistics->parts[p];
    part.blocks += reader.parts[p].blocks;
    part.bytesRead += reader.parts[p].bytesRead;
    part.sharedNanoseconds += reader.parts[p].sharedNanoseconds;
    part.latencyNanoseconds += reader.parts[p].latencyNanoseconds;
    fit.timeProducts[p] += reader.partFit.timeProducts[p];
    for (int q = 0; q < kDeviceParts; ++q) fit.products[p][q] += reader.partFit.products[p][q];
  }
  fit.nanoseconds = std::max(fit.nanoseconds, reader.partFit.nanoseconds);
}

// Adds one batch to the sums of a least-squares fit in which the batch's time is each part's block
// count times that part's time per block. Four blocks in 800 ns, three in part 0 and one in part
// 2, charge those parts 600 and 200 ns, and add 150 and 50 to their time products and 9/16, 3/16
// and 1/16 to products [0][0], [0][2] and [2][2].
void RecordBatchTime(RunStatistics* statistics, std::int64_t nanoseconds) {
  PartFit& fit = statistics->partFit;
  // A batch of nothing but short reads has no counted blocks: its time is left out, and the
  // divisions below never see zero.
  if (fit.batchBlocks == 0) return;
  fit.nanoseconds += nanoseconds;
  // One over the square of the block count, so that batches weigh by their time per block and
  // large ones do not dominate.
  const double weight = 1.0 / (static_cast<double>(fit.batchBlocks) * fit.batchBlocks);
  const double time = static_cast<double>(nanoseconds) * weight;
  // Rounds down: 100 ns over 3 blocks charges 33 to each and drops 1.
  const std::int64_t share = nanoseconds / fit.batchBlocks;
  // The parts touched, in order: the products are symmetric, and only
  // those with p <= q are kept.
  unsigned touched = 0;
  // One bit per part, so part numbers must stay below the width of an unsigned.
  for (std::uint32_t i = 0; i < fit.batchPartCount; ++i) touched |= 1u << fit.batchParts[i];
  for (unsigned rows = touched; rows != 0; rows &= rows - 1) {
    const int p = __builtin_ctz(rows);
    const std::uint32_t n = fit.batchCounts[p];
    statistics->parts[p].sharedNanoseconds += share * static_cast<std::int64_t>(n);
    fit.timeProducts[p] += n * time;
    const double row = n * weight;
    // Starts from the rows still left, whose lowest bit is p, so q is never below p.
    for (unsigned columns = rows; columns != 0; columns &= columns - 1) {
      const int q = __builtin_ctz(columns);
      fit.products[p][q] += row * fit.batchCounts[q];
    }
  }
  // Clears just the entries used. RecordTimedBlock lists a part when its count is 0, so a stale
  // count would keep it out of the next batch.
  for (std::uint32_t i = 0; i < fit.batchPartCount; ++i) fit.batchCounts[fit.batchParts[i]] = 0;
  fit.batchPartCount = 0;
  fit.batchBlocks = 0;
}

void StartInterval(RunStatistics* statistics, double startSeconds) {
  IntervalRecord& current = statistics->current;
  current.index = statistics->totals.intervals + 1;
  current.startSeconds = startSeconds;
  current.endSeconds = startSeconds;
  ClearTally(&current);
}

double ShareOf(const TimeShare& share) {
  return share.known && share.ofNanoseconds > 0
             ? static_cast<double>(share.nanoseconds) / static_cast<double>(share.ofNanoseconds)
             : NAN;
}

double MebibytesPerSecondOf(const Tally& tally) {
  return tally.seconds > 0 ? MebibytesOf(tally.bytes) / tally.seconds : 0.0;
}

double ReadsPerSecondOf(const Tally& tally) {
  return tally.seconds > 0 ? static_cast<double>(tally.blocks) / tally.seconds : NAN;
}

// The rates, confidence and zero share cover completed intervals, while the parts' sums also hold
// blocks of an interval never closed.
RunFigures FiguresOf(const RunStatistics& statistics) {
  RunFigures figures;
  figures.mebibytesPerSecond = MebibytesPerSecondOf(statistics.totals);
  figures.readsPerSecond = ReadsPerSecondOf(statistics.totals);
  figures.confidence = ConfidenceOf(statistics.history);
  figures.parts = PartsOf(statistics);
  figures.zeroFilledShare = ZeroFilledShareOf(statistics.totals);
  return figures;
}

// Three seconds of summed service time within 1.5 seconds make a mean of 2 reads.
double MeanReadsInFlight(const Tally& tally) {
  return tally.seconds > 0 ? static_cast<double>(tally.pacing.serviceNanoseconds) /
                                 (tally.seconds * 1e9)
                           : NAN;
}

// At 500 reads per second up to 50 may be waiting; at 5 per second the floor of 1 applies.
bool DeviceKeptUp(const RunStatistics& statistics) {
  const double allowed = std::max(1.0, statistics.pacing.readsPerSecond / 10);
  return static_cast<double>(statistics.totals.pacing.backlog) <= allowed;
}

const char* DescribeArrivals(Arrivals arrivals) {
  return arrivals == Arrivals::kPoisson ? "poisson" : "uniform";
}

double ZeroFilledShareOf(const RunTotals& totals) {
  return totals.blocks > 0 ? static_cast<double>(totals.zeroFilledBlocks) /
                                 static_cast<double>(totals.blocks)
                           : 0;
}
