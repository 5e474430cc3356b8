/*
 * Builds a failure record from its printed line, with the coded form extending the plain one and
 * the device added to a copy afterwards.
 */
#include "volume/step_failure.h"


StepFailure DescribeFailure(const char* words) {
  StepFailure failure;
  failure.message = words;
  // "ReadFile() failed" gives step "ReadFile"; words without "()" leave step empty.
  const std::string::size_type call = failure.message.find("()");
  if (call != std::string::npos) failure.step = failure.message.substr(0, call);
  return failure;
}

StepFailure DescribeFailure(const char* words, std::uint32_t code) {
  StepFailure failure = DescribeFailure(words);
  failure.hasCode = true;
  failure.code = code;
  failure.message += ": " + std::to_string(code);
  return failure;
}

StepFailure OnDevice(StepFailure failure, const std::string& device) {
  failure.device = device;
  return failure;
}
