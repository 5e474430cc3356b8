// The console: standard output, and the keyboard, which is the controlling
// terminal in non-canonical mode without echo while the program runs, its
// settings restored on every way out.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/operations.h"
#include "platform/linux/system_calls.h"

namespace platform {
namespace {

struct Keyboard {
  bool opened = false;
  int fd = -1;
  bool modeChanged = false;
  termios saved{};
};
Keyboard keyboard;

// Set by SIGIO when the terminal has input, so that polling while no key
// has arrived costs no system call. Starts set: a key may already wait.
volatile std::sig_atomic_t inputSignalled = 1;
bool inputNotifies = false;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void RestoreTerminal() {
  if (keyboard.modeChanged) {
    systemCalls.tcsetattr(keyboard.fd, TCSANOW, &keyboard.saved);
    keyboard.modeChanged = false;
  }
}

void RestoreTerminalAndDie(int signal) {
  // Only async-signal-safe calls here; the handler was reset on entry, so
  // raising the signal again ends the process as it would have.
  if (keyboard.modeChanged) ::tcsetattr(keyboard.fd, TCSANOW, &keyboard.saved);
  ::raise(signal);
}

void NoteInput(int) { inputSignalled = 1; }

void ListenForInput() {
  struct sigaction action {};
  action.sa_handler = NoteInput;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGIO, &action, nullptr) != 0) return;
  const int flags = ::fcntl(keyboard.fd, F_GETFL);
  inputNotifies = flags >= 0 && ::fcntl(keyboard.fd, F_SETOWN, ::getpid()) == 0 &&
                  ::fcntl(keyboard.fd, F_SETFL, flags | O_ASYNC) == 0;
}

void OpenKeyboard() {
  keyboard.opened = true;
  keyboard.fd = systemCalls.open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (keyboard.fd < 0) return;
  if (systemCalls.tcgetattr(keyboard.fd, &keyboard.saved) != 0) {
    systemCalls.close(keyboard.fd);
    keyboard.fd = -1;
    return;
  }
  struct sigaction action {};
  action.sa_handler = RestoreTerminalAndDie;
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  sigemptyset(&action.sa_mask);
  for (int signal : kEndingSignals) {
    // A signal the caller chose to ignore stays ignored.
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  std::atexit(RestoreTerminal);

  termios raw = keyboard.saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: a key typed before the start must still count.
  keyboard.modeChanged = systemCalls.tcsetattr(keyboard.fd, TCSANOW, &raw) == 0;
  ListenForInput();
}

bool InputWaits(int timeoutMs) {
  pollfd request{keyboard.fd, POLLIN, 0};
  return systemCalls.poll(&request, 1, timeoutMs) > 0 && (request.revents & POLLIN) != 0;
}

unsigned char ReadByte() {
  unsigned char byte = 0;
  while (systemCalls.read(keyboard.fd, &byte, 1) < 0 && errno == EINTR) {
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

RunSignal LinuxOperations::TakeRunSignal() { return RunSignal::None; }

int LinuxOperations::_kbhit() {
  if (!keyboard.opened) OpenKeyboard();
  if (keyboard.fd < 0) return 0;
  if (inputNotifies && inputSignalled == 0) return 0;
  inputSignalled = 0;
  if (!InputWaits(0)) return 0;
  inputSignalled = 1;  // still there until _getch takes it
  return 1;
}

int LinuxOperations::_getch() {
  if (!keyboard.opened) OpenKeyboard();
  if (keyboard.fd < 0) return 0;
  const unsigned char first = ReadByte();
  ConsumeRestOfKey(first);
  inputSignalled = 1;  // another key may be queued behind this one
  return first;
}

}  // namespace platform
