/*
 * Builds the command line that runs a program under strace, then turns the file strace wrote into
 * records a test can query. TracedCommand only returns the arguments: the caller must run them to
 * the end before ReadTrace opens the file. ReadTrace offers each line to ParseCall and keeps what
 * it accepts. The remaining functions work on one record, and OpenFlags gives the text that
 * HasFlag searches.
 */
#include "support/syscall_trace.h"

#include <cstdlib>
#include <fstream>

#include "support/scratch.h"
#include "support/text_lines.h"

namespace test_support {
namespace {

// "PID name(arg, arg, ...) = result"; false for any other line.
bool ParseCall(const std::string& line, TracedCall* call) {
  // With -f, a call that another process interrupts is written as two lines, neither holding all
  // the arguments and the result. Both are dropped, so such a call is missing from the records.
  if (line.find("<unfinished") != std::string::npos || line.find(" resumed>") != std::string::npos) {
    return false;
  }
  // strace pads the PID to five columns: "123   openat(" as well as "12345 openat(".
  const std::string::size_type space = line.find(' ');
  // For "123   openat(" space is 3 and name is 6. Without any space the search starts at npos and
  // yields npos, which the check below rejects before either is used.
  const std::string::size_type name = line.find_first_not_of(' ', space);
  const std::string::size_type open = line.find('(');
  if (space == std::string::npos || name == std::string::npos || open == std::string::npos ||
      open < name) {
    return false;
  }
  call->pid = std::atoi(line.substr(0, space).c_str());
  call->name = line.substr(name, open - name);
  // Rejects strace's own notes that hold a parenthesis: "+++ killed by SIGSEGV (core dumped) +++"
  // gives a name with spaces.
  if (call->name.empty() || call->name.find(' ') != std::string::npos) return false;

  call->arguments.clear();
  std::string current;
  // A comma splits only at depth 0 and outside quotes, so "{a=1, b=2}" stays one argument. The
  // parenthesis that closes the call is the first one met at depth 0.
  int depth = 0;
  bool quoted = false;
  std::string::size_type i = open + 1;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      current += c;
      // Takes the escaped character along, so that \" does not end the string.
      if (c == '\\' && i + 1 < line.size()) {
        current += line[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == ')' && depth == 0) {
      break;
    } else if (c == ')' || c == ']' || c == '}' || c == '>') {
      --depth;
    } else if (c == ',' && depth == 0) {
      call->arguments.push_back(Trimmed(current, " "));
      current.clear();
      continue;
    }
    current += c;
  }
  if (i >= line.size()) return false;
  // "getpid()" gets an empty list, not one empty argument.
  if (!Trimmed(current, " ").empty()) call->arguments.push_back(Trimmed(current, " "));
  // Searched from the closing parenthesis on, so an " = " inside an argument is not taken for the
  // result.
  const std::string::size_type equals = line.find(" = ", i);
  if (equals == std::string::npos) return false;
  call->result = line.substr(equals + 3);
  return true;
}

}  // namespace

std::string StraceProblem() {
  // Tries a real trace, because an installed strace can still be refused permission to trace.
  const CommandResult probe = RunCommand({"strace", "-qq", "-o", "/dev/null", "true"});
  if (probe.finished && probe.exitCode == 0) return std::string();
  if (probe.finished && probe.exitCode == 127) return "strace is not installed";
  return "strace cannot trace here: " + probe.output;
}

std::vector<std::string> TracedCommand(const std::string& traceFile, const std::string& syscalls,
                                       const std::vector<std::string>& command) {
  // -s 0: no buffer contents, which would only make the trace large.
  std::vector<std::string> argv = {"strace", "-f", "-qq", "-y", "-s", "0", "-e", "signal=none",
                                   "-e", "trace=" + syscalls, "-o", traceFile};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

std::vector<TracedCall> ReadTrace(const std::string& traceFile) {
  std::vector<TracedCall> calls;
  std::ifstream trace(traceFile);
  std::string line;
  TracedCall call;
  while (std::getline(trace, line)) {
    if (ParseCall(line, &call)) calls.push_back(call);
  }
  return calls;
}

// Parsing stops at the first character that is no digit: "3</dev/loop3>" gives 3 and "-1 ENOENT
// (...)" gives -1.
std::int64_t ResultValue(const TracedCall& call) {
  return std::strtoll(call.result.c_str(), nullptr, 10);
}

std::string OpenedPath(const TracedCall& call) {
  for (const std::string& argument : call.arguments) {
    if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
      return argument.substr(1, argument.size() - 2);
    }
  }
  return std::string();
}

std::string OpenFlags(const TracedCall& call) {
  // The flags follow the quoted path, wherever that stands, so open and openat are read alike.
  for (std::size_t i = 0; i + 1 < call.arguments.size(); ++i) {
    const std::string& argument = call.arguments[i];
    if (argument.size() >= 2 && argument.front() == '"') return call.arguments[i + 1];
  }
  return std::string();
}

// Compares whole names between the bars: "O_DIRECT" is not found in "O_RDONLY|O_DIRECTORY".
bool HasFlag(const std::string& flags, const std::string& flag) {
  std::string::size_type start = 0;
  while (start <= flags.size()) {
    std::string::size_type end = flags.find('|', start);
    if (end == std::string::npos) end = flags.size();
    if (flags.compare(start, end - start, flag) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace test_support
