/*
 * Swaps descriptor 1 for a temporary file around one RunBenchmark call, so that its status and its
 * text come back together.
 */
#include "support/in_process_run.h"

#include <unistd.h>

#include <cstdio>

#include "app/run.h"

namespace test_support {

RunOutcome RunInThisProcess(platform::System& body, std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  RunOutcome run;
  std::FILE* file = std::tmpfile();
  // Text buffered earlier must leave through the old descriptor 1, or it would land in the
  // capture.
  std::fflush(stdout);
  const int saved = ::dup(1);
  if (file == nullptr || saved < 0 || ::dup2(::fileno(file), 1) < 0) {
    run.output = "(standard output could not be captured)";
    return run;
  }
  run.status = RunBenchmark(static_cast<int>(arguments.size()), argv.data(), body);
  // What stdio still holds reaches the file only while descriptor 1 points there.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::rewind(file);
  char chunk[256];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    run.output.append(chunk, got);
  }
  std::fclose(file);
  return run;
}

}  // namespace test_support
