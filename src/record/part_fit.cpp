#include "record/part_fit.h"

#include <algorithm>
#include <cmath>

#include "record/run_record.h"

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
