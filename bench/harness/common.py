"""Units, the targets the harness reports against, and small helpers."""

import os
import subprocess

MIB = 1 << 20
GIB = 1 << 30
BLOCK = MIB

# What the harness reports against (see docs/benchmarks.md).
TARGET_RAM_RATIO = 1.00  # against fio, and against fio with huge-page buffers
TARGET_OPTIONS_DIFFERENCE = 0.02  # -v and --json against no option
TARGET_AVERAGE_ERROR = 0.005
TARGET_INTERVAL_ERROR = 0.01
TARGET_PEAK_RSS_KIB = 4096
TARGET_INSTRUCTIONS_PER_BLOCK = 1000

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
