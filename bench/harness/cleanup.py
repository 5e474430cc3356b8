"""Undo steps, run in reverse order on every way out, also after a signal.

One Cleanup is made by the entry point and handed to whatever makes
something that must be undone (loop devices, images, cgroups) or starts a
tool that must be ended if the run is interrupted.
"""

import os
import signal
import sys


class Cleanup:
    """Undo steps, run in reverse order, also after a signal."""

    def __init__(self):
        self.steps = []
        self.child = None  # the pid of the tool being measured, if any

    def push(self, description, undo):
        self.steps.append((description, undo))
        return len(self.steps) - 1

    def pop(self, token):
        description, undo = self.steps[token]
        self.steps[token] = (description, None)
        if undo is not None:
            attempt(description, undo)

    def mark(self):
        """A token for undo_since: everything pushed after this call."""
        return len(self.steps)

    def undo_since(self, mark):
        """Undoes, newest first, the steps pushed since mark() gave mark."""
        for token in range(len(self.steps) - 1, mark - 1, -1):
            self.pop(token)

    def run_all(self):
        if self.child is not None:
            # The whole group: fio's job process is a child of its own.
            try:
                os.killpg(self.child, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                os.waitpid(self.child, 0)
            except ChildProcessError:
                pass
            self.child = None
        while self.steps:
            description, undo = self.steps.pop()
            if undo is not None:
                attempt(description, undo)


def attempt(description, action):
    try:
        action()
    except Exception as error:  # report and go on: the rest must still be undone
        print(f"cleanup: {description} failed: {error}", file=sys.stderr)


def end_on_signal(number, _frame):
    raise KeyboardInterrupt(f"signal {number}")
