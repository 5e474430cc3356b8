// Runs of the real program whose sanitizer reports, in the sanitized build,
// end the run at once and land in its output; in a plain build the settings
// change nothing.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> SanitizedCommand(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"env", "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1",
                                   "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}
