// A JSON Lines run as tests read it back: one object per line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace test_support {

// The objects of `output`, one per line; a line that is not JSON is a
// failure of the test, and is left out.
std::vector<nlohmann::json> ParseJsonLines(const std::string& output);

}  // namespace test_support
