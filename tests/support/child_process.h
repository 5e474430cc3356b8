// Child processes for tests: started with chosen standard streams, waited
// for with a bound, killed when the bound passes, their output collected.
// RunCommand (scratch.h) and TerminalSession (terminal_session.h) are built
// on these.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct ChildOptions {
  int input = -1;   // its standard input; -1: /dev/null
  int output = -1;  // its standard output
  int error = -1;   // its standard error; -1: the same as `output`
  // When set: the child leads a new session with this terminal as its
  // controlling terminal.
  int controllingTerminal = -1;
  std::string workingDirectory;  // empty: this process's
  // Every signal at its default action and none blocked, as a login shell
  // starts commands, and no core dumps.
  bool defaultSignals = false;
};

// Starts argv[0], looked up in PATH; the child holds no descriptor but its
// three standard ones. Returns its pid, or -1. A child that cannot change to
// its working directory exits with 126; one that cannot be run, with 127.
pid_t StartChild(const std::vector<std::string>& argv, const ChildOptions& options);

// Waits at most timeoutSeconds for the child to end; true, with its wait
// status, when it did. Between looks it runs `meanwhile`, which should take
// about 10 ms (reading the child's output, say), or sleeps 10 ms.
bool WaitForChild(pid_t pid, double timeoutSeconds, int* status,
                  const std::function<void()>& meanwhile = nullptr);

// Kills the child with SIGKILL (and its whole process group with
// `wholeGroup`) and reaps it; returns its wait status.
int KillChild(pid_t pid, bool wholeGroup);

// A run whose standard output is read here (options.output is set to a pipe
// for it): `signal` is sent once that output holds `lines` complete lines,
// then the run is waited for. Every wait is bounded by timeoutSeconds in
// all; a run still going then is killed.
struct SignalledRun {
  bool signalled = false;  // the lines came, and the signal was sent
  bool finished = false;   // it ended by itself (or by the signal) in time
  int status = 0;          // its wait status
  std::string output;
};
SignalledRun SignalAfterLines(const std::vector<std::string>& argv, ChildOptions options,
                              std::size_t lines, int signal, double timeoutSeconds);

// Appends what arrives on `fd` to *text until every writer has closed it
// or timeoutSeconds pass; true when it was closed.
bool CollectOutput(int fd, double timeoutSeconds, std::string* text);

}  // namespace test_support
