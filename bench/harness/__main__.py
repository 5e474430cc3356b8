"""Measures randread against fio on loop devices and writes the results.

Run through bench/run.sh, which installs what is needed and builds randread.
Every scenario runs randread and fio on the same loop device in interleaved
pairs; randread is driven through a pseudo-terminal and stopped by a key, as
a person would stop it. Loop devices, images and cgroups made here are
removed on every way out.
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
from .devices import make_image
from .machine import busy_processes, describe_machine, load_average, wait_for_quiet
from .report import draw_charts, write_csv, write_markdown
from .scenarios import run_scenario, scenarios, summarise


def parse_arguments():
    parser = argparse.ArgumentParser(prog="python3 -m harness", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--randread", required=True, help="the randread binary to measure")
    parser.add_argument("--quick", action="store_true",
                        help="2 pairs of 3 s, results into out/bench-quick/")
    parser.add_argument("--pairs", type=int, help="pairs per scenario (default 5)")
    parser.add_argument("--seconds", type=int, help="length of each run (default 10)")
    parser.add_argument("--only", help="comma-separated scenario names")
    parser.add_argument("--out", help="directory for CSV files and charts")
    parser.add_argument("--doc", help="the markdown page to write")
    parser.add_argument("--ram-mib", type=int, default=2048)
    parser.add_argument("--disk-mib", type=int, default=2048)
    parser.add_argument("--disk-dir", default="/var/tmp")
    parser.add_argument("--pause", type=float, default=0.5, help="seconds between runs")
    parser.add_argument("--wait-quiet", type=float, default=0,
                        help="wait up to this many minutes for a quiet machine first")
    parser.add_argument("--no-costs", action="store_true", help="skip strace and callgrind")
    parser.add_argument("--offsets-everywhere", action="store_true")
    args = parser.parse_args()
    args.randread = os.path.abspath(args.randread)
    args.pairs = args.pairs or (2 if args.quick else 5)
    args.seconds = args.seconds or (3 if args.quick else 10)
    default_out = os.path.join(REPO, "out", "bench-quick") if args.quick else os.path.join(
        REPO, "docs", "benchmarks")
    args.out = os.path.abspath(args.out or default_out)
    args.doc = os.path.abspath(args.doc or (os.path.join(args.out, "benchmarks.md") if args.quick
                                            else os.path.join(REPO, "docs", "benchmarks.md")))
    return args


def main():
    args = parse_arguments()
    if os.geteuid() != 0:
        sys.exit("needs root: loop devices and cgroups")
    for tool in ("fio", "losetup", "gnuplot", "strace", "valgrind"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run through bench/run.sh, which installs it")
    # SIGINT too: a harness started in the background inherits it ignored.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, end_on_signal)
    os.makedirs(args.out, exist_ok=True)

    if args.wait_quiet:
        wait_for_quiet(args.wait_quiet)
    load, busy = load_average(), busy_processes()
    if load >= 0.5 or busy:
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
        chosen = scenarios(args, cleanup, ram_image)
        if any(name.startswith(("ram-", "throttle-")) for name, _, _ in chosen):
            make_image(cleanup, ram_image, args.ram_mib * MIB, fill=True)
        for name, description, setup in chosen:
            scenario = run_scenario(args, cleanup, name, description, setup, work)
            scenario["summary"] = summarise(scenario)
            results.append(scenario)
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
