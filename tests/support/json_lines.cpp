#include "support/json_lines.h"

#include <gtest/gtest.h>

#include "support/text_lines.h"

namespace test_support {

std::vector<nlohmann::json> ParseJsonLines(const std::string& output) {
  std::vector<nlohmann::json> objects;
  for (const std::string& line : SplitLines(output)) {
    try {
      objects.push_back(nlohmann::json::parse(line));
    } catch (const nlohmann::json::exception& error) {
      ADD_FAILURE() << "not JSON: " << line << " (" << error.what() << ")";
    }
  }
  return objects;
}

}  // namespace test_support
