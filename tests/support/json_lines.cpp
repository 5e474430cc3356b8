/*
 * Turns a run's output into JSON objects, reporting bad lines as test failures without throwing,
 * then checks that they form a complete run.
 */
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

std::vector<nlohmann::json> JsonRun(const CommandResult& run, std::size_t minimumIntervals) {
  EXPECT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<nlohmann::json> objects = ParseJsonLines(run.output);
  // The size test comes first, so front() and back() never see an empty vector. With
  // minimumIntervals 3, at least 5 objects are needed.
  if (objects.size() < minimumIntervals + 2 || objects.front().value("event", "") != "start" ||
      objects.back().value("event", "") != "summary") {
    ADD_FAILURE() << "not a whole run: " << run.output;
    return {};
  }
  return objects;
}

}  // namespace test_support
