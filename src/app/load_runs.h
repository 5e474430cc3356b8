// The runs that choose their own rates, each after the closed-loop maximum
// of the point -b, -q and -j name: the curve (paced points at percents of
// that maximum) and the search for the highest rate whose response-time
// percentile meets a latency target.
#pragma once

#include <cstdint>
#include <functional>

#include "app/options.h"
#include "app/run_point.h"
#include "record/load_runs.h"
#include "report/reporter.h"

// The curve: the closed-loop maximum, then each of `options.curvePercents`
// of its reads per second, paced, each point set up anew as a profile is;
// a key or a signal ends it. Then the table. Returns 0, or -1 after a
// failure, whose line has been reported.
int RunCurve(platform::System& system, Reporter& reporter, const RunOptions& options,
             const ProbedVolume& probed);

// The reads a percentile is told from: 10 / (1 - p), so that at least ten
// lie above it (20 for p50, 1000 for p99).
std::uint64_t ReadsForPercentile(double fraction);

// One paced run at `readsPerSecond` for `seconds`: fills `figures`
// (figures->interrupted where a key or a signal ended it). False after a
// failure, whose line has been reported.
using PacedStep =
    std::function<bool(double readsPerSecond, std::int64_t seconds, PointFigures* figures)>;

// The bisection on the rate between nothing and `search->closedLoopReadsPerSecond`:
// the maximum first, then the middle of the bracket, each step at least
// `stepSeconds` long and lengthened until it has ReadsForPercentile reads,
// until the bracket is within 5% of its top or the rates that miss reach
// 1% of the maximum. Rates asked are whole reads per second. Fills `search`
// (its goal and maximum given); false after a failed step.
bool SearchHighestRate(std::int64_t stepSeconds, const PacedStep& step, TargetSearch* search);

// --latency-target: the closed-loop maximum, the search, its line. Returns
// 0, 3 where --fail-below's rate was not met, or -1 after a failure.
int RunLatencyTarget(platform::System& system, Reporter& reporter, const RunOptions& options,
                     const ProbedVolume& probed);
