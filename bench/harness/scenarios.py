"""The devices measured, each scenario's interleaved rounds of randread and
fio (or of randread with and without its output options) with its extra
measurements, and the summary of its runs."""

import os
import statistics
import subprocess
import time

from .common import GIB, GOALS, INSTRUCTIONS_DATA, MIB, note, read_file
from .costs import count_instructions, count_system_calls
from .devices import (BLKIO, attach_loop, device_facts, make_image, make_throttle,
                      mount_huge_page_files, throttle_available)
from .intervals import is_wide, median_interval
from .machine import busy_processes, cpu_ticks_of_others, load_average, other_cpu_seconds
from .offsets import trace_offsets
from .tools import (TIMED_VARIANTS, accepts_depth, accepts_readers, depth_options,
                    fio_candidates, readers_fio_job, readers_options, run_fio, run_peak,
                    run_randread, run_randread_timed, throttle_cadence)

# The fastest single thread known for small random reads through io_uring,
# run beside fio at the depth points.
PEAK = "io_uring-peak"

# The size of the all-zeros device that the output modes are measured on.
SPARSE_MODES_MIB = 2048


# The depth points: block size in bytes, queue depth.
DEPTH_POINTS = [(4096, 1), (4096, 32), (64 * 1024, 16), (MIB, 8)]


# The readers scenario: block size and queue depth, the numbers of readers,
# and the devices (what their blocks hold).
READERS_POINTS = [(4096, 32), (MIB, 8)]
READERS = (1, 2)
READERS_DATA = ("random", "zeros")

# randread's tool at a depth point and in the readers scenario.
RANDREAD_TOOL = {"depth": "randread-depth", "readers": "randread-readers"}

# fio's configuration in the readers scenario where no depth point of the
# same run has picked one.
READERS_FIO = "fio-io_uring-batched"


def size_name(block):
    return f"{block // MIB}m" if block >= MIB else f"{block // 1024}k"


def point_name(block, depth):
    return f"depth-{size_name(block)}-q{depth}"


def readers_name(data, block, depth, readers):
    return f"readers-{data}-{size_name(block)}-q{depth}-j{readers}"


def readers_fio(block, depth, readers, huge, tool=READERS_FIO):
    """The readers scenario's fio tool and its job: fio's configuration
    `tool` at this point, as `readers` jobs."""
    return {tool: readers_fio_job(fio_candidates(block, depth, huge)[tool], readers)}


def follow_depth_points(scenario, done):
    """A readers scenario takes the fio configuration that the depth point
    of the same block size and depth picked in this run, if it ran; its
    fio_from says which point picked it (None: none did)."""
    for point in done:
        best = point.get("summary", {}).get("best")
        if (point.get("kind") == "depth" and best and point.get("block") == scenario["block"]
                and point.get("depth") == scenario["depth"]):
            scenario["fio_jobs"] = readers_fio(scenario["block"], scenario["depth"],
                                               scenario["readers"], scenario["huge"], best)
            scenario["tools"] = [RANDREAD_TOOL["readers"], best]
            scenario["fio_from"] = point["name"]
            return scenario
    scenario["fio_from"] = None
    return scenario


def scenarios(args, cleanup, ram_image):
    """One record per scenario: name, description, setup, tools (the tools
    it interleaves), ram (whether it reads the shared RAM-backed image),
    kind (how it is summarised and reported), rounds and seconds. setup
    returns (device, cgroup, true rate).

    kind "fio": randread through a terminal, stopped by a key, against fio
    (and fio with huge-page buffers on the RAM-backed devices). kind
    "modes": randread with no option, -v and --json, each ended by --time,
    against fio's best depth-1 configuration. kind "depth": randread at one
    block size and queue depth against each of fio's candidate
    configurations there (in fio_jobs); a depth record with "skipped" says
    why the points were not measured. kind "readers": randread with one or
    two readers (-j) against one fio configuration run as that many jobs, on
    random data or zeros; a readers record with "skipped" says why not.

    ram_image is the path of the RAM-backed image that the RAM-backed
    scenarios share; the caller makes it before the first setup. fio with
    huge-page buffers joins the RAM-backed scenarios when args.huge
    says that the huge pages could be reserved.
    """
    shm = "/dev/shm"

    def ram(sector, direct_io=False):
        return lambda: (attach_loop(cleanup, ram_image, sector_size=sector, direct_io=direct_io),
                        None, None)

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

    def sparse(size, direct_io=False):
        def setup():
            path = os.path.join(shm, f"randread-bench-{os.getpid()}-sparse-{size >> 20}m.img")
            make_image(cleanup, path, size, fill=False)
            return attach_loop(cleanup, path, sector_size=512, direct_io=direct_io), None, None
        return setup

    def scenario(name, description, setup, tools=("randread", "fio"), on_ram=True, kind="fio",
                 **more):
        found = {"name": name, "description": description, "setup": setup,
                 "tools": list(tools), "ram": on_ram, "kind": kind, "rounds": args.pairs,
                 "seconds": args.seconds}
        found.update(more)
        return found

    huge = bool(args.huge.get("after"))
    ram_note = f"{args.ram_mib} MiB image on /dev/shm"
    throttle_note = ("cgroup v1 blkio.throttle.read_bps_device on the loop device itself; each "
                     "tool is put in the cgroup before it starts")
    against = ("randread", "fio") + (("fio-shmhuge",) if huge else ())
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
        scenario("sparse-15t", "15 TiB sparse image on /dev/shm", sparse(15 << 40),
                 on_ram=False),
    ]
    # fio's best 1 MiB depth-1 configuration: psync into a huge-page buffer.
    reference = "fio-shmhuge" if huge else "fio"
    modes = [reference, *TIMED_VARIANTS]
    found += [
        scenario("modes-random", f"RAM-backed, random data, 512-byte sectors, direct I/O "
                 f"({ram_note}); randread with no option, -v and --json, each ended by --time, "
                 "against fio", ram(512, direct_io=True), modes, kind="modes",
                 seconds=args.mode_seconds),
        scenario("modes-zeros", f"RAM-backed, all zeros, 512-byte sectors, direct I/O "
                 f"({SPARSE_MODES_MIB} MiB sparse image on /dev/shm); randread with no option, "
                 "-v and --json, each ended by --time, against fio",
                 sparse(SPARSE_MODES_MIB * MIB, direct_io=True), modes, on_ram=False,
                 kind="modes", seconds=args.mode_seconds),
    ]
    ready, why_not = accepts_depth(args.randread)
    peak = [PEAK] if args.peak_reader and os.access(args.peak_reader, os.X_OK) else []
    if not peak:
        note(f"no peak reader at {args.peak_reader}: the depth points go without it")
    for block, depth in DEPTH_POINTS:
        name = point_name(block, depth)
        jobs = fio_candidates(block, depth, huge)
        found.append(scenario(
            name, f"RAM-backed, random data, 512-byte sectors, direct I/O ({ram_note}); "
            f"{block // 1024} KiB blocks at queue depth {depth}", ram(512, direct_io=True),
            ["randread-depth", *jobs, *peak], kind="depth", block=block, depth=depth,
            fio_jobs=jobs, rounds=args.depth_rounds, seconds=args.depth_seconds,
            most_rounds=max(args.depth_rounds, args.max_rounds)))
    devices = {"random": ("random data", ram_note, ram(512, direct_io=True), True),
               "zeros": ("all zeros", f"{SPARSE_MODES_MIB} MiB sparse image on /dev/shm",
                         sparse(SPARSE_MODES_MIB * MIB, direct_io=True), False)}
    for data in READERS_DATA:
        held, where, setup, on_ram = devices[data]
        for block, depth in READERS_POINTS:
            for readers in READERS:
                jobs = readers_fio(block, depth, readers, huge)
                found.append(scenario(
                    readers_name(data, block, depth, readers), f"RAM-backed, {held}, 512-byte "
                    f"sectors, direct I/O ({where}); {block // 1024} KiB blocks at queue depth "
                    f"{depth}, {readers} reader{'s' if readers > 1 else ''}", setup,
                    [RANDREAD_TOOL["readers"], *jobs], on_ram=on_ram, kind="readers",
                    block=block, depth=depth, readers=readers, data=data, huge=huge,
                    fio_jobs=jobs, rounds=args.depth_rounds, seconds=args.depth_seconds,
                    most_rounds=max(args.depth_rounds, args.max_rounds)))
    if args.only:
        wanted = set(args.only.split(","))
        # "depth" and "readers" name every point of their scenario.
        kinds = wanted & {"depth", "readers"}
        found = [s for s in found if s["name"] in wanted or s["kind"] in kinds]
    if not ready and any(s["kind"] == "depth" for s in found):
        note(f"depth scenario skipped: {why_not}")
        found = [s for s in found if s["kind"] != "depth"]
        found.append({"name": "depth", "kind": "depth", "skipped": why_not, "tools": [],
                      "ram": False, "runs": []})
    if any(s["kind"] == "readers" for s in found):
        ready, why_not = accepts_readers(args.randread)
        if not ready:
            note(f"readers scenario skipped: {why_not}")
            found = [s for s in found if s["kind"] != "readers"]
            found.append({"name": "readers", "kind": "readers", "skipped": why_not,
                          "tools": [], "ram": False, "runs": []})
    return found


def run_tool(args, cleanup, chosen, tool, device, sector, cgroup, log_dir, cpu=None):
    seconds = chosen["seconds"]
    if tool == "randread":
        return run_randread(cleanup, args.randread, device, seconds, cgroup, cpu=cpu)
    if tool == "fio":
        return run_fio(cleanup, device, seconds, sector, cgroup, log_dir=log_dir, cpu=cpu)
    if tool == "fio-shmhuge":
        return run_fio(cleanup, device, seconds, sector, cgroup, log_dir=log_dir,
                       iomem="shmhuge", cpu=cpu)
    if tool in chosen.get("fio_jobs", {}):
        return run_fio(cleanup, device, seconds, sector, cgroup, block=chosen["block"],
                       depth=chosen["depth"], options=chosen["fio_jobs"][tool], cpu=cpu)
    if tool == PEAK:
        # Huge-page buffers where fio has them (64 KiB and more): a block on
        # ordinary pages reaches the loop device split in two at 1 MiB.
        huge = chosen["block"] >= 64 * 1024 and bool(args.huge.get("after"))
        if huge and "hugetlbfs" not in chosen:
            try:
                chosen["hugetlbfs"] = mount_huge_page_files(cleanup)
            except (OSError, subprocess.CalledProcessError) as error:
                note(f"  no hugetlbfs mount ({error}): the peak reader reads into ordinary pages")
                chosen["hugetlbfs"] = None
        return run_peak(cleanup, args.peak_reader, device, seconds, chosen["block"],
                        chosen["depth"], cgroup, cpu=cpu,
                        huge_dir=chosen["hugetlbfs"] if huge else None)
    if tool == "randread-depth":
        return run_randread_timed(cleanup, args.randread, device, seconds, tool, cgroup,
                                  options=depth_options(chosen["block"], chosen["depth"]),
                                  cpu=cpu)
    if tool == "randread-readers":
        return run_randread_timed(cleanup, args.randread, device, seconds, tool, cgroup,
                                  options=readers_options(chosen["block"], chosen["depth"],
                                                          chosen["readers"]), cpu=cpu)
    return run_randread_timed(cleanup, args.randread, device, seconds, tool, cgroup, cpu=cpu)


def round_order(tools, index):
    """The order of the tools in round `index` (from 0): each round starts
    one tool later, so that with two tools the order alternates and with
    three each tool comes first in turn."""
    shift = index % len(tools)
    return tools[shift:] + tools[:shift]


def round_plan(tools, index, cpus, readers=1):
    """Round `index`'s order of the tools and the processor that all of
    them are pinned to (None for no pinning). The processor changes every
    round and the order every len(cpus) rounds, so that each order runs on
    each processor. With more than one reader the tools run on as many
    processors (taskset's list, "0,1"), from the round's own on: on all of
    them where there are no more."""
    if not cpus:
        return round_order(tools, index), None
    order = round_order(tools, index // len(cpus))
    if readers == 1:
        return order, cpus[index % len(cpus)]
    taken = {cpus[(index + k) % len(cpus)] for k in range(min(readers, len(cpus)))}
    return order, ",".join(map(str, sorted(taken)))


def deciding_ratios(runs, kind, tools):
    """The per-round ratios whose scatter decides whether a scenario gets
    more rounds: at a depth point randread against fio's best so far and
    against the peak reader; elsewhere each randread run against each fio
    run of its round."""
    mine = [t for t in tools if t.startswith("randread")]
    if kind == "depth":
        best = best_of(runs, [t for t in tools if t.startswith("fio")])
        theirs = [t for t in (best, PEAK) if t in tools]
    else:
        theirs = [t for t in tools if t.startswith("fio")]
    return [paired_ratios(runs, m, t) for m in mine for t in theirs]


def wants_more_rounds(runs, kind, tools):
    return any(is_wide(ratios) for ratios in deciding_ratios(runs, kind, tools))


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
    runs, dropped = [], {}
    cpus = getattr(args, "cpus", None)
    # Rounds are added where the ratios scatter widely, one on each
    # processor at a time, up to most_rounds.
    most = chosen.get("most_rounds", chosen["rounds"])
    planned, pair = chosen["rounds"], 0
    while pair < planned:
        order, cpu = round_plan(tools, pair, cpus, chosen.get("readers", 1))
        for tool in order:
            time.sleep(args.pause)
            load, busy, others = load_average(), busy_processes(), cpu_ticks_of_others()
            try:
                result = run_tool(args, cleanup, chosen, tool, device, sector, cgroup,
                                  work if true_rate else None, cpu=cpu)
            except RuntimeError as error:
                if not tool.startswith("fio-") and chosen["kind"] not in RANDREAD_TOOL:
                    raise
                # A fio configuration this machine refuses (huge pages, io_uring),
                # or randread failing at a depth point or with many readers:
                # reported with the results, and left out from here on.
                dropped[tool] = str(error).strip().splitlines()[-1][:300] or "failed"
                if tool == "fio-shmhuge":
                    args.huge["error"] = f"fio --iomem=shmhuge failed: {error}"
                note(f"  {tool} failed, left out: {dropped[tool]}")
                tools = [t for t in tools if t != tool]
                runs = [r for r in runs if r["tool"] != tool]
                continue
            result.update(tool=tool, scenario=name, pair=pair + 1, first=order[0] == tool,
                          processor=cpu,
                          load=load, busy=" ".join(busy),
                          others=other_cpu_seconds(others, cpu_ticks_of_others()))
            if chosen["kind"] in RANDREAD_TOOL:
                count_reads(result, chosen["block"])
            runs.append(result)
            note(f"  pair {pair + 1}{'' if cpu is None else f' cpu {cpu}'} {tool:20s} "
                 f"{result['mibps']:10.2f} MiB/s  "
                 f"cpu {result['user']:.2f}u {result['system']:.2f}s"
                 + (f"  {result['cpu_per_read'] * 1e6:.2f} us/read"
                    if "cpu_per_read" in result else "")
                 + (f"  peak {result['peak_kib']} KiB" if result["peak_kib"] else "")
                 + (f"  huge pages {result['huge_pages']}" if result.get("huge_pages") else "")
                 + ("  huge-page buffers" if result.get("huge_buffers") else "")
                 + f"  others {result['others']:.2f} s")
        pair += 1
        if (pair == planned and planned < most and not true_rate
                and wants_more_rounds(runs, chosen["kind"], tools)):
            planned = min(most, planned + max(1, len(cpus or ())))
            note(f"  the ratios scatter widely: {planned} rounds")
    extra = {}
    if name == "sparse-15t" or (args.offsets_everywhere and not true_rate
                                and chosen["kind"] == "fio"):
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
    # This scenario's devices, images, cgroups and mounts go now.
    cleanup.undo_since(mark)
    chosen.pop("hugetlbfs", None)
    done = {key: chosen[key] for key in ("kind", "seconds", "block", "depth", "fio_jobs",
                                         "most_rounds", "readers", "data", "fio_from")
            if key in chosen}
    done.update(rounds=pair, planned_rounds=chosen["rounds"], cpus=cpus)
    return {"name": name, "description": description, "tools": tools, "facts": facts,
            "true_rate": true_rate, "runs": runs, "dropped": dropped, **done, **extra}


def count_reads(result, block):
    """A depth run's reads and processor time per read, user, system and
    both: fio's own count and its job's processor time (from its report);
    for randread and the peak reader the bytes from the device over the
    block size and their processor time from wait4."""
    if result["tool"].startswith("fio"):
        user, system, reads = result["job_user"], result["job_system"], result["reads"]
    else:
        user, system, reads = result["user"], result["system"], result["bytes"] // block
        result["reads"] = reads
    result["cpu"] = user + system
    for key, seconds in (("cpu_per_read", user + system), ("user_per_read", user),
                         ("system_per_read", system)):
        result[key] = seconds / reads if reads else float("nan")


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
    _, low, high, confidence = median_interval(ratios)
    return {"mibps": statistics.median(r["mibps"] for r in mine),
            "ratio": statistics.median(ratios) if ratios else float("nan"),
            "ratio_low": min(ratios, default=float("nan")),
            "ratio_high": max(ratios, default=float("nan")), "ratios": ratios,
            "interval": (low, high), "confidence": confidence,
            "cpu": (cpu_per_gib(mine, "user"), cpu_per_gib(mine, "system")),
            "peak_kib": max(r["peak_kib"] for r in mine),
            "huge_pages": max(r.get("huge_pages", 0) for r in mine)}


def median_rate(runs, tool):
    rates = [r["mibps"] for r in runs if r["tool"] == tool]
    return statistics.median(rates) if rates else float("nan")


def best_of(runs, tools):
    """Of `tools`, the one whose median rate is highest (None if none ran)."""
    ran = [tool for tool in tools if any(r["tool"] == tool for r in runs)]
    return max(ran, key=lambda tool: median_rate(runs, tool), default=None)


def summarise(scenario):
    kind = scenario.get("kind") or ("fio" if "fio" in scenario["tools"] else "modes")
    if kind == "modes":
        return summarise_modes(scenario)
    if kind in RANDREAD_TOOL:
        return summarise_depth(scenario)
    return summarise_against_fio(scenario)


def summarise_modes(scenario):
    """The output options, each against the plain run measured the same way
    (variants) and against fio (against_fio), if fio ran."""
    runs, tools = scenario["runs"], scenario["tools"]
    mine = [tool for tool in tools if tool.startswith("randread")]
    reference = next((tool for tool in tools if tool.startswith("fio")), None)
    variants = {tool: compare(runs, tool, mine[0]) for tool in mine}
    summary = {"variants": variants, "peak_kib": max(v["peak_kib"] for v in variants.values())}
    if reference and any(r["tool"] == reference for r in runs):
        summary["reference"] = reference
        summary["fio"] = median_rate(runs, reference)
        summary["against_fio"] = {tool: compare(runs, tool, reference) for tool in mine}
    return summary


def cpu_per_read(runs):
    reads = sum(r["reads"] for r in runs)
    return sum(r["cpu"] for r in runs) / reads if reads else float("nan")


def run_per_read(run, key):
    """A run's processor time per read: "user", "system" or "cpu" (both)."""
    seconds = run["cpu"] if key == "cpu" else run.get(f"{key}_per_read", float("nan")) * run["reads"]
    return seconds / run["reads"] if run["reads"] else float("nan")


def cpu_spread(runs):
    """Processor time per read over the rounds, user, system and both: each
    (median, low, high, confidence) as median_interval gives it."""
    return {key: median_interval([run_per_read(r, key) for r in runs]) for key in
            ("user", "system", "cpu")}


def paired_cpu_ratios(runs, tool, reference):
    """tool's processor time per read over reference's, round by round."""
    ratios = []
    for pair in sorted({r["pair"] for r in runs}):
        mine = [r for r in runs if r["tool"] == tool and r["pair"] == pair]
        theirs = [r for r in runs if r["tool"] == reference and r["pair"] == pair]
        if mine and theirs and run_per_read(theirs[0], "cpu") > 0:
            ratios.append(run_per_read(mine[0], "cpu") / run_per_read(theirs[0], "cpu"))
    return ratios


def summarise_depth(scenario):
    """One depth point: each fio configuration's median rate and processor
    time per read, the best of them, the peak reader, and randread against
    fio's best and against the peak reader, round by round. A point of the
    readers scenario is summarised in the same way (its one fio
    configuration is its best)."""
    runs, block, depth = scenario["runs"], scenario["block"], scenario["depth"]
    randread = RANDREAD_TOOL[scenario.get("kind", "depth")]
    candidates = {}
    for tool in scenario["tools"]:
        theirs = [r for r in runs if r["tool"] == tool]
        if tool == randread or not theirs:
            continue
        rate = median_rate(runs, tool)
        candidates[tool] = {"mibps": rate, "iops": rate * MIB / block,
                            "cpu_per_read": cpu_per_read(theirs), "spread": cpu_spread(theirs)}
    peak = candidates.pop(PEAK, None)
    best = best_of(runs, list(candidates))
    summary = {"block": block, "depth": depth, "candidates": candidates, "best": best,
               "buffers_kib": block * depth * scenario.get("readers", 1) // 1024, "peak_kib": 0}
    if peak:
        summary["peak"] = peak
    mine = [r for r in runs if r["tool"] == randread]
    if mine and best:
        against = compare(runs, randread, best)
        cpu_ratios = paired_cpu_ratios(runs, randread, best)
        _, low, high, confidence = median_interval(cpu_ratios)
        summary["randread"] = dict(against, iops=against["mibps"] * MIB / block,
                                   cpu_per_read=cpu_per_read(mine), spread=cpu_spread(mine),
                                   cpu_ratios=cpu_ratios, cpu_ratio=median_interval(cpu_ratios)[0],
                                   cpu_interval=(low, high), cpu_confidence=confidence)
        if peak:
            summary["randread"]["against_peak"] = compare(runs, randread, PEAK)
        summary["peak_kib"] = against["peak_kib"]
    return summary


def summarise_against_fio(scenario):
    runs = scenario["runs"]
    tools = scenario["tools"]
    by_tool = {tool: [r for r in runs if r["tool"] == tool] for tool in ("randread", "fio")}
    fio = compare(runs, "randread", "fio")
    summary = {
        "randread": fio["mibps"],
        "fio": statistics.median(r["mibps"] for r in by_tool["fio"]),
        "ratio": fio["ratio"],
        "ratio_low": fio["ratio_low"],
        "ratio_high": fio["ratio_high"],
        "interval": fio["interval"],
        "confidence": fio["confidence"],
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
    best = best_of(runs, [tool for tool in tools if tool.startswith("fio")])
    summary["best"] = dict(compare(runs, "randread", best), tool=best)
    truth = scenario["true_rate"]
    if truth:
        summary["average_error"] = max(abs(r["mibps"] / truth - 1) for r in by_tool["randread"])
        later = [value / truth - 1 for r in by_tool["randread"] for value in r["intervals"][1:]]
        summary["interval_error"] = max(abs(e) for e in later) if later else float("nan")
        summary["intervals_outside"] = sum(1 for e in later if abs(e) > GOALS["interval_error"])
        summary["intervals_counted"] = len(later)
        summary["interval_error_median"] = statistics.median(abs(e) for e in later) if later else float("nan")
        summary["fio_average_error"] = max(abs(r["mibps"] / truth - 1) for r in by_tool["fio"])
        # fio's own per-second log, as a second view of the throttle's steadiness.
        theirs = [value / truth - 1 for r in by_tool["fio"] for value in r["intervals"][1:]]
        summary["fio_interval_error"] = max(abs(e) for e in theirs) if theirs else float("nan")
    return summary
