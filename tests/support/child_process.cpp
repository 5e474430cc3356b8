/*
 * Runs child processes with bounded waits and captures what they print. StartChild forks a child
 * with its descriptors wired up; the parent then polls against a steady-clock deadline, and can
 * kill and reap what is still running. SignalAfterLines joins these steps into one run: it reads a
 * pipe until enough newlines have come, sends the signal, drains the rest and waits with the time
 * left. A pid names its child only until a wait reaps it.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineIn(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double SecondsLeft(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// In the forked child: what a login shell gives the commands it starts.
void ResetProcessState() {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  // Exec resets caught signals by itself but leaves ignored ones ignored, hence the loop. SIGKILL
  // and SIGSTOP refuse a new action, and that failure is ignored.
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A test that ends the program by SIGQUIT must not leave a core file.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
}

}  // namespace

pid_t StartChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return -1;
  // Made before the fork: the child only calls what is safe after it.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // setsid comes first because only a session leader without a terminal can take one with
  // TIOCSCTTY. Both must precede close_range, which may close the terminal's descriptor.
  if (options.controllingTerminal >= 0) {
    ::setsid();
    ::ioctl(options.controllingTerminal, TIOCSCTTY, 0);
  }
  ::dup2(options.input >= 0 ? options.input : ::open("/dev/null", O_RDONLY), 0);
  ::dup2(options.output, 1);
  ::dup2(options.error >= 0 ? options.error : options.output, 2);
  ::close_range(3, ~0U, 0);
  if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) {
    ::_exit(126);
  }
  if (options.defaultSignals) ResetProcessState();
  ::execvp(arguments[0], arguments.data());
  ::_exit(127);
}

bool WaitForChild(pid_t pid, double timeoutSeconds, int* status,
                  const std::function<void()>& meanwhile) {
  const Clock::time_point deadline = DeadlineIn(timeoutSeconds);
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    // Checked after waitpid, so a timeout of 0 still notices a child that has already ended.
    if (SecondsLeft(deadline) <= 0) return false;
    if (meanwhile) {
      meanwhile();
    } else {
      ::usleep(10000);
    }
  }
}

int KillChild(pid_t pid, bool wholeGroup) {
  if (wholeGroup) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

bool CollectOutput(int fd, double timeoutSeconds, std::string* text) {
  const Clock::time_point deadline = DeadlineIn(timeoutSeconds);
  while (SecondsLeft(deadline) > 0) {
    pollfd request{fd, POLLIN, 0};
    // The cast drops the fraction, so 0.4 ms left would become 0 and poll would spin; adding 1
    // makes it wait 1 ms.
    const int timeoutMs = static_cast<int>(SecondsLeft(deadline) * 1000) + 1;
    if (::poll(&request, 1, timeoutMs) <= 0) continue;
    char chunk[4096];
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count > 0) {
      text->append(chunk, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return true;
    }
  }
  return false;
}

SignalledRun SignalAfterLines(const std::vector<std::string>& argv, ChildOptions options,
                              std::size_t lines, int signal, double timeoutSeconds) {
  SignalledRun run;
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return run;
  options.output = output[1];
  // The parent's copy of the write end is closed straight after, or the pipe would never report
  // end of file.
  const pid_t pid = StartChild(argv, options);
  ::close(output[1]);
  if (pid < 0) {
    ::close(output[0]);
    return run;
  }
  const Clock::time_point deadline = DeadlineIn(timeoutSeconds);
  bool open = true;
  while (open && SecondsLeft(deadline) > 0) {
    // Counted before each read, so `lines` of 0 signals at once. The child is not reaped until
    // after the loop, so pid still names it.
    if (!run.signalled &&
        static_cast<std::size_t>(std::count(run.output.begin(), run.output.end(), '\n')) >= lines) {
      run.signalled = ::kill(pid, signal) == 0;
    }
    pollfd request{output[0], POLLIN, 0};
    if (::poll(&request, 1, 50) <= 0) continue;
    char chunk[4096];
    const ssize_t count = ::read(output[0], chunk, sizeof chunk);
    if (count > 0) {
      run.output.append(chunk, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      open = false;
    }
  }
  ::close(output[0]);
  run.finished = WaitForChild(pid, std::max(SecondsLeft(deadline), 0.0), &run.status);
  if (!run.finished) run.status = KillChild(pid, false);
  return run;
}

}  // namespace test_support
