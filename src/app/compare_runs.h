// A run compared with an earlier one (--compare): the earlier run read and
// checked before the device is touched, its device's size checked against
// this one's, the points compared after the run and the --fail-slower
// verdict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "record/comparison.h"
#include "record/previous_run.h"
#include "report/report.h"

// The earlier run, where one is compared with.
struct ComparedRun {
  // False without --compare, and where the run was asked to end while the
  // file was read: it then ends as a key does, with nothing to compare.
  bool compare = false;
  PreviousRun previous;
};

// Reads --compare's file whole and checks that it has a point in common
// with the points this run will measure. False after the refusal's line on
// standard error: nothing is measured for a comparison that cannot be made.
bool ReadComparedRun(platform::System& system, const RunOptions& options, ComparedRun* compared);

// False, after the refusal's line, where `expectedBytes` is not zero and
// is not the opened device's size.
bool CheckComparedSize(std::int64_t expectedBytes, std::int64_t deviceBytes,
                       const std::string& file);

// Reports each point both runs measured. Returns the run's exit status: 3
// where a point is clearly slower by more than --fail-slower asks, -1
// where the report could not be written, else 0.
int CompareWithPrevious(const RunOptions& options, OutputFormat format,
                        const PreviousRun& previous, const std::vector<PointFigures>& measured);
