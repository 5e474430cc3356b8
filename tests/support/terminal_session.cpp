/*
 * Runs one program on a pseudo-terminal and gathers its output in a single thread. Output is read
 * only while a wait is in progress: the waits call Pump, which reads the terminal and the pipe and
 * hands the bytes to Append, which cuts and times the lines. A line's time is therefore when it
 * was read, and a test that pauses without a wait sees later times. The waits and Kill share pid_,
 * reaped_ and rawStatus_, so the program's status is collected once and kept for WaitForExit.
 */
#include "support/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "support/child_process.h"
#include "support/text_lines.h"

namespace test_support {
namespace {

std::string Hex(unsigned long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%#lx", value);
  return text;
}

// Adds nothing for equal values; differences are joined by "; ", as in "c_iflag 0x500 -> 0x100;
// c_oflag 0x5 -> 0".
void CompareField(const char* name, unsigned long before, unsigned long after, std::string* change) {
  if (before == after) return;
  *change += std::string(change->empty() ? "" : "; ") + name + " " + Hex(before) + " -> " + Hex(after);
}

}  // namespace

ExitStatus ExitedWith(int code) { return ExitStatus{true, false, code}; }
ExitStatus KilledBy(int signal) { return ExitStatus{true, true, signal}; }

std::string Describe(const ExitStatus& status) {
  if (!status.finished) return "still running at the deadline (then killed)";
  if (!status.signaled) return "exited with " + std::to_string(status.code);
  return "killed by signal " + std::to_string(status.code) + " (" + ::strsignal(status.code) + ")";
}

void PrintTo(const ExitStatus& status, std::ostream* out) { *out << Describe(status); }

TerminalSession::TerminalSession() {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    problem_ = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return;
  }
  // Only the program started here may hold the terminal.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // The same descriptor under a second name: the destructor closes it through master_ only.
  terminal_.fd = master_;
}

TerminalSession::~TerminalSession() {
  // Comes before the closes, so that the children are dealt with while the terminal still exists.
  Kill();
  if (pipe_.fd >= 0) ::close(pipe_.fd);
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

bool TerminalSession::Start(const std::vector<std::string>& argv, const SessionOptions& options) {
  // pid_ keeps its value after the program ends, so a session starts one program and refuses a
  // second.
  if (!problem_.empty() || pid_ != -1 || argv.empty()) return false;
  piped_ = options.output == OutputTo::Pipe;
  const bool filtered = piped_ && !options.outputFilter.empty();

  int output[2] = {-1, -1};
  int filterOutput[2] = {-1, -1};
  // Close-on-exec keeps stray copies out of the children: a filter that inherited the program's
  // write end would never see the end of its input.
  if (piped_ && ::pipe2(output, O_CLOEXEC) != 0) return false;
  if (filtered && ::pipe2(filterOutput, O_CLOEXEC) != 0) return false;

  // Taken before the child is made, so the times include the program's start-up.
  started_ = std::chrono::steady_clock::now();
  ChildOptions program;
  program.input = slave_;
  program.output = piped_ ? output[1] : slave_;
  // Standard error stays on the terminal even when standard output is piped, so Text() then leaves
  // it out and TerminalText() has it.
  program.error = slave_;
  program.controllingTerminal = slave_;
  program.workingDirectory = options.workingDirectory;
  program.defaultSignals = true;
  pid_ = StartChild(argv, program);
  if (filtered && pid_ > 0) {
    ChildOptions filter;
    filter.input = output[0];
    filter.output = filterOutput[1];
    filter.defaultSignals = true;
    filterPid_ = StartChild(options.outputFilter, filter);
  }
  // Keep no end of the program's pipe open here: when the filter goes, the
  // program must be the pipe's last writer with no reader left.
  if (piped_) {
    ::close(output[1]);
    if (filtered) {
      ::close(output[0]);
      ::close(filterOutput[1]);
      pipe_.fd = filterOutput[0];
    } else {
      pipe_.fd = output[0];
    }
  }
  return pid_ > 0;
}

// A write may take only some of the keys, so the rest is offered again. An interrupted write is
// repeated; any other failure drops the keys that are left.
void TerminalSession::Type(const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t count = ::write(master_, keys.data() + done, keys.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

// Once the program is reaped its PID may belong to another process, so nothing is sent to it any
// more.
bool TerminalSession::Signal(int signal) { return pid_ > 0 && !reaped_ && ::kill(pid_, signal) == 0; }

double TerminalSession::SecondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// lineStart marks the first byte not yet part of a complete line. After "ab\r\ncd" the line "ab"
// is stored, lineStart is 4 and "cd" waits for its line end. Lines completed by the same read
// share one time.
void TerminalSession::Append(Stream* stream, const char* bytes, std::size_t count) {
  const double now = SecondsSinceStart();
  stream->text.append(bytes, count);
  for (std::string::size_type end = stream->text.find('\n', stream->lineStart);
       end != std::string::npos; end = stream->text.find('\n', stream->lineStart)) {
    const std::string line = stream->text.substr(stream->lineStart, end - stream->lineStart);
    stream->lines.push_back(ArrivedLine{Trimmed(line, "\r", TrimEnds::Back), now});
    stream->lineStart = end + 1;
  }
}

// Waits once, then reads at most one chunk from each stream that is ready. It can return early or
// with nothing, so callers loop around it.
void TerminalSession::Pump(double timeoutSeconds) {
  pollfd requests[2] = {{master_, POLLIN, 0}, {pipe_.fd, POLLIN, 0}};
  const nfds_t count = pipe_.fd >= 0 ? 2 : 1;
  // poll() takes a negative timeout as no limit, and a caller's remaining time can fall below
  // zero. Fractions of a millisecond are cut: 0.0004 seconds becomes 0.
  const int timeoutMs = std::max(0, static_cast<int>(timeoutSeconds * 1000));
  if (::poll(requests, count, timeoutMs) <= 0) return;
  Stream* streams[2] = {&terminal_, &pipe_};
  for (nfds_t i = 0; i < count; ++i) {
    // A pipe whose writers are gone may report POLLHUP without POLLIN; the read then returns 0 and
    // shows the end.
    if ((requests[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(streams[i]->fd, chunk, sizeof chunk);
    if (got > 0) {
      Append(streams[i], chunk, static_cast<std::size_t>(got));
    } else if (i == 1 && (got == 0 || errno != EINTR)) {
      // The pipe's writers are all gone.
      ::close(pipe_.fd);
      pipe_.fd = -1;
    }
  }
}

// Pump runs during the wait because a program blocked on a full pipe or terminal could not exit
// until someone reads.
bool TerminalSession::Reap(pid_t pid, int* status, double timeoutSeconds) {
  return WaitForChild(pid, timeoutSeconds, status, [this] { Pump(0.01); });
}

bool TerminalSession::WaitForLines(std::size_t count, double timeoutSeconds) {
  const double deadline = SecondsSinceStart() + timeoutSeconds;
  while (Lines().size() < count && SecondsSinceStart() < deadline) {
    // The status stays in rawStatus_, and reaped_ keeps WaitForExit from waiting for the same
    // child again.
    if (!reaped_ && pid_ > 0 && ::waitpid(pid_, &rawStatus_, WNOHANG) == pid_) reaped_ = true;
    if (reaped_) {
      // Collect what the program wrote before it ended.
      for (std::size_t seen = Text().size() + 1; seen != Text().size();) {
        seen = Text().size();
        Pump(0.05);
      }
      break;
    }
    // Waits in slices of at most 50 ms, so that the program's end is noticed soon even when it
    // prints nothing.
    Pump(std::min(0.05, deadline - SecondsSinceStart()));
  }
  return Lines().size() >= count;
}

void TerminalSession::WaitUntil(double secondsSinceStart) {
  while (SecondsSinceStart() < secondsSinceStart) {
    Pump(std::min(0.05, secondsSinceStart - SecondsSinceStart()));
  }
}

// Reaps the program first, then the filter, and then drains both streams, so that Lines() and
// Text() are complete when the status is returned.
ExitStatus TerminalSession::WaitForExit(double timeoutSeconds) {
  if (pid_ <= 0) return ExitStatus{};
  const double deadline = SecondsSinceStart() + timeoutSeconds;
  if (!reaped_) reaped_ = Reap(pid_, &rawStatus_, timeoutSeconds);
  if (!reaped_) {
    Kill();
    return ExitStatus{};
  }
  if (filterPid_ > 0) {
    int filterStatus = 0;
    // The filter gets at least 0.1 seconds, even when the program used up the time. One that is
    // still running keeps its filterPid_ and is left to Kill().
    if (Reap(filterPid_, &filterStatus, std::max(0.1, deadline - SecondsSinceStart()))) {
      filterPid_ = -1;
    }
  }
  // The terminal never reports its end (the session holds it open): read
  // until it stays quiet. The pipe ends when its writers are gone.
  for (std::size_t seen = terminal_.text.size() + 1; seen != terminal_.text.size();) {
    seen = terminal_.text.size();
    Pump(0.05);
  }
  while (pipe_.fd >= 0 && SecondsSinceStart() < deadline + 1) Pump(0.05);
  if (WIFSIGNALED(rawStatus_)) return KilledBy(WTERMSIG(rawStatus_));
  return ExitedWith(WIFEXITED(rawStatus_) ? WEXITSTATUS(rawStatus_) : -1);
}

// Can be called repeatedly: reaped_ and filterPid_ record what is already done, so no PID is
// killed after it was reaped.
void TerminalSession::Kill() {
  if (pid_ > 0 && !reaped_) {
    // The whole process group: a tracer's tracee too.
    rawStatus_ = KillChild(pid_, true);
    reaped_ = true;
  }
  if (filterPid_ > 0) {
    KillChild(filterPid_, false);
    filterPid_ = -1;
  }
}

const std::vector<ArrivedLine>& TerminalSession::Lines() const {
  return piped_ ? pipe_.lines : terminal_.lines;
}

const std::string& TerminalSession::Text() const { return piped_ ? pipe_.text : terminal_.text; }

termios TerminalSession::TerminalSettings() const {
  termios settings{};
  ::tcgetattr(slave_, &settings);
  return settings;
}

// Reading takes the input out of the queue, so a second call does not return it again. TCSANOW
// matters in both changes: TCSAFLUSH would discard the very input that is looked for.
std::string TerminalSession::PendingInput() {
  const termios saved = TerminalSettings();
  termios peek = saved;
  // Non-canonical without a minimum: a read returns what is queued, even a
  // line not yet ended, and never waits.
  peek.c_lflag &= static_cast<tcflag_t>(~ICANON);
  peek.c_cc[VMIN] = 0;
  peek.c_cc[VTIME] = 0;
  std::string pending;
  if (::tcsetattr(slave_, TCSANOW, &peek) == 0) {
    char chunk[256];
    for (ssize_t got; (got = ::read(slave_, chunk, sizeof chunk)) > 0;) {
      pending.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::tcsetattr(slave_, TCSANOW, &saved);
  return pending;
}

std::string DescribeTerminalChange(const termios& before, const termios& after) {
  std::string change;
  CompareField("c_iflag", before.c_iflag, after.c_iflag, &change);
  CompareField("c_oflag", before.c_oflag, after.c_oflag, &change);
  CompareField("c_cflag", before.c_cflag, after.c_cflag, &change);
  CompareField("c_lflag", before.c_lflag, after.c_lflag, &change);
  CompareField("c_line", before.c_line, after.c_line, &change);
  for (int i = 0; i < NCCS; ++i) {
    // Named by index: a value that went from 1 to 0 at index 6 reads "c_cc[6] 0x1 -> 0".
    const std::string name = "c_cc[" + std::to_string(i) + "]";
    CompareField(name.c_str(), before.c_cc[i], after.c_cc[i], &change);
  }
  CompareField("input speed", ::cfgetispeed(&before), ::cfgetispeed(&after), &change);
  CompareField("output speed", ::cfgetospeed(&before), ::cfgetospeed(&after), &change);
  return change;
}

}  // namespace test_support
