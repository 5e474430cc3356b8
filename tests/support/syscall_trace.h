// The system calls a program made, as strace records them, for tests that
// must see what the program did to a device rather than what it printed.
//
//   const std::vector<std::string> argv =
//       TracedCommand(traceFile, "openat,pread64", {RANDREAD_BINARY, "loop3:"});
//   ... run argv, e.g. in a TerminalSession ...
//   for (const TracedCall& call : ReadTrace(traceFile)) ...
//
// File descriptors appear with their paths (strace -y): "4</dev/loop3>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct TracedCall {
  int pid = 0;
  std::string name;                    // "pread64"
  std::vector<std::string> arguments;  // as strace prints them: "4</dev/loop3>", "\"/dev/null\""
  std::string result;                  // "1048576", "3</dev/loop3>", "-1 ENOENT (No such file ...)"
};

// "" when strace can trace a program here, otherwise why not.
std::string StraceProblem();

// The command line that runs `command` under strace, following its children,
// recording only `syscalls` (a comma-separated list) into traceFile.
std::vector<std::string> TracedCommand(const std::string& traceFile, const std::string& syscalls,
                                       const std::vector<std::string>& command);

// The finished calls in a trace; lines that are no call (signals, exits) are
// left out.
std::vector<TracedCall> ReadTrace(const std::string& traceFile);

// The number a call returned (-1 for a failure), or the file descriptor.
std::int64_t ResultValue(const TracedCall& call);

// The path an open call names, without quotes; "" if it names none.
std::string OpenedPath(const TracedCall& call);

// The flags an open call passed ("O_RDONLY|O_CLOEXEC|O_PATH").
std::string OpenFlags(const TracedCall& call);

// Whether `flags` (as OpenFlags gives them) holds `flag` ("O_DIRECT").
bool HasFlag(const std::string& flags, const std::string& flag);

}  // namespace test_support
