"""Measures randread against fio on loop devices and writes the results.

Run through bench/run.sh, which installs what is needed and builds randread.
Every scenario runs randread and fio on the same loop device in interleaved
pairs; randread is driven through a pseudo-terminal and stopped by a key, as
a person would stop it. On the RAM-backed devices fio also runs with
huge-page buffers (--iomem=shmhuge), in huge pages reserved for the run.
Two more scenarios interleave randread with no option, -v and --json, each
ended by --time, with fio's best depth-1 configuration, on a RAM-backed
device of random data and on one of zeros (both with direct I/O). The depth
scenario compares randread at four block sizes and queue depths with each of
fio's candidate configurations there and with the peak single-thread
io_uring reader. The readers scenario runs randread with one and two readers
(-j) against fio's best configuration at two of those points, run as one and
two jobs (--numjobs), on a device of random data and on one of zeros. A tool
that fails at a depth point or a readers point is left out, with why, on the
page. Loop devices,
images, cgroups and huge pages made here are removed (or put back) on every
way out. Every tool of a round runs pinned to the same processor (taskset
-c N), N changing from round to round.
"""

import argparse
import os
import shutil
import signal
import sys
import tempfile
import time

from .cleanup import Cleanup, end_on_signal
from .common import MIB, REPO, note
from .devices import make_image, reserve_huge_pages
from .machine import busy_processes, describe_machine, load_average, wait_for_quiet
from .report.files import draw_charts, write_csv
from .report.page import write_markdown
from .scenarios import run_scenario, scenarios


def parse_arguments():
    parser = argparse.ArgumentParser(prog="python3 -m harness", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--randread", required=True, help="the randread binary to measure")
    parser.add_argument("--quick", action="store_true",
                        help="2 rounds of 3 s (2 s at the depth points), results into "
                        "out/bench-quick/")
    parser.add_argument("--pairs", type=int, help="rounds per scenario (default 6, the fewest "
                        "whose lowest and highest hold the median with 95%% confidence)")
    parser.add_argument("--seconds", type=int, help="length of each run (default 10)")
    parser.add_argument("--mode-seconds", type=int,
                        help="length of each run in the output modes scenarios (default 4)")
    parser.add_argument("--depth-seconds", type=int,
                        help="length of each run in the depth scenario (default 3)")
    parser.add_argument("--depth-rounds", type=int,
                        help="rounds at each depth point at first (default 6)")
    parser.add_argument("--max-rounds", type=int,
                        help="at most this many rounds at a depth point: rounds are added, one "
                        "on each processor, while a ratio's 95%% interval spans more than 10%% "
                        "of its median (default 12; with --quick none are added)")
    parser.add_argument("--peak-reader", default=os.path.join(os.path.dirname(REPO), "shared",
                                                              "tools", "io_uring-peak"),
                        help="the peak single-thread io_uring reader run at the depth points "
                        "(default ../shared/tools/io_uring-peak)")
    parser.add_argument("--no-pin", action="store_true",
                        help="leave the tools unpinned (by default every tool of a round runs "
                        "on one processor, taskset -c N, N changing every round)")
    parser.add_argument("--only", help="comma-separated scenario names (depth: the depth "
                        "points; readers: the readers scenario's points); "
                        "results into out/bench-only/ unless --out and --doc say otherwise")
    parser.add_argument("--out", help="directory for CSV files and charts")
    parser.add_argument("--doc", help="the markdown page to write")
    parser.add_argument("--ram-mib", type=int, default=2048)
    parser.add_argument("--disk-mib", type=int, default=2048)
    parser.add_argument("--disk-dir", default="/var/tmp")
    parser.add_argument("--pause", type=float, default=0.5, help="seconds between runs")
    parser.add_argument("--wait-quiet", type=float, default=0,
                        help="wait up to this many minutes for a quiet machine first")
    parser.add_argument("--quiet-load", type=float, default=0.5,
                        help="the 1-minute load average below which the machine counts as "
                        "quiet (default 0.5)")
    parser.add_argument("--huge-pages", type=int, default=16,
                        help="2 MiB huge pages to reserve for fio --iomem=shmhuge (default 16; "
                        "0 leaves that variant out)")
    parser.add_argument("--baseline", help="an earlier randread binary whose instructions per "
                        "block are counted beside the measured one's")
    parser.add_argument("--baseline-label", help="how the results name the baseline "
                        "(say, its commit)")
    parser.add_argument("--no-costs", action="store_true", help="skip strace and callgrind")
    parser.add_argument("--offsets-everywhere", action="store_true")
    args = parser.parse_args()
    args.randread = os.path.abspath(args.randread)
    args.baseline = args.baseline and os.path.abspath(args.baseline)
    args.pairs = args.pairs or (2 if args.quick else 6)
    args.seconds = args.seconds or (3 if args.quick else 10)
    args.mode_seconds = args.mode_seconds or (3 if args.quick else 4)
    args.depth_seconds = args.depth_seconds or (2 if args.quick else 3)
    args.depth_rounds = args.depth_rounds or (2 if args.quick else 6)
    args.max_rounds = args.max_rounds or (args.depth_rounds if args.quick else 12)
    args.peak_reader = args.peak_reader and os.path.abspath(args.peak_reader)
    args.cpus = None if args.no_pin else sorted(os.sched_getaffinity(0))
    # A part of the run (--only) or short rounds do not replace the page in docs/.
    partial = args.quick or args.only
    default_out = (os.path.join(REPO, "out", "bench-quick" if args.quick else "bench-only")
                   if partial else os.path.join(REPO, "docs", "benchmarks"))
    args.out = os.path.abspath(args.out or default_out)
    args.doc = os.path.abspath(args.doc or (os.path.join(args.out, "benchmarks.md") if partial
                                            else os.path.join(REPO, "docs", "benchmarks.md")))
    return args


def reserve_for_fio(args, cleanup):
    """The huge pages for fio's huge-page buffers, if a scenario on a
    RAM-backed device is to run: what was asked, the numbers before and after,
    and why there are none."""
    wanted = {"asked": args.huge_pages, "before": None, "after": None, "error": None}
    # Only the scenarios against fio on the RAM-backed devices use them.
    if args.only and all(name.startswith(("throttle", "disk", "sparse"))
                         for name in args.only.split(",")):
        return wanted
    if args.huge_pages <= 0:
        wanted["error"] = "not asked for (--huge-pages 0)"
        return wanted
    try:
        wanted["before"], wanted["after"] = reserve_huge_pages(cleanup, args.huge_pages)
        note(f"huge pages for fio --iomem=shmhuge: {wanted['before']} -> {wanted['after']}")
    except OSError as error:
        wanted["error"] = f"reserving {args.huge_pages} huge pages failed: {error}"
        wanted["after"] = None
        note(f"{wanted['error']}: fio with --iomem=shmhuge is left out")
    return wanted


def main():
    args = parse_arguments()
    if os.geteuid() != 0:
        sys.exit("needs root: loop devices and cgroups")
    for tool in ("fio", "losetup", "gnuplot", "strace", "valgrind", "taskset"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run through bench/run.sh, which installs it")
    # SIGINT too: a harness started in the background inherits it ignored.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, end_on_signal)
    os.makedirs(args.out, exist_ok=True)

    if args.wait_quiet:
        wait_for_quiet(args.wait_quiet, args.quiet_load)
    load, busy = load_average(), busy_processes()
    if load >= args.quiet_load or busy:
        note(f"warning: the machine is not quiet (load {load}, busy: {' '.join(busy) or 'none'}); "
             "the numbers will show it")
    machine = describe_machine(args.randread)
    if busy:
        machine["other busy processes at start"] = " ".join(busy)
    started = time.monotonic()
    results = []
    cleanup = Cleanup()
    work = tempfile.mkdtemp(prefix="randread-bench-")
    cleanup.push(f"remove {work}", lambda: shutil.rmtree(work, ignore_errors=True))
    try:
        ram_image = os.path.join("/dev/shm", f"randread-bench-{os.getpid()}.img")
        args.huge = reserve_for_fio(args, cleanup)
        chosen = scenarios(args, cleanup, ram_image)
        if any(s.ram for s in chosen):
            make_image(cleanup, ram_image, args.ram_mib * MIB, fill=True)
        for scenario in chosen:
            scenario.before(results)
            results.append(run_scenario(args, cleanup, scenario, work))
        load_end = load_average()
        write_csv(args.out, results)
        charts = draw_charts(args.out, results, work)
        write_markdown(args.out, args.doc, machine, results, args, charts, load_end)
    except KeyboardInterrupt:
        note("interrupted: cleaning up")
        raise SystemExit(130)
    finally:
        cleanup.run_all()
    note(f"done in {time.monotonic() - started:.0f} s: {args.doc}")


if __name__ == "__main__":
    main()
