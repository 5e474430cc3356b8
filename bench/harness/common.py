"""Units, the targets the harness reports against, and small helpers."""

import os
import subprocess

MIB = 1 << 20
GIB = 1 << 30
BLOCK = MIB

# The goals the harness reports against (see docs/benchmarks.md); every
# verdict on the page is read from here.
GOALS = {
    # randread's throughput over fio's best configuration, per scenario.
    "throughput_ratio": 1.00,
    # -v and --json against no option.
    "options_difference": 0.02,
    # On the throttled devices: each run's average, and each interval after
    # the first, against the throttle.
    "average_error": 0.005,
    "interval_error": 0.01,
    # randread's peak resident memory at 1 MiB depth 1, and above its
    # buffers (block size times depth) in the depth runs.
    "peak_rss_kib": 6 * 1024,
    "peak_rss_over_buffers_kib": 6 * 1024,
    "instructions_per_block": 1000,
    # randread's processor time per read (user and system) over that of
    # fio's best configuration, at every depth point.
    "cpu_per_read_ratio": 1.00,
    # randread's rate over the peak single-thread io_uring reader's, at
    # every depth point.
    "peak_ratio": 1.00,
    # randread's user time per read, in seconds, at the points named.
    "user_cpu_per_read": {"depth-4k-q32": 0.15e-6},
    # What the zero check may cost in time: randread's ratio to fio on zeros
    # at most this much below its ratio on random data.
    "zero_check_cost": 0.02,
}

# Where the instructions per block are counted, and what the blocks hold
# there: the statistics look at each block's data.
INSTRUCTIONS_DATA = {"ram-512": "random data", "sparse-15t": "zeros"}

# The repository: bench/harness/common.py is three levels down.
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs).stdout


def note(text):
    print(text, flush=True)


def read_file(path):
    with open(path) as f:
        return f.read()


def write_file(path, text):
    with open(path, "w") as f:
        f.write(text)
