// The console: standard output, and the keyboard, which is the controlling
// terminal in non-canonical mode without echo or flow control while the
// program runs in its foreground, its settings restored on every way out.
// Signals: SIGINT and SIGTERM end the run as a key does; SIGTSTP restores
// the terminal and stops; SIGCONT applies the mode again and voids the
// interval in progress; every other signal that ends the process restores
// the terminal first.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/operations.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

struct Keyboard {
  bool opened = false;
  // A background job leaves the terminal to the foreground: no mode, no
  // keys, until it is given the terminal.
  bool foreground = false;
  pid_t processGroup = 0;  // fixed once the program runs: asked once
  std::int64_t nextForegroundCheckNs = 0;
  // Taken when the keyboard opens and never written again: the handlers
  // read them.
  termios saved{};
  termios raw{};
};
Keyboard keyboard;

// Read by the signal handlers, so of a type they may touch.
volatile std::sig_atomic_t terminalFd = -1;
// Set BEFORE the terminal's mode changes and cleared only after it is
// restored: a signal arriving in between still restores it.
volatile std::sig_atomic_t modeChanged = 0;
volatile std::sig_atomic_t endRequested = 0;
volatile std::sig_atomic_t continued = 0;

// Set by SIGIO when the terminal has input, so that polling while no key
// has arrived costs no system call. Starts set: a key may already wait.
volatile std::sig_atomic_t inputSignalled = 1;
bool inputNotifies = false;

// How often a background job looks whether it was given the terminal
// without being continued (a `fg` continues it, which is seen at once).
constexpr std::int64_t kForegroundCheckNs = 250 * 1000 * 1000;

// Signals whose default action ends the process (SIGINT and SIGTERM end
// the run instead; real-time signals are added at run time).
constexpr int kEndingSignals[] = {SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                                  SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM,   SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR,    SIGSYS};

// From a handler: only async-signal-safe calls. SIGTTOU is in every
// handler's mask, so that the restore goes through even from a job that
// has lost the foreground.
void RestoreFromHandler() {
  if (modeChanged != 0) {
    ::tcsetattr(terminalFd, TCSANOW, &keyboard.saved);
    modeChanged = 0;
  }
}

void RestoreTerminalAndDie(int signal) {
  // The handler was reset on entry and the signal is not blocked in it:
  // raising it again ends the process as it would have.
  RestoreFromHandler();
  ::raise(signal);
}

void RequestEnd(int) { endRequested = 1; }

void RestoreTerminalAndStop(int signal) {
  const int savedErrno = errno;
  RestoreFromHandler();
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

void NoteInput(int) { inputSignalled = 1; }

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

void RestoreTerminal() {
  if (modeChanged == 0) return;
  // Also from a job that lost the foreground: SIGTTOU would stop it here.
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &previous);
  systemCalls.tcsetattr(terminalFd, TCSANOW, &keyboard.saved);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  modeChanged = 0;
}

void ApplyMode() {
  const bool wasChanged = modeChanged != 0;
  modeChanged = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // TCSANOW, not TCSAFLUSH: a key typed before the start must still count.
  if (systemCalls.tcsetattr(terminalFd, TCSANOW, &keyboard.raw) != 0 && !wasChanged) {
    modeChanged = 0;
  }
  inputSignalled = 1;  // a key may have come while the mode was off
}

// Whether this process's group holds the terminal now; applies the mode
// when it does.
void LookForForeground() {
  keyboard.foreground = ::tcgetpgrp(terminalFd) == keyboard.processGroup;
  keyboard.nextForegroundCheckNs = MonotonicNanoseconds() + kForegroundCheckNs;
  if (keyboard.foreground) ApplyMode();
}

void ListenForInput() {
  struct sigaction action {};
  action.sa_handler = NoteInput;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGIO, &action, nullptr) != 0) return;
  // A parent may hand SIGIO down blocked; a blocked SIGIO would leave the
  // run deaf, so it is let through, and polled for when it cannot be.
  sigset_t io, now;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  if (::sigprocmask(SIG_UNBLOCK, &io, nullptr) != 0 ||
      ::sigprocmask(SIG_BLOCK, nullptr, &now) != 0 || sigismember(&now, SIGIO) != 0) {
    return;
  }
  const int flags = ::fcntl(terminalFd, F_GETFL);
  inputNotifies = flags >= 0 && ::fcntl(terminalFd, F_SETOWN, ::getpid()) == 0 &&
                  ::fcntl(terminalFd, F_SETFL, flags | O_ASYNC) == 0;
}

void OpenKeyboard() {
  keyboard.opened = true;
  // Before the terminal: a run with none ends by SIGINT and SIGTERM too.
  InstallSignalHandlers();
  const int fd = systemCalls.open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  // Taken once, before any handler may read them, and never written again.
  if (systemCalls.tcgetattr(fd, &keyboard.saved) != 0) {
    systemCalls.close(fd);
    return;
  }
  keyboard.raw = keyboard.saved;
  keyboard.raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // Ctrl+S and Ctrl+Q are keys; Ctrl+C, Ctrl+\ and Ctrl+Z stay signals.
  keyboard.raw.c_iflag &= static_cast<tcflag_t>(~IXON);
  keyboard.raw.c_cc[VMIN] = 1;
  keyboard.raw.c_cc[VTIME] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminalFd = fd;
  keyboard.processGroup = ::getpgrp();
  std::atexit(RestoreTerminal);
  LookForForeground();
  ListenForInput();
}

bool InputWaits(int timeoutMs) {
  pollfd request{terminalFd, POLLIN, 0};
  return systemCalls.poll(&request, 1, timeoutMs) > 0 && (request.revents & POLLIN) != 0;
}

unsigned char ReadByte() {
  unsigned char byte = 0;
  while (systemCalls.read(terminalFd, &byte, 1) < 0 && errno == EINTR) {
  }
  return byte;
}

// The bytes after the first that belong to the same key: the rest of an
// escape sequence (cursor and function keys) or of a UTF-8 character.
void ConsumeRestOfKey(unsigned char first) {
  constexpr int kFollowMs = 20;
  if (first == 0x1b) {
    if (!InputWaits(kFollowMs)) return;
    const unsigned char second = ReadByte();
    if (second == 'O') {
      if (InputWaits(kFollowMs)) ReadByte();
    } else if (second == '[') {
      // Parameters and intermediates until a final byte in 0x40-0x7e.
      for (int i = 0; i < 32 && InputWaits(kFollowMs); ++i) {
        const unsigned char next = ReadByte();
        if (next >= 0x40 && next <= 0x7e) break;
      }
    }
    return;
  }
  int continuation = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : first >= 0xc0 ? 1 : 0;
  while (continuation-- > 0 && InputWaits(kFollowMs)) ReadByte();
}

}  // namespace

int LinuxOperations::vprintf(const char* format, std::va_list args) {
  const int written = std::vprintf(format, args);
  // A buffered write fails only at the flush.
  if (written < 0 || std::fflush(stdout) != 0) {
    Fail(errno);
    return -1;
  }
  return written;
}

void LinuxOperations::WriteErrorLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

RunSignal LinuxOperations::TakeRunSignal() {
  if (endRequested != 0) return RunSignal::EndRequested;
  if (continued == 0) return RunSignal::None;
  continued = 0;
  // Maybe continued in the foreground, maybe in the background (`bg`).
  if (terminalFd >= 0) LookForForeground();
  return RunSignal::Resumed;
}

int LinuxOperations::_kbhit() {
  if (!keyboard.opened) OpenKeyboard();
  if (terminalFd < 0) return 0;
  if (!keyboard.foreground) {
    // Only a clock read (vDSO) until it is time to ask again.
    if (MonotonicNanoseconds() < keyboard.nextForegroundCheckNs) return 0;
    LookForForeground();
    if (!keyboard.foreground) return 0;
  }
  if (inputNotifies && inputSignalled == 0) return 0;
  inputSignalled = 0;
  if (!InputWaits(0)) return 0;
  inputSignalled = 1;  // still there until _getch takes it
  return 1;
}

int LinuxOperations::_getch() {
  if (!keyboard.opened) OpenKeyboard();
  // With no terminal, or in the background, there is no key to wait for.
  if (terminalFd < 0 || !keyboard.foreground) return 0;
  const unsigned char first = ReadByte();
  ConsumeRestOfKey(first);
  inputSignalled = 1;  // another key may be queued behind this one
  return first;
}

}  // namespace platform
