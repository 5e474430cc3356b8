// Signals: SIGINT and SIGTERM end the run as a key does; SIGTSTP restores
// the terminal and stops; SIGCONT has the loop apply the mode again, and
// after a stop voids the interval in progress; every other signal that
// ends the process restores the terminal first.
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/linux/operations.h"
#include "platform/linux/terminal.h"

namespace platform {
namespace {

volatile std::sig_atomic_t endRequested = 0;
// Any SIGCONT: the terminal may have been given or taken meanwhile.
volatile std::sig_atomic_t continued = 0;
// A SIGCONT that ended a stop: the interval in progress spans it. Set
// before `continued`.
volatile std::sig_atomic_t stopped = 0;
// While the SIGTSTP handler stops the process, and whether a SIGCONT came
// in that time (it comes only if the stop happened).
volatile std::sig_atomic_t stopping = 0;
volatile std::sig_atomic_t continuedInStop = 0;

// A SIGCONT this long after the fine clock was last read ends a stop that
// no handler saw (SIGSTOP, or the default stop of SIGTTIN or SIGTTOU): a
// read takes far less. A shorter stop goes unnoticed and costs its
// interval no more than this; a stray SIGCONT during a read that long
// drops the interval.
constexpr std::int64_t kUnseenStopNs = 100 * 1000 * 1000;

// Signals whose default action ends the process (SIGINT and SIGTERM end
// the run instead; real-time signals are added at run time).
constexpr int kEndingSignals[] = {SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                  SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM,   SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,    SIGSYS};

void RestoreTerminalAndDie(int signal) {
  // The handler was reset on entry and the signal is not blocked in it:
  // raising it again ends the process as it would have.
  RestoreTerminalFromHandler();
  ::raise(signal);
}

void RequestEnd(int) { endRequested = 1; }

void RestoreTerminalAndStop(int signal) {
  const int savedErrno = errno;
  RestoreTerminalFromHandler();
  // Stop by the signal's own default action, so that the shell reports the
  // job as stopped by it; a process group the kernel calls orphaned is not
  // stopped (nobody could continue it), and the run goes on.
  struct sigaction ours {};
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  ::sigaction(signal, &defaults, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  continuedInStop = 0;
  stopping = 1;
  // The SIGCONT that ends the stop is handled before this returns.
  ::raise(signal);
  stopping = 0;
  ::sigaction(signal, &ours, nullptr);
  if (continuedInStop != 0) stopped = 1;
  // Continued, or never stopped: either way the mode was restored above and
  // is applied again from the loop.
  continued = 1;
  errno = savedErrno;
}

void NoteContinued(int) {
  if (stopping != 0) {
    continuedInStop = 1;
    return;
  }
  const std::int64_t idle =
      MonotonicNanoseconds() - fineClockReadNs.load(std::memory_order_relaxed);
  if (idle >= kUnseenStopNs) stopped = 1;
  continued = 1;
}

// Installs `handler` for `signal` unless the signal already has another
// disposition than the default: one the parent ignores stays ignored, and a
// runtime's own handler (a sanitizer's) is left in place.
void Handle(int signal, void (*handler)(int), int flags) {
  struct sigaction previous {};
  if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTTOU);
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  Handle(SIGINT, RequestEnd, SA_RESTART);
  Handle(SIGTERM, RequestEnd, SA_RESTART);
  Handle(SIGTSTP, RestoreTerminalAndStop, SA_RESTART);
  Handle(SIGCONT, NoteContinued, SA_RESTART);
  const int dying = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  for (int signal : kEndingSignals) Handle(signal, RestoreTerminalAndDie, dying);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    Handle(signal, RestoreTerminalAndDie, dying);
  }
}

RunSignal LinuxOperations::TakeRunSignal() {
  if (endRequested != 0) return RunSignal::EndRequested;
  if (continued == 0) return RunSignal::None;
  continued = 0;
  // Maybe continued in the foreground, maybe in the background (`bg`), or
  // given the terminal by `fg` without having stopped.
  if (terminalFd >= 0) LookForForeground();
  if (stopped == 0) return RunSignal::None;
  stopped = 0;
  return RunSignal::Resumed;
}

}  // namespace platform
