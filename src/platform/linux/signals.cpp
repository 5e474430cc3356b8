// Signals: SIGINT and SIGTERM end the run as a key does; SIGTSTP restores
// the terminal and stops; SIGCONT has the loop apply the mode again and
// voids the interval in progress; every other signal that ends the process
// restores the terminal first.
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/linux/operations.h"
#include "platform/linux/terminal.h"

namespace platform {
namespace {

volatile std::sig_atomic_t endRequested = 0;
volatile std::sig_atomic_t continued = 0;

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
  ::raise(signal);
  // Continued (or never stopped): the mode is applied again from the loop.
  ::sigaction(signal, &ours, nullptr);
  continued = 1;
  errno = savedErrno;
}

void NoteContinued(int) { continued = 1; }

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
  // Maybe continued in the foreground, maybe in the background (`bg`).
  if (terminalFd >= 0) LookForForeground();
  return RunSignal::Resumed;
}

}  // namespace platform
