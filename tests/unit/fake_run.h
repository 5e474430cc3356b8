// Runs the whole program on the stand-in platform.
#pragma once

#include <string>
#include <vector>

#include "app/run.h"
#include "platform/fake/operations.h"
#include "support/scratch.h"

using test_support::kMiB;
inline const char kDrive[] = R"(\\.\C:)";

inline int RunProgram(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage = arguments;
  storage.insert(storage.begin(), "randread");
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  return RunBenchmark(static_cast<int>(storage.size()), argv.data());
}
