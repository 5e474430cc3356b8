"""Where randread's time per read goes: one run of randread at a depth
point on a RAM-backed loop device with direct I/O, pinned to one processor,
under perf (sampled on the cpu-clock, with call graphs), or under callgrind
where perf cannot sample. Writes a markdown section that the results page
holds (profile.md beside the CSV files) and perf's own report.

    sudo bash bench/profile.sh                     4 KiB Q32, 5 s, processor 0
    sudo bash bench/profile.sh -b 65536 -q 16 -t 10 --cpu 1

Run through bench/profile.sh, which builds randread as bench/run.sh does.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from .cleanup import Cleanup, end_on_signal
from .common import MIB, REPO, note, run, write_file
from .costs import count_instructions
from .devices import attach_loop, bytes_read_from, make_image

# The shares per read worth a line.
TOP = 25


def parse_arguments():
    parser = argparse.ArgumentParser(prog="python3 -m harness.profile", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--randread", required=True)
    parser.add_argument("-b", "--block", type=int, default=4096, help="block bytes (4096)")
    parser.add_argument("-q", "--depth", type=int, default=32, help="queue depth (32)")
    parser.add_argument("-t", "--seconds", type=int, default=5, help="length of the run (5)")
    parser.add_argument("--cpu", type=int, default=0, help="the processor to pin to (0)")
    parser.add_argument("--image-mib", type=int, default=1024)
    parser.add_argument("--tool", choices=("auto", "perf", "callgrind"), default="auto")
    parser.add_argument("--out", default=os.path.join(REPO, "docs", "benchmarks"),
                        help="where profile.md and perf's report go (docs/benchmarks)")
    args = parser.parse_args()
    args.randread = os.path.abspath(args.randread)
    return args


def perf_can_sample():
    """perf is there and can sample the cpu-clock (a VM often has no
    hardware counters; the cpu-clock needs none)."""
    if shutil.which("perf") is None:
        return False
    probe = subprocess.run(["perf", "stat", "-e", "cpu-clock", "true"], capture_output=True,
                           text=True)
    return probe.returncode == 0 and "not supported" not in probe.stderr


def hardware_counters():
    """The hardware events perf stat can count here (none on many VMs)."""
    probe = subprocess.run(["perf", "stat", "-x,", "-e", "instructions,cycles", "true"],
                           capture_output=True, text=True)
    return [line.split(",")[2] for line in probe.stderr.splitlines()
            if line.count(",") >= 3 and not line.startswith("<not")
            and "<not supported>" not in line and line.split(",")[0].strip()]


def randread_argv(args, device):
    return ["taskset", "-c", str(args.cpu), args.randread, "-b", str(args.block), "-q",
            str(args.depth), "--json", "-t", str(args.seconds), os.path.basename(device) + ":"]


def parse_perf_stat(text):
    """perf stat -x, lines: {event: value}."""
    found = {}
    for line in text.splitlines():
        fields = line.split(",")
        if len(fields) >= 3 and re.match(r"^[0-9.]+$", fields[0]):
            found[fields[2]] = float(fields[0])
    return found


def parse_perf_report(text):
    """perf report --stdio --no-children --sort dso,sym lines: (share, dso,
    symbol, kernel or user)."""
    rows = []
    pattern = re.compile(r"^\s+([0-9.]+)%\s+(\S+)\s+\[([k.])\]\s+(.+?)\s*$")
    for line in text.splitlines():
        match = pattern.match(line)
        if match:
            rows.append((float(match.group(1)) / 100, match.group(2), match.group(4).strip(),
                         "kernel" if match.group(3) == "k" else "user"))
    return rows


def parse_objects(text):
    """perf report --sort dso lines: {object: share}."""
    found = {}
    for line in text.splitlines():
        match = re.match(r"^\s+([0-9.]+)%\s+(\S+)\s*$", line)
        if match:
            found[match.group(2)] = float(match.group(1)) / 100
    return found


def profile_with_perf(args, device, work):
    data = os.path.join(work, "perf.data")
    events = ["task-clock", "context-switches", "cpu-migrations", "page-faults",
              *hardware_counters()]
    stat_file = os.path.join(work, "stat")
    before = bytes_read_from(device)
    # perf stat inside perf record, so that it counts randread alone.
    child = subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4999", "-g",
                            "-o", data, "--", "perf", "stat", "-x,", "-o", stat_file, "-e",
                            ",".join(events), "--", *randread_argv(args, device)],
                           capture_output=True, text=True)
    reads = (bytes_read_from(device) - before) // args.block
    if child.returncode != 0:
        raise RuntimeError(f"perf failed: {child.stderr[-2000:]}")
    with open(stat_file) as f:
        counted = parse_perf_stat(f.read())
    # Shares of randread's own samples (relative), not of perf's too.
    report = ["perf", "report", "-i", data, "--stdio", "--no-children", "--comm", "randread",
              "--percentage", "relative"]
    flat = run(report + ["--sort", "dso,sym", "--percent-limit", "0.5", "-g", "none"])
    objects = run(report + ["--sort", "comm,dso", "-g", "none"])
    tree = run(report + ["--sort", "sym",
                "--percent-limit", "2", "-g", "caller,0.5,callee,function,percent"])
    return counted, parse_perf_report(flat), parse_objects(objects), reads, tree


def profile_with_callgrind(args, cleanup, device):
    """Instructions per read, the whole program's, from a short and a long
    run ended by a key (costs.count_instructions)."""
    def argv(_seconds):
        return ["taskset", "-c", str(args.cpu), args.randread, "-b", str(args.block), "-q",
                str(args.depth), "--json", os.path.basename(device) + ":"]
    return count_instructions(cleanup, args.randread, device, args.block, argv,
                              (args.seconds, 2 * args.seconds), top=TOP)


def commit():
    try:
        return run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"]).strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def perf_section(args, counted, rows, objects, reads):
    """The page's section from a perf run: processor time per read from
    perf stat's task-clock, and each symbol's share of it."""
    seconds = counted.get("task-clock", 0.0) / 1000  # perf counts the task-clock in ms
    per_read = seconds / reads if reads else float("nan")
    kernel = objects.get("[kernel.kallsyms]", 0.0)
    user = sum(objects.values()) - kernel
    lines = ["", "## Where randread's time per read goes", "",
             f"One run of `randread -b {args.block} -q {args.depth} --json -t {args.seconds}` on "
             f"a {args.image_mib} MiB RAM-backed loop device of random data with direct I/O, "
             f"pinned to processor {args.cpu}, at commit {commit()} on "
             f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, "
             "under `perf record -e cpu-clock -F 4999 -g` "
             f"(made by `sudo bash bench/profile.sh -b {args.block} -q {args.depth} -t "
             f"{args.seconds} --cpu {args.cpu}`). {reads:,} reads (the device's bytes over the "
             f"block size); randread's task-clock {seconds:.3f} s, {per_read * 1e6:.3f} µs per "
             f"read; of its samples {user * 100:.1f}% in user space ("
             + ", ".join(f"{name} {share * 100:.1f}%" for name, share in objects.items()
                         if name != "[kernel.kallsyms]")
             + f"), {kernel * 100:.1f}% in the kernel. Each symbol's own time (not what it calls), as a share of "
             "randread's samples and in µs per read (its share of the task-clock over the "
             "reads). The samples come from a timer interrupt, so time spent with interrupts "
             "off (the completion's softirq, for one) is credited where they come back on: on a "
             "VM, to the hypervisor's irq-enable hook (`pvm_irq_enable` here). Callers of each "
             "symbol: profile-callers.txt beside this file.", "",
             "| share | µs/read | where | object | symbol |", "|---:|---:|---|---|---|"]
    for share, dso, symbol, mode in rows[:TOP]:
        lines.append(f"| {share * 100:.1f}% | {share * per_read * 1e6:.3f} | {mode} | {dso} | "
                     f"`{symbol}` |")
    per = {name: value / reads for name, value in counted.items() if name != "task-clock"}
    if per:
        lines += ["", "Per read, from perf stat: " + ", ".join(
            f"{name} {value:.4g}" for name, value in sorted(per.items())) + "."]
    return lines


def callgrind_section(args, counted):
    short, long = counted["lengths"]
    lines = ["", "## Where randread's time per read goes", "",
             f"perf cannot sample here; instead callgrind counted the whole program's "
             f"user-space instructions in a {short} s and a {long} s run of `randread -b "
             f"{args.block} -q {args.depth} --json` ended by a key, and divided the difference "
             f"by the difference of their reads ({counted['blocks']:,} reads; so what starting "
             "and ending cost cancels out; under valgrind the runs are far slower, and the "
             f"kernel's share is not seen): {counted['per_block']:.1f} instructions per read, "
             "each function's own:", "", "| instructions/read | function |", "|---:|---|"]
    lines += [f"| {per:.1f} | `{name[:120]}` |" for name, per in counted["functions"]]
    return lines


def main():
    args = parse_arguments()
    if os.geteuid() != 0:
        sys.exit("needs root: loop devices")
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, end_on_signal)
    tool = args.tool if args.tool != "auto" else ("perf" if perf_can_sample() else "callgrind")
    os.makedirs(args.out, exist_ok=True)
    cleanup = Cleanup()
    work = tempfile.mkdtemp(prefix="randread-profile-")
    cleanup.push(f"remove {work}", lambda: shutil.rmtree(work, ignore_errors=True))
    try:
        image = os.path.join("/dev/shm", f"randread-profile-{os.getpid()}.img")
        make_image(cleanup, image, args.image_mib * MIB, fill=True)
        device = attach_loop(cleanup, image, sector_size=512, direct_io=True)
        note(f"profiling randread on {device} with {tool}, pinned to processor {args.cpu}")
        if tool == "perf":
            counted, rows, objects, reads, tree = profile_with_perf(args, device, work)
            lines = perf_section(args, counted, rows, objects, reads)
            write_file(os.path.join(args.out, "profile-callers.txt"), tree)
        else:
            lines = callgrind_section(args, profile_with_callgrind(args, cleanup, device))
        write_file(os.path.join(args.out, "profile.md"), "\n".join(lines[1:]) + "\n")
    finally:
        cleanup.run_all()
    note(f"written: {os.path.join(args.out, 'profile.md')}")


if __name__ == "__main__":
    main()
