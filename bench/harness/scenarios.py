"""The devices measured, each scenario's interleaved pairs of randread and
fio with its extra measurements, and the summary of its runs."""

import os
import statistics
import time

from .common import GIB, MIB, TARGET_INTERVAL_ERROR, note, read_file
from .costs import count_instructions, count_system_calls
from .devices import (BLKIO, attach_loop, device_facts, make_image, make_throttle,
                      throttle_available)
from .machine import busy_processes, cpu_ticks_of_others, load_average, other_cpu_seconds
from .offsets import trace_offsets
from .tools import run_fio, run_randread, throttle_cadence


def scenarios(args, cleanup, ram_image):
    """(name, description, setup) where setup returns (device, cgroup, true rate).

    ram_image is the path of the RAM-backed image that the ram- and
    throttle- scenarios share; the caller makes it before the first setup.
    """
    shm = "/dev/shm"

    def ram(sector):
        return lambda: (attach_loop(cleanup, ram_image, sector_size=sector), None, None)

    def throttled(mib_per_second):
        def setup():
            device = attach_loop(cleanup, ram_image, sector_size=512)
            majmin = read_file(f"/sys/block/{os.path.basename(device)}/dev").strip()
            return device, make_throttle(cleanup, majmin, mib_per_second * MIB), mib_per_second
        return setup

    def disk():
        path = os.path.join(args.disk_dir, f"randread-bench-{os.getpid()}.img")
        make_image(cleanup, path, args.disk_mib * MIB, fill=True)
        return attach_loop(cleanup, path, direct_io=True), None, None

    def sparse():
        path = os.path.join(shm, f"randread-bench-{os.getpid()}-sparse.img")
        make_image(cleanup, path, 15 << 40, fill=False)
        return attach_loop(cleanup, path, sector_size=512), None, None

    ram_note = f"{args.ram_mib} MiB image on /dev/shm"
    throttle_note = ("cgroup v1 blkio.throttle.read_bps_device on the loop device itself; each "
                     "tool is put in the cgroup before it starts")
    found = [
        ("ram-512", f"RAM-backed, 512-byte sectors ({ram_note})", ram(512)),
        ("ram-4096", f"RAM-backed, 4096-byte sectors ({ram_note})", ram(4096)),
    ]
    if throttle_available():
        found += [
            ("throttle-50", f"RAM-backed, throttled to 50 MiB/s ({throttle_note})", throttled(50)),
            ("throttle-200", f"RAM-backed, throttled to 200 MiB/s ({throttle_note})", throttled(200)),
        ]
    else:
        note(f"no cgroup v1 blkio throttle at {BLKIO}: the throttled scenarios are skipped")
    found += [
        ("disk", f"direct I/O loop over a {args.disk_mib} MiB image in {args.disk_dir}", disk),
        ("sparse-15t", "15 TiB sparse image on /dev/shm", sparse),
    ]
    if args.only:
        wanted = set(args.only.split(","))
        found = [s for s in found if s[0] in wanted]
    return found


def run_scenario(args, cleanup, name, description, setup, work):
    note(f"{name}: {description}")
    mark = cleanup.mark()
    device, cgroup, true_rate = setup()
    facts = device_facts(device)
    sector = facts["physical"]
    note(f"  {device}: {facts['size'] / GIB:.1f} GiB, sectors {facts['logical']}/"
         f"{facts['physical']}, direct I/O {'on' if facts['dio'] else 'off'}"
         + (f", throttled to {true_rate} MiB/s" if true_rate else ""))
    runs = []
    for pair in range(args.pairs):
        order = ["randread", "fio"] if pair % 2 == 0 else ["fio", "randread"]
        for tool in order:
            time.sleep(args.pause)
            load, busy, others = load_average(), busy_processes(), cpu_ticks_of_others()
            if tool == "randread":
                result = run_randread(cleanup, args.randread, device, args.seconds, cgroup)
            else:
                result = run_fio(cleanup, device, args.seconds, sector, cgroup,
                                 log_dir=work if true_rate else None)
            result.update(scenario=name, pair=pair + 1, first=order[0] == tool, load=load,
                          busy=" ".join(busy),
                          others=other_cpu_seconds(others, cpu_ticks_of_others()))
            runs.append(result)
            note(f"  pair {pair + 1} {tool:8s} {result['mibps']:10.2f} MiB/s  "
                 f"cpu {result['user']:.2f}u {result['system']:.2f}s"
                 + (f"  peak {result['peak_kib']} KiB" if result["peak_kib"] else "")
                 + f"  others {result['others']:.2f} s")
    extra = {}
    if name == "sparse-15t" or (args.offsets_everywhere and not true_rate):
        extra["offsets"] = trace_offsets(cleanup, args.randread, device, min(args.seconds, 3),
                                         facts["size"], sector)
        note(f"  offsets: {extra['offsets']}")
    if true_rate and not args.no_costs:
        extra["cadence"] = throttle_cadence(cleanup, args.randread, device, cgroup,
                                            min(args.seconds, 5))
        note(f"  completions: {extra['cadence']}")
    if name == "ram-512" and not args.no_costs:
        extra["syscalls"] = count_system_calls(cleanup, args.randread, device, 3)
        note(f"  system calls: {extra['syscalls']}")
        extra["instructions"] = count_instructions(cleanup, args.randread, device, 4)
        note(f"  instructions per block: {extra['instructions']['per_block']:.0f}")
    # This scenario's devices, images and cgroups go now.
    cleanup.undo_since(mark)
    return {"name": name, "description": description, "facts": facts, "true_rate": true_rate,
            "runs": runs, **extra}


# ---- summary

def summarise(scenario):
    runs = scenario["runs"]
    by_tool = {tool: [r for r in runs if r["tool"] == tool] for tool in ("randread", "fio")}
    ratios = []
    for pair in sorted({r["pair"] for r in runs}):
        mine = [r for r in by_tool["randread"] if r["pair"] == pair]
        theirs = [r for r in by_tool["fio"] if r["pair"] == pair]
        if mine and theirs and theirs[0]["mibps"] > 0:
            ratios.append(mine[0]["mibps"] / theirs[0]["mibps"])

    def cpu_per_gib(tool, field):
        done = sum(r["bytes"] for r in by_tool[tool])
        return sum(r[field] for r in by_tool[tool]) / (done / GIB) if done else float("nan")

    summary = {
        "randread": statistics.median(r["mibps"] for r in by_tool["randread"]),
        "fio": statistics.median(r["mibps"] for r in by_tool["fio"]),
        "ratio": statistics.median(ratios),
        "ratio_low": min(ratios),
        "ratio_high": max(ratios),
        "ratios": ratios,
        "cpu": {tool: (cpu_per_gib(tool, "user"), cpu_per_gib(tool, "system")) for tool in by_tool},
        "peak_kib": max(r["peak_kib"] for r in by_tool["randread"]),
    }
    truth = scenario["true_rate"]
    if truth:
        summary["average_error"] = max(abs(r["mibps"] / truth - 1) for r in by_tool["randread"])
        later = [value / truth - 1 for r in by_tool["randread"] for value in r["intervals"][1:]]
        summary["interval_error"] = max(abs(e) for e in later) if later else float("nan")
        summary["intervals_outside"] = sum(1 for e in later if abs(e) > TARGET_INTERVAL_ERROR)
        summary["intervals_counted"] = len(later)
        summary["interval_error_median"] = statistics.median(abs(e) for e in later) if later else float("nan")
        summary["fio_average_error"] = max(abs(r["mibps"] / truth - 1) for r in by_tool["fio"])
        # fio's own per-second log, as a second view of the throttle's steadiness.
        theirs = [value / truth - 1 for r in by_tool["fio"] for value in r["intervals"][1:]]
        summary["fio_interval_error"] = max(abs(e) for e in theirs) if theirs else float("nan")
    return summary
