// A failed step as the user is told of it: the line the text output prints,
// and its parts for the JSON output.
#pragma once

#include <cstdint>
#include <string>

struct StepFailure {
  std::string step;  // "ReadFile": the operation named before "()" in the line
  bool hasCode = false;
  std::uint32_t code = 0;
  std::string message;  // the line without its line end: "ReadFile() failed: 5"
  // What happened, in words ("No such file or directory"); empty: the
  // system's words for the code, where there is one.
  std::string explanation;
  // The device the step used, as the system's users name it (/dev/sdz);
  // empty where none is known.
  std::string device;
  // Where no device is known: the path the failure is about.
  std::string path;
};

// `words` such as "ReadFile() failed", followed by ": " and the code.
StepFailure DescribeFailure(const char* words, std::uint32_t code);
// `words` alone, for a failure with no code.
StepFailure DescribeFailure(const char* words);

// `failure` on `device`, named as the system's users name it (/dev/sdb1).
StepFailure OnDevice(StepFailure failure, const std::string& device);
