"""Where randread's time per read goes: the section that bench/profile.sh
writes (profile.md beside the CSV files), held by the page as it is; or,
without one, how to make it."""

import os

from ..common import read_file


def profile_section(out):
    made = os.path.join(out, "profile.md")
    if os.path.exists(made):
        return [""] + read_file(made).rstrip("\n").split("\n")
    return ["", "## Where randread's time per read goes", "",
            "Not profiled for this page. `sudo bash bench/profile.sh` runs randread once at "
            "4 KiB Q32 (`-b`, `-q`, `-t`, `--cpu` choose another point, length and processor) "
            "on a RAM-backed loop device with direct I/O, pinned to one processor, under "
            "`perf record -e cpu-clock -g` with `perf stat` inside it (the cpu-clock needs no "
            "hardware counters, which this VM does not have; without perf, callgrind counts "
            "user-space instructions instead), and writes this section to "
            "docs/benchmarks/profile.md: randread's processor time per read and each symbol's "
            "share of it, in user space and in the kernel, in µs per read."]
