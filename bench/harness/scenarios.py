"""The devices measured, each scenario's interleaved rounds of randread and
fio (or of randread with and without its output options) with its extra
measurements, and the summary of its runs."""

import os
import statistics
import time

from .common import GIB, INSTRUCTIONS_DATA, MIB, TARGET_INTERVAL_ERROR, note, read_file
from .costs import count_instructions, count_system_calls
from .devices import (BLKIO, attach_loop, device_facts, make_image, make_throttle,
                      throttle_available)
from .machine import busy_processes, cpu_ticks_of_others, load_average, other_cpu_seconds
from .offsets import trace_offsets
from .tools import TIMED_VARIANTS, run_fio, run_randread, run_randread_timed, throttle_cadence


def scenarios(args, cleanup, ram_image):
    """One record per scenario: name, description, setup, tools (the tools
    it interleaves, the first the one the others are compared with) and ram
    (whether it reads the shared RAM-backed image). setup returns (device,
    cgroup, true rate).

    ram_image is the path of the RAM-backed image that the RAM-backed
    scenarios share; the caller makes it before the first setup. fio with
    huge-page buffers joins the RAM-backed scenarios when args.huge
    says that the huge pages could be reserved.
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

    def scenario(name, description, setup, tools=("randread", "fio"), on_ram=True):
        return {"name": name, "description": description, "setup": setup,
                "tools": list(tools), "ram": on_ram}

    ram_note = f"{args.ram_mib} MiB image on /dev/shm"
    throttle_note = ("cgroup v1 blkio.throttle.read_bps_device on the loop device itself; each "
                     "tool is put in the cgroup before it starts")
    against = ("randread", "fio") + (("fio-shmhuge",) if args.huge.get("after") else ())
    found = [
        scenario("ram-512", f"RAM-backed, 512-byte sectors ({ram_note})", ram(512), against),
        scenario("ram-4096", f"RAM-backed, 4096-byte sectors ({ram_note})", ram(4096), against),
    ]
    if throttle_available():
        found += [
            scenario("throttle-50", f"RAM-backed, throttled to 50 MiB/s ({throttle_note})",
                     throttled(50)),
            scenario("throttle-200", f"RAM-backed, throttled to 200 MiB/s ({throttle_note})",
                     throttled(200)),
        ]
    else:
        note(f"no cgroup v1 blkio throttle at {BLKIO}: the throttled scenarios are skipped")
    found += [
        scenario("disk", f"direct I/O loop over a {args.disk_mib} MiB image in {args.disk_dir}",
                 disk, on_ram=False),
        scenario("sparse-15t", "15 TiB sparse image on /dev/shm", sparse, on_ram=False),
        scenario("options", f"RAM-backed, 512-byte sectors ({ram_note}); randread with no "
                 "option, with -v and with --json, each ended by --time", ram(512),
                 list(TIMED_VARIANTS)),
    ]
    if args.only:
        wanted = set(args.only.split(","))
        found = [s for s in found if s["name"] in wanted]
    return found


def run_tool(args, cleanup, tool, device, sector, cgroup, log_dir):
    if tool == "randread":
        return run_randread(cleanup, args.randread, device, args.seconds, cgroup)
    if tool == "fio":
        return run_fio(cleanup, device, args.seconds, sector, cgroup, log_dir=log_dir)
    if tool == "fio-shmhuge":
        return run_fio(cleanup, device, args.seconds, sector, cgroup, log_dir=log_dir,
                       iomem="shmhuge")
    return run_randread_timed(cleanup, args.randread, device, args.seconds, tool, cgroup)


def round_order(tools, index):
    """The order of the tools in round `index` (from 0): each round starts
    one tool later, so that with two tools the order alternates and with
    three each tool comes first in turn."""
    shift = index % len(tools)
    return tools[shift:] + tools[:shift]


def run_scenario(args, cleanup, chosen, work):
    name, description, tools = chosen["name"], chosen["description"], chosen["tools"]
    note(f"{name}: {description}")
    mark = cleanup.mark()
    device, cgroup, true_rate = chosen["setup"]()
    facts = device_facts(device)
    sector = facts["physical"]
    note(f"  {device}: {facts['size'] / GIB:.1f} GiB, sectors {facts['logical']}/"
         f"{facts['physical']}, direct I/O {'on' if facts['dio'] else 'off'}"
         + (f", throttled to {true_rate} MiB/s" if true_rate else ""))
    runs = []
    for pair in range(args.pairs):
        order = round_order(tools, pair)
        for tool in order:
            time.sleep(args.pause)
            load, busy, others = load_average(), busy_processes(), cpu_ticks_of_others()
            try:
                result = run_tool(args, cleanup, tool, device, sector, cgroup,
                                  work if true_rate else None)
            except RuntimeError as error:
                if tool != "fio-shmhuge":
                    raise
                # Reported with the results, and the variant left out from here on.
                args.huge["error"] = f"fio --iomem=shmhuge failed: {error}"
                note(f"  {args.huge['error']}: left out")
                tools = [t for t in tools if t != tool]
                runs = [r for r in runs if r["tool"] != tool]
                continue
            result.update(tool=tool, scenario=name, pair=pair + 1, first=order[0] == tool,
                          load=load, busy=" ".join(busy),
                          others=other_cpu_seconds(others, cpu_ticks_of_others()))
            runs.append(result)
            note(f"  pair {pair + 1} {tool:14s} {result['mibps']:10.2f} MiB/s  "
                 f"cpu {result['user']:.2f}u {result['system']:.2f}s"
                 + (f"  peak {result['peak_kib']} KiB" if result["peak_kib"] else "")
                 + (f"  huge pages {result['huge_pages']}" if tool == "fio-shmhuge" else "")
                 + f"  others {result['others']:.2f} s")
    extra = {}
    if name == "sparse-15t" or (args.offsets_everywhere and not true_rate and name != "options"):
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
    if name in INSTRUCTIONS_DATA and not args.no_costs:
        # Random data on ram-512, zeros on the sparse device: the statistics
        # look at every block's data, and a zero-filled one is looked at
        # further. The baseline, if given, is counted in the same way.
        extra["instructions"] = {}
        for label, binary in [("current", args.randread)] + (
                [("baseline", args.baseline)] if args.baseline else []):
            counted = count_instructions(cleanup, binary, device, 4)
            extra["instructions"][label] = counted
            note(f"  instructions per block ({label}, {INSTRUCTIONS_DATA[name]}): "
                 f"{counted['per_block']:.0f}")
    # This scenario's devices, images and cgroups go now.
    cleanup.undo_since(mark)
    return {"name": name, "description": description, "tools": tools, "facts": facts,
            "true_rate": true_rate, "runs": runs, **extra}


# ---- summary

def paired_ratios(runs, tool, reference):
    """tool's rate over reference's, round by round (each round is a pair)."""
    ratios = []
    for pair in sorted({r["pair"] for r in runs}):
        mine = [r for r in runs if r["tool"] == tool and r["pair"] == pair]
        theirs = [r for r in runs if r["tool"] == reference and r["pair"] == pair]
        if mine and theirs and theirs[0]["mibps"] > 0:
            ratios.append(mine[0]["mibps"] / theirs[0]["mibps"])
    return ratios


def cpu_per_gib(runs, field):
    done = sum(r["bytes"] for r in runs)
    return sum(r[field] for r in runs) / (done / GIB) if done else float("nan")


def compare(runs, tool, reference):
    """tool's median rate, and its rate over reference's: the median of
    the rounds, the lowest and the highest."""
    mine = [r for r in runs if r["tool"] == tool]
    ratios = paired_ratios(runs, tool, reference)
    return {"mibps": statistics.median(r["mibps"] for r in mine),
            "ratio": statistics.median(ratios) if ratios else float("nan"),
            "ratio_low": min(ratios, default=float("nan")),
            "ratio_high": max(ratios, default=float("nan")), "ratios": ratios,
            "cpu": (cpu_per_gib(mine, "user"), cpu_per_gib(mine, "system")),
            "peak_kib": max(r["peak_kib"] for r in mine),
            "huge_pages": max(r.get("huge_pages", 0) for r in mine)}


def summarise(scenario):
    runs = scenario["runs"]
    tools = scenario["tools"]
    if "fio" not in tools:
        # The output options: each against the plain run measured the same way.
        variants = {tool: compare(runs, tool, tools[0]) for tool in tools}
        return {"variants": variants, "peak_kib": max(v["peak_kib"] for v in variants.values())}
    by_tool = {tool: [r for r in runs if r["tool"] == tool] for tool in ("randread", "fio")}
    fio = compare(runs, "randread", "fio")
    summary = {
        "randread": fio["mibps"],
        "fio": statistics.median(r["mibps"] for r in by_tool["fio"]),
        "ratio": fio["ratio"],
        "ratio_low": fio["ratio_low"],
        "ratio_high": fio["ratio_high"],
        "ratios": fio["ratios"],
        "cpu": {tool: (cpu_per_gib(by_tool[tool], "user"), cpu_per_gib(by_tool[tool], "system"))
                for tool in by_tool},
        "peak_kib": fio["peak_kib"],
    }
    if "fio-shmhuge" in tools:
        huge = compare(runs, "randread", "fio-shmhuge")
        theirs = compare(runs, "fio-shmhuge", "fio-shmhuge")
        summary["shmhuge"] = dict(huge, mibps=theirs["mibps"], cpu=theirs["cpu"],
                                  huge_pages=theirs["huge_pages"])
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
