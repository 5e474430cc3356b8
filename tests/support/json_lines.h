// A JSON Lines run as tests read it back: one object per line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace test_support {

// The objects of `output`, one per line; a line that is not JSON is a
// failure of the test, and is left out.
std::vector<nlohmann::json> ParseJsonLines(const std::string& output);

// The objects of a finished run of `randread --json`, checked for their
// shape: exit status 0, a start, at least `minimumIntervals` intervals, a
// summary last. Empty, having failed the test, when not so.
std::vector<nlohmann::json> JsonRun(const CommandResult& run, std::size_t minimumIntervals);

}  // namespace test_support
