// The keyboard: the controlling terminal in non-canonical mode without echo
// or flow control while the program runs in its foreground, its settings
// restored on every way out (by the handlers in signals.cpp on the ways a
// signal takes).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"
#include "platform/linux/terminal.h"

namespace platform {

volatile std::sig_atomic_t terminalFd = -1;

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

// Set BEFORE the terminal's mode changes and cleared only after it is
// restored: a signal arriving in between still restores it.
volatile std::sig_atomic_t modeChanged = 0;

// Set by SIGIO when the terminal has input, so that polling while no key
// has arrived costs no system call. Starts set: a key may already wait.
volatile std::sig_atomic_t inputSignalled = 1;
bool inputNotifies = false;

// How often a background job looks whether it was given the terminal
// without being continued (a `fg` continues it, which is seen at once).
constexpr std::int64_t kForegroundCheckNs = 250 * 1000 * 1000;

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

void NoteInput(int) { inputSignalled = 1; }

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

// Only async-signal-safe calls. SIGTTOU is in every handler's mask, so
// that the restore goes through even from a job that has lost the
// foreground.
void RestoreTerminalFromHandler() {
  if (modeChanged != 0) {
    ::tcsetattr(terminalFd, TCSANOW, &keyboard.saved);
    modeChanged = 0;
  }
}

void LookForForeground() {
  keyboard.foreground = ::tcgetpgrp(terminalFd) == keyboard.processGroup;
  keyboard.nextForegroundCheckNs = MonotonicNanoseconds() + kForegroundCheckNs;
  if (keyboard.foreground) ApplyMode();
}

bool LinuxSystem::KeyWaiting() {
  if (!keyboard.opened) OpenKeyboard();
  if (terminalFd < 0) return false;
  if (!keyboard.foreground) {
    // Only a clock read (vDSO) until it is time to ask again.
    if (MonotonicNanoseconds() < keyboard.nextForegroundCheckNs) return false;
    LookForForeground();
    if (!keyboard.foreground) return false;
  }
  if (inputNotifies && inputSignalled == 0) return false;
  inputSignalled = 0;
  if (!InputWaits(0)) return false;
  inputSignalled = 1;  // still there until TakeKey takes it
  return true;
}

int TakeTerminalKey() {
  if (!keyboard.opened) OpenKeyboard();
  // With no terminal, or in the background, there is no key to wait for.
  if (terminalFd < 0 || !keyboard.foreground) return 0;
  const unsigned char first = ReadByte();
  ConsumeRestOfKey(first);
  inputSignalled = 1;  // another key may be queued behind this one
  return first;
}

void LinuxSystem::TakeKey() { TakeTerminalKey(); }

}  // namespace platform
