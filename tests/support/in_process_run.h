// The whole program run in the test's own process over a body of the system
// seam (the Linux body on a loop device, with its calls faulted on cue), its
// standard output read back as a test sees it.
#pragma once

#include <string>
#include <vector>

namespace platform {
class System;
}

namespace test_support {

struct RunOutcome {
  int status = 0;      // what RunBenchmark returned
  std::string output;  // its standard output, whole
};

// Runs RunBenchmark(arguments) over `body`, with file descriptor 1 itself,
// not only stdout, sent to a temporary file for the length of the run, and
// put back after.
RunOutcome RunInThisProcess(platform::System& body, std::vector<std::string> arguments);

}  // namespace test_support
