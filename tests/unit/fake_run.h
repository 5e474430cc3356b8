// The unit tests' support, the same on every platform: the whole program run
// on the stand-in platform, the device it reads, and its output read back as
// lines and JSON events.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/fake/operations.h"
#include "support/json_lines.h"
#include "support/scratch.h"
#include "support/text_lines.h"

using test_support::kMiB;
using test_support::ParseJsonLines;
using test_support::SplitLines;
inline const char kDrive[] = R"(\\.\C:)";

// The usual device at kDrive: large enough that every read comes back
// whole, with 512-byte logical and 4096-byte physical sectors.
inline platform::FakeOperations& WithDevice(platform::FakeOperations& fake) {
  fake.AddDevice(kDrive, {100000 * kMiB, 512, 4096});
  return fake;
}

inline int RunProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage = arguments;
  storage.insert(storage.begin(), "randread");
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  return RunBenchmark(static_cast<int>(storage.size()), argv.data(), platform::RealSystem());
}

// The objects of `objects` whose event is `name`, in their order.
inline std::vector<nlohmann::json> EventsNamed(const std::vector<nlohmann::json>& objects,
                                               const std::string& name) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& object : objects) {
    if (object.value("event", "") == name) found.push_back(object);
  }
  return found;
}
