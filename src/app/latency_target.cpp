// The search for the highest rate whose response-time percentile meets a
// latency target: bisection on the rate below the closed-loop maximum.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/load_runs.h"

namespace {

// The bracket is closed when it is this narrow against its top.
constexpr double kBracketShare = 0.05;
// Rates that miss down to this share of the maximum end the search: below
// it a step of the slowest percentile would run for hours.
constexpr double kLowestShare = 0.01;
// A step that kept to its rate and still had too few reads (its intervals
// began late) runs again, longer, at most this often.
constexpr int kMostRuns = 3;

// The percentile of the response times the goal names; false below the
// reads it is told from.
bool PercentileOf(const PointFigures& figures, double fraction, double* milliseconds) {
  if (!figures.latencyKnown || figures.readsTimed < ReadsForPercentile(fraction)) return false;
  if (fraction <= 0.5) {
    *milliseconds = figures.p50Ms;
  } else if (fraction <= 0.9) {
    *milliseconds = figures.p90Ms;
  } else if (fraction <= 0.99) {
    *milliseconds = figures.p99Ms;
  } else {
    if (!figures.p999Known) return false;
    *milliseconds = figures.p999Ms;
  }
  return true;
}

// Seconds enough for `reads` at `readsPerSecond`, with a tenth to spare and
// a second for the first interval's start.
std::int64_t SecondsFor(std::uint64_t reads, double readsPerSecond) {
  return static_cast<std::int64_t>(std::ceil(1.1 * static_cast<double>(reads) / readsPerSecond)) +
         1;
}

// One step at `readsPerSecond`, run again longer until it has the reads
// its percentile needs, and judged. False after a failure.
bool RunStep(double readsPerSecond, std::int64_t stepSeconds, const LatencyGoal& goal,
             const PacedStep& step, TargetStep* judged) {
  const std::uint64_t needed = ReadsForPercentile(goal.fraction);
  std::int64_t seconds = std::max(stepSeconds, SecondsFor(needed, readsPerSecond));
  for (int run = 1;; ++run) {
    *judged = TargetStep{};
    judged->seconds = seconds;
    if (!step(readsPerSecond, seconds, &judged->figures)) return false;
    const PointFigures& figures = judged->figures;
    if (figures.interrupted) return true;
    // Behind its rate, a step misses it whatever its reads took: its
    // backlog, and with it the response times, grow for as long as it runs.
    const bool keptUp = figures.intervals > 0 && figures.keptUp;
    judged->percentileKnown = PercentileOf(figures, goal.fraction, &judged->percentileMs);
    if (judged->percentileKnown) {
      judged->met =
          keptUp && judged->percentileMs * 1e6 <= static_cast<double>(goal.nanoseconds);
      return true;
    }
    if (!keptUp || run == kMostRuns) return true;
    const std::uint64_t had = std::max<std::uint64_t>(figures.readsTimed, 1);
    seconds = std::max(seconds + 1,
                       static_cast<std::int64_t>(std::ceil(
                           1.1 * static_cast<double>(seconds) * static_cast<double>(needed) /
                           static_cast<double>(had))));
  }
}

}  // namespace

std::uint64_t ReadsForPercentile(double fraction) {
  return static_cast<std::uint64_t>(std::llround(10 / (1 - fraction)));
}

bool SearchHighestRate(std::int64_t stepSeconds, const PacedStep& step, TargetSearch* search) {
  const double most = std::round(search->closedLoopReadsPerSecond);
  if (!(most >= 1)) return true;
  const double lowest = std::max(1.0, std::round(kLowestShare * most));
  double met = 0;
  double missed = 0;
  double rate = most;
  while (true) {
    TargetStep judged;
    if (!RunStep(rate, stepSeconds, search->goal, step, &judged)) return false;
    search->steps.push_back(judged);
    if (judged.figures.interrupted) {
      search->interrupted = true;
      break;
    }
    (judged.met ? met : missed) = rate;
    if (missed == 0) break;  // the maximum itself met it
    if (met > 0 && missed - met <= kBracketShare * missed) break;
    if (met == 0 && missed <= lowest) break;
    rate = std::max(lowest, std::round(met > 0 ? (met + missed) / 2 : missed / 2));
    // Whole rates: a bracket a read per second wide has no middle.
    if (rate <= met || rate >= missed) break;
  }
  search->metReadsPerSecond = met;
  search->missedReadsPerSecond = missed;
  return true;
}

int RunLatencyTarget(platform::System& system, Reporter& reporter, const RunOptions& options,
                     const ProbedVolume& probed) {
  PointSettings settings;
  settings.blockBytesGiven = options.blockBytesGiven;
  settings.timeLimitSeconds = options.timeLimitSeconds;
  TargetSearch search;
  search.goal.name = options.targetName;
  search.goal.fraction = options.targetFraction;
  search.goal.nanoseconds = options.targetNanoseconds;

  Point closedLoop = options.points.front();
  closedLoop.pacing.readsPerSecond = 0;
  LoadPointTag maximum;
  maximum.label = "max";
  maximum.progress = "latency target, the closed-loop maximum";
  maximum.seconds = options.timeLimitSeconds;
  reporter.BeginLoadPoint(maximum);
  PointFigures most;
  RunEnding ending = RunEnding::Time;
  if (!MeasurePoint(system, reporter, probed, closedLoop, settings, &most, &ending)) return -1;
  search.interrupted = ending != RunEnding::Time;
  if (!search.interrupted && std::isfinite(most.readsPerSecond)) {
    search.closedLoopReadsPerSecond = most.readsPerSecond;
  }

  std::size_t number = 0;
  const PacedStep step = [&](double readsPerSecond, std::int64_t seconds, PointFigures* figures) {
    Point paced = options.points.front();
    paced.pacing.readsPerSecond = readsPerSecond;
    char rate[48];
    std::snprintf(rate, sizeof rate, "%.0f", readsPerSecond);
    LoadPointTag tag;
    tag.label = "step " + std::to_string(++number);
    tag.progress = "latency target " + tag.label + ", " + rate + " reads/s";
    tag.seconds = seconds;
    reporter.BeginLoadPoint(tag);
    PointSettings stepSettings = settings;
    stepSettings.timeLimitSeconds = seconds;
    RunEnding stepEnding = RunEnding::Time;
    if (!MeasurePoint(system, reporter, probed, paced, stepSettings, figures, &stepEnding)) {
      return false;
    }
    figures->interrupted = stepEnding != RunEnding::Time;
    return true;
  };
  if (!search.interrupted && !SearchHighestRate(options.timeLimitSeconds, step, &search)) {
    return -1;
  }
  if (!reporter.LatencyTarget(search)) return -1;
  // Only a search that ran to its end is a verdict.
  if (!search.interrupted && options.failBelowReadsPerSecond >= 0 &&
      search.metReadsPerSecond < options.failBelowReadsPerSecond) {
    return 3;
  }
  return 0;
}
