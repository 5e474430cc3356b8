// The controlling terminal as the keyboard (keyboard.cpp) and the signal
// handlers (signals.cpp) share it: the handlers restore its settings on the
// way out and have the loop apply the mode again after a continue.
#pragma once

#include <csignal>

namespace platform {

// The terminal's descriptor, -1 while there is none. Read by the handlers,
// so of a type they may touch.
extern volatile std::sig_atomic_t terminalFd;

// From a handler: puts the terminal's settings back if the run's mode is
// on them. Async-signal-safe.
void RestoreTerminalFromHandler();

// Whether this process's group holds the terminal now; applies the mode
// when it does. Not from a handler.
void LookForForeground();

// SIGINT and SIGTERM end the run; SIGTSTP restores the terminal and stops;
// SIGCONT is noted; every other signal that ends the process restores the
// terminal first. A signal the parent ignores stays ignored.
void InstallSignalHandlers();

// Waits for the key at the terminal and takes it, its whole escape sequence
// with it: its first byte, 0 where there is no terminal or the process is in
// the background.
int TakeTerminalKey();

}  // namespace platform
