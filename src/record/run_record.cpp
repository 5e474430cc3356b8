#include "record/run_record.h"

#include <algorithm>
#include <cmath>

#include "record/steady_state.h"



void NoteCounters(RunStatistics* statistics, const platform::IoCounters* counters) {
  statistics->countersKnown = counters != nullptr;
  statistics->counters = counters != nullptr ? *counters : platform::IoCounters{};
}

namespace {

// Halves the history: each pair of neighbours becomes one batch of their
// combined time and data, so that memory stays fixed however long a run
// lasts, and the batches the confidence is computed from grow with it.
void MergeNeighbours(std::vector<IntervalRate>* intervals) {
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
  if (!from.known) return;
  into->known = true;
  into->readBalance += from.readBalance;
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

void AddTally(const Tally& from, Tally* into) {
  into->seconds += from.seconds;
  into->bytes += from.bytes;
  into->blocks += from.blocks;
  into->zeroFilledBlocks += from.zeroFilledBlocks;
  into->shortReads += from.shortReads;
  MergeLatencies(from.latency, &into->latency);
  AddOtherIo(from.otherIo, &into->otherIo);
  AddTimeShare(from.processor.running, &into->processor.running);
  AddTimeShare(from.processor.waiting, &into->processor.waiting);
}

void ClearTally(Tally* tally) {
  *tally = Tally{};
  ClearLatencies(&tally->latency);
}

}  // namespace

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
  StartInterval(statistics, 0);
  for (PartTally& part : statistics->parts) part = PartTally{};
  statistics->partFit = PartFit{};
  statistics->regionStart = regionStart;
  statistics->deviceBytes = deviceBytes;
  // Rounded up, so that the last part ends at the end of the device.
  statistics->partBytes =
      deviceBytes > kDeviceParts ? (deviceBytes + kDeviceParts - 1) / kDeviceParts : 1;
  NoteCounters(statistics, nullptr);
}

void FinishInterval(RunStatistics* statistics, double endSeconds, double seconds,
                    const platform::IoCounters* counters, std::uint64_t voidedBytes,
                    std::uint64_t inFlightBytes) {
  IntervalRecord& current = statistics->current;
  current.endSeconds = endSeconds;
  current.seconds = seconds;
  const platform::IoCounters& before = statistics->counters;
  // Counters that went backwards were reset under the run: unknown.
  current.otherIo = OtherIo{};
  if (counters != nullptr && statistics->countersKnown && counters->bytesRead >= before.bytesRead &&
      counters->bytesWritten >= before.bytesWritten) {
    const std::uint64_t read = counters->bytesRead - before.bytesRead;
    const std::uint64_t own = current.bytes + voidedBytes;
    current.otherIo.known = true;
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
}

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

void RecordBatchTime(RunStatistics* statistics, std::int64_t nanoseconds) {
  PartFit& fit = statistics->partFit;
  if (fit.batchBlocks == 0) return;
  fit.nanoseconds += nanoseconds;
  const double weight = 1.0 / (static_cast<double>(fit.batchBlocks) * fit.batchBlocks);
  const double time = static_cast<double>(nanoseconds) * weight;
  const std::int64_t share = nanoseconds / fit.batchBlocks;
  // The parts touched, in order: the products are symmetric, and only
  // those with p <= q are kept.
  unsigned touched = 0;
  for (std::uint32_t i = 0; i < fit.batchPartCount; ++i) touched |= 1u << fit.batchParts[i];
  for (unsigned rows = touched; rows != 0; rows &= rows - 1) {
    const int p = __builtin_ctz(rows);
    const std::uint32_t n = fit.batchCounts[p];
    statistics->parts[p].sharedNanoseconds += share * static_cast<std::int64_t>(n);
    fit.timeProducts[p] += n * time;
    const double row = n * weight;
    for (unsigned columns = rows; columns != 0; columns &= columns - 1) {
      const int q = __builtin_ctz(columns);
      fit.products[p][q] += row * fit.batchCounts[q];
    }
  }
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

RunFigures FiguresOf(const RunStatistics& statistics) {
  RunFigures figures;
  figures.mebibytesPerSecond = MebibytesPerSecondOf(statistics.totals);
  figures.readsPerSecond = ReadsPerSecondOf(statistics.totals);
  figures.confidence = ConfidenceOf(statistics.history);
  figures.parts = PartsOf(statistics);
  figures.zeroFilledShare = ZeroFilledShareOf(statistics.totals);
  return figures;
}

double StudentT95(int degreesOfFreedom) {
  static constexpr double kSmall[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306,
                                      2.262,  2.228, 2.201, 2.179, 2.160, 2.145, 2.131, 2.120,
                                      2.110,  2.101, 2.093, 2.086, 2.080, 2.074, 2.069, 2.064,
                                      2.060,  2.056, 2.052, 2.048, 2.045, 2.042};
  if (degreesOfFreedom < 1) return NAN;
  if (degreesOfFreedom <= 30) return kSmall[degreesOfFreedom - 1];
  // Beyond the table, linear in 1/df between the usual rows; 1.960 at
  // infinity.
  static constexpr double kRows[][2] = {{30, 2.042}, {40, 2.021}, {60, 2.000}, {120, 1.980}};
  const double inverse = 1.0 / degreesOfFreedom;
  for (std::size_t i = 0; i + 1 < sizeof kRows / sizeof kRows[0]; ++i) {
    if (degreesOfFreedom <= kRows[i + 1][0]) {
      const double a = 1.0 / kRows[i][0];
      const double b = 1.0 / kRows[i + 1][0];
      return kRows[i][1] + (kRows[i + 1][1] - kRows[i][1]) * (a - inverse) / (a - b);
    }
  }
  return 1.960 + (1.980 - 1.960) * inverse * 120;
}

Confidence ConfidenceOf(const std::vector<IntervalRate>& intervals) {
  Confidence confidence;
  double mebibytes = 0;
  double seconds = 0;
  double sum = 0;
  for (const IntervalRate& interval : intervals) {
    mebibytes += MebibytesOf(interval.bytes);
    seconds += interval.seconds;
    sum += interval.Rate();
  }
  confidence.average = seconds > 0 ? mebibytes / seconds : 0;
  const std::size_t n = intervals.size();
  if (n < 3 || confidence.average <= 0) return confidence;
  const double mean = sum / static_cast<double>(n);
  double squares = 0;
  for (const IntervalRate& interval : intervals) {
    squares += (interval.Rate() - mean) * (interval.Rate() - mean);
  }
  const double deviation = std::sqrt(squares / static_cast<double>(n - 1));
  const double halfWidth =
      StudentT95(static_cast<int>(n - 1)) * deviation / std::sqrt(static_cast<double>(n));
  confidence.known = true;
  confidence.halfWidthPercent = 100 * halfWidth / confidence.average;
  std::vector<RatePoint> points;
  points.reserve(n);
  for (const IntervalRate& interval : intervals) {
    points.push_back({interval.startSeconds, interval.Rate()});
  }
  confidence.settledAfterSeconds = SettledAfterSeconds(points);
  return confidence;
}

namespace {

// Solves the fit's normal equations for the parts that were read, by
// Gaussian elimination with partial pivoting. False where they have no
// single solution (parts always read in the same mix) or a part's time
// comes out not positive: the batches cannot tell the parts apart.
bool SolvePartTimes(const RunStatistics& statistics, double* nanosecondsPerRead) {
  const PartFit& fit = statistics.partFit;
  int index[kDeviceParts];
  int n = 0;
  for (int p = 0; p < kDeviceParts; ++p) {
    if (statistics.parts[p].blocks > 0) index[n++] = p;
  }
  double a[kDeviceParts][kDeviceParts + 1];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      a[i][j] = fit.products[std::min(index[i], index[j])][std::max(index[i], index[j])];
    }
    a[i][n] = fit.timeProducts[index[i]];
  }
  for (int column = 0; column < n; ++column) {
    int pivot = column;
    for (int row = column + 1; row < n; ++row) {
      if (std::fabs(a[row][column]) > std::fabs(a[pivot][column])) pivot = row;
    }
    // Relative to the part's own reads: below it, the column is a mix of
    // the others.
    if (!(std::fabs(a[pivot][column]) >
          1e-9 * fit.products[index[column]][index[column]])) {
      return false;
    }
    for (int j = 0; j <= n; ++j) std::swap(a[column][j], a[pivot][j]);
    for (int row = 0; row < n; ++row) {
      if (row == column) continue;
      const double factor = a[row][column] / a[column][column];
      for (int j = column; j <= n; ++j) a[row][j] -= factor * a[column][j];
    }
  }
  for (int i = 0; i < n; ++i) {
    const double time = a[i][n] / a[i][i];
    if (!(time > 0)) return false;
    nanosecondsPerRead[index[i]] = time;
  }
  return true;
}

}  // namespace

namespace {

// How far apart the parts' times per read lie: the reads' mean squared
// logarithm of their part's time against all parts' mean. Zero where a
// time is not positive, which tells nothing.
double SpreadOf(const PartTally (&parts)[kDeviceParts], const double (&nanoseconds)[kDeviceParts]) {
  double reads = 0;
  double time = 0;
  for (int p = 0; p < kDeviceParts; ++p) {
    if (parts[p].blocks == 0) continue;
    if (!(nanoseconds[p] > 0)) return 0;
    reads += static_cast<double>(parts[p].blocks);
    time += nanoseconds[p];
  }
  if (!(time > 0)) return 0;
  double squares = 0;
  for (int p = 0; p < kDeviceParts; ++p) {
    if (parts[p].blocks == 0) continue;
    const auto n = static_cast<double>(parts[p].blocks);
    const double logarithm = std::log(nanoseconds[p] / n / (time / reads));
    squares += n * logarithm * logarithm;
  }
  return squares / reads;
}

}  // namespace

std::vector<PartRate> PartsOf(const RunStatistics& statistics) {
  double fitted[kDeviceParts] = {};
  const bool solved = SolvePartTimes(statistics, fitted);
  // Each part's time, by the fit and by the latencies.
  double byFit[kDeviceParts] = {};
  double byLatency[kDeviceParts] = {};
  for (int p = 0; p < kDeviceParts; ++p) {
    const PartTally& tally = statistics.parts[p];
    byFit[p] = solved ? fitted[p] * static_cast<double>(tally.blocks)
                      : static_cast<double>(tally.sharedNanoseconds);
    byLatency[p] = static_cast<double>(tally.latencyNanoseconds);
  }
  const double(&nanoseconds)[kDeviceParts] =
      SpreadOf(statistics.parts, byLatency) > SpreadOf(statistics.parts, byFit) ? byLatency
                                                                                 : byFit;
  double sum = 0;
  for (int p = 0; p < kDeviceParts; ++p) {
    if (statistics.parts[p].blocks > 0 && nanoseconds[p] > 0) sum += nanoseconds[p];
  }
  // Only the parts' relative times are the fit's: together they take the
  // time the reads were read in, once, however many readers read them.
  const double scale = sum > 0 && statistics.partFit.nanoseconds > 0
                           ? static_cast<double>(statistics.partFit.nanoseconds) / sum
                           : 1;
  std::vector<PartRate> parts(kDeviceParts);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const PartTally& tally = statistics.parts[i];
    parts[i].firstByte =
        statistics.regionStart + statistics.partBytes * static_cast<std::int64_t>(i);
    parts[i].endByte = std::min(parts[i].firstByte + statistics.partBytes,
                                statistics.regionStart + statistics.deviceBytes);
    parts[i].blocks = tally.blocks;
    if (tally.blocks > 0 && nanoseconds[i] > 0) {
      parts[i].mebibytesPerSecond =
          MebibytesOf(tally.bytesRead) / (scale * nanoseconds[i] * 1e-9);
    }
  }
  return parts;
}

double ZeroFilledShareOf(const RunTotals& totals) {
  return totals.blocks > 0 ? static_cast<double>(totals.zeroFilledBlocks) /
                                 static_cast<double>(totals.blocks)
                           : 0;
}
