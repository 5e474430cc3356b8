// The unit tests' support, the same on every platform: the whole program run
// on the stand-in system (the model, its faults and turns: fake/world.h), the
// device it reads, and its output read back as lines and JSON events.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/fake/world.h"
#include "support/json_lines.h"
#include "support/scratch.h"
#include "support/text_lines.h"

using platform::fake::FailMode;
using platform::fake::Operation;
using test_support::kMiB;
using test_support::ParseJsonLines;
using test_support::SplitLines;
inline const char kDrive[] = R"(\\.\C:)";

// The usual device at kDrive: large enough that every read comes back
// whole, with 512-byte logical and 4096-byte physical sectors.
inline platform::fake::Model& WithDevice(platform::fake::World& world) {
  world.model.AddDevice(kDrive, {100000 * kMiB, 512, 4096});
  return world.model;
}

// The program run with `arguments` on `system`: the world's, or one over it.
inline int RunProgramOn(platform::System& system, const std::vector<std::string>& arguments) {
  std::vector<std::string> storage = arguments;
  storage.insert(storage.begin(), "randread");
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  return RunBenchmark(static_cast<int>(storage.size()), argv.data(), system);
}

// The program run with `arguments` on the world's system.
inline int RunProgram(platform::fake::World& world, const std::vector<std::string>& arguments) {
  return RunProgramOn(world.system(), arguments);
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

// A fault on the Nth call of `operation`; a read's at `step`.
inline platform::fake::Fault FaultAt(Operation operation, std::uint64_t nth,
                                     platform::ErrorCode code,
                                     platform::ReadStep step = platform::ReadStep::kReading) {
  platform::fake::Fault fault;
  fault.operation = operation;
  fault.nth = nth;
  fault.code = code;
  fault.step = step;
  return fault;
}
