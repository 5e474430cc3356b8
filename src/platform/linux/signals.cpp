// Signals: SIGINT and SIGTERM end the run as a key does; SIGTSTP restores
// the terminal and stops; SIGCONT has the loop apply the mode again, and
// after a stop (and only then, however long the read in progress) voids the
// interval in progress; every other signal that ends the process restores
// the terminal first.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include "platform/linux/system.h"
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

// A stop that no handler sees (SIGSTOP, or the default stop of SIGTTIN or
// SIGTTOU) is witnessed by a thread that only wakes every kBeatNs: it
// cannot run while the process is stopped, whereas a read in progress,
// however long, leaves it beating. A SIGCONT that finds its beat this old,
// or a gap this long just ended, ends a stop; one shorter goes unnoticed
// and costs its interval no more than this.
constexpr std::int64_t kUnseenStopNs = 100 * 1000 * 1000;
constexpr long kBeatNs = 20 * 1000 * 1000;
constexpr std::int64_t kNever = INT64_MIN / 2;
std::atomic<std::int64_t> lastBeatNs{kNever};
std::atomic<std::int64_t> gapEndedNs{kNever};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read by a signal handler");
// The process whose witness beats: a child made by fork has none of its
// parent's threads and starts its own.
std::atomic<pid_t> witnessOf{0};

void* Witness(void*) {
  for (;;) {
    const timespec beat{0, kBeatNs};
    ::nanosleep(&beat, nullptr);
    const std::int64_t now = MonotonicNanoseconds();
    if (now - lastBeatNs.load(std::memory_order_relaxed) >= kUnseenStopNs) {
      gapEndedNs.store(now, std::memory_order_relaxed);
    }
    lastBeatNs.store(now, std::memory_order_relaxed);
  }
  return nullptr;
}

// With every signal blocked in it, so that the handlers run in the threads
// that measure. Without the thread, only the stops a handler sees count.
void StartWitness() {
  if (witnessOf.load() == ::getpid()) return;
  lastBeatNs.store(MonotonicNanoseconds(), std::memory_order_relaxed);
  sigset_t all, previous;
  sigfillset(&all);
  if (::pthread_sigmask(SIG_SETMASK, &all, &previous) != 0) return;
  pthread_attr_t attributes;
  pthread_t thread;
  bool started = false;
  if (::pthread_attr_init(&attributes) == 0) {
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    started = ::pthread_create(&thread, &attributes, Witness, nullptr) == 0;
    ::pthread_attr_destroy(&attributes);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (started) witnessOf.store(::getpid());
}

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
  // The witness may have woken before this handler runs, or not yet.
  const std::int64_t now = MonotonicNanoseconds();
  const bool notYetWoken = now - lastBeatNs.load(std::memory_order_relaxed) >= kUnseenStopNs;
  const bool wokeFromAGap =
      now - gapEndedNs.exchange(kNever, std::memory_order_relaxed) < kUnseenStopNs;
  if (witnessOf.load() == ::getpid() && (notYetWoken || wokeFromAGap)) stopped = 1;
  continued = 1;
}

// Installs `handler` for `signal` unless the signal already has another
// disposition than the default: one the parent ignores stays ignored, and a
// runtime's own handler (a sanitizer's) is left in place.
bool Handle(int signal, void (*handler)(int), int flags) {
  struct sigaction previous {};
  if (::sigaction(signal, nullptr, &previous) != 0) return false;
  if (previous.sa_handler == handler) return true;
  if (previous.sa_handler != SIG_DFL) return false;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTTOU);
  return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

void InstallSignalHandlers() {
  // Once a process: the first look at the run's signals (at the program's
  // start) or the keyboard's opening, whichever comes first. Asked once a
  // batch, so without a system call: a forked child, which has the handlers
  // but not the witness thread, installs them anew.
  static bool installed = false;
  if (installed) return;
  installed = true;
  static const bool forgetInChild =
      ::pthread_atfork(nullptr, nullptr, [] { installed = false; }) == 0;
  (void)forgetInChild;
  Handle(SIGINT, RequestEnd, SA_RESTART);
  Handle(SIGTERM, RequestEnd, SA_RESTART);
  Handle(SIGTSTP, RestoreTerminalAndStop, SA_RESTART);
  if (Handle(SIGCONT, NoteContinued, SA_RESTART)) StartWitness();
  const int dying = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  for (int signal : kEndingSignals) Handle(signal, RestoreTerminalAndDie, dying);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    Handle(signal, RestoreTerminalAndDie, dying);
  }
}

RunSignal LinuxSystem::TakeRunSignal() {
  // From the first look on, SIGINT and SIGTERM end the run as a key does,
  // whatever stage it is in.
  InstallSignalHandlers();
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
