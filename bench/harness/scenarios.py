"""The scenarios, one class per kind: each knows its tools, how it runs one,
which of them may fail without ending the run, how its rounds are read and
what it measures besides. Then the list of them for a run, and the rounds
that run any of them.

A scenario object is also what its run leaves: its runs, its summary and
its extra measurements, which the report reads."""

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
from .tools import (TIMED_VARIANTS, depth_options, fio_candidates, readers_fio_job,
                    readers_options, run_fio, run_peak, run_randread, run_randread_timed,
                    throttle_cadence)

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

# fio's configuration in the readers scenario where no depth point of the
# same run has picked one.
READERS_FIO = "fio-io_uring-batched"


class AgainstFio:
    """randread through a terminal, stopped by a key, against fio's 1 MiB
    depth-1 job (and that job with huge-page buffers on the RAM-backed
    devices); with the extra measurements (offsets, completions on a
    throttle, system calls, instructions) where they are asked for.

    setup returns (device, cgroup, true rate); ram says whether it reads
    the RAM-backed image that the caller makes before the first setup."""

    # The name that --only gives every scenario of the kind (None: by name alone).
    group = None

    def __init__(self, name, tools, description="", setup=None, rounds=6, seconds=10,
                 ram=True, most_rounds=None, runs=(), true_rate=None):
        self.name, self.description, self.setup = name, description, setup
        self.tools, self.ram, self.seconds = list(tools), ram, seconds
        self.planned_rounds = self.rounds = rounds
        self.most_rounds = max(rounds, most_rounds or rounds)
        self.runs, self.true_rate, self.dropped = list(runs), true_rate, {}
        self.summary = self.facts = self.cpus = None
        self.offsets = self.cadence = self.syscalls = self.instructions = None

    readers = 1

    def before(self, done):
        """What the scenarios run before this one give it (none here)."""

    def may_fail(self, tool):
        """A fio configuration this machine refuses (huge pages) is left out."""
        return tool.startswith("fio-")

    def run_tool(self, args, cleanup, tool, device, sector, cgroup, log_dir, cpu):
        if tool in ("fio", "fio-shmhuge"):
            return run_fio(cleanup, device, self.seconds, sector, cgroup, log_dir=log_dir,
                           iomem="shmhuge" if tool == "fio-shmhuge" else None, cpu=cpu)
        return self.run_randread(args, cleanup, tool, device, cgroup, cpu)

    def run_randread(self, args, cleanup, tool, device, cgroup, cpu):
        return run_randread(cleanup, args.randread, device, self.seconds, cgroup, cpu=cpu)

    def counted(self, result):
        """A run as recorded (reads and time per read where the kind has them)."""
        return result

    def deciding_ratios(self, runs, tools):
        """The per-round ratios whose scatter decides whether the scenario
        gets more rounds: each randread run against each fio run of its round."""
        mine = [t for t in tools if t.startswith("randread")]
        return [paired_ratios(runs, m, t) for m in mine for t in tools if t.startswith("fio")]

    def measure_more(self, args, cleanup, device, sector):
        if self.name == "sparse-15t" or (args.offsets_everywhere and not self.true_rate):
            self.offsets = trace_offsets(cleanup, args.randread, device, min(args.seconds, 3),
                                         self.facts["size"], sector)
            note(f"  offsets: {self.offsets}")
        if args.no_costs:
            return
        if self.true_rate:
            self.cadence = throttle_cadence(cleanup, args.randread, device, self.cgroup,
                                            min(args.seconds, 5))
            note(f"  completions: {self.cadence}")
        if self.name == "ram-512":
            self.syscalls = count_system_calls(cleanup, args.randread, device, 3)
            note(f"  system calls: {self.syscalls}")
        if self.name in INSTRUCTIONS_DATA:
            # Random data on ram-512, zeros on the sparse device: the statistics
            # look at every block's data, and a zero-filled one is looked at
            # further. The baseline, if given, is counted in the same way.
            self.instructions = {}
            for label, binary in [("current", args.randread)] + (
                    [("baseline", args.baseline)] if args.baseline else []):
                self.instructions[label] = count_instructions(cleanup, binary, device)
                note(f"  instructions per block ({label}, {INSTRUCTIONS_DATA[self.name]}): "
                     f"{self.instructions[label]['per_block']:.0f}")

    def summarise(self):
        runs, tools = self.runs, self.tools
        by_tool = {tool: [r for r in runs if r["tool"] == tool] for tool in ("randread", "fio")}
        fio = compare(runs, "randread", "fio")
        summary = {key: fio[key] for key in ("ratio", "ratio_low", "ratio_high", "interval",
                                             "confidence", "ratios", "peak_kib")}
        summary.update(
            randread=fio["mibps"], fio=statistics.median(r["mibps"] for r in by_tool["fio"]),
            cpu={tool: (cpu_per_gib(by_tool[tool], "user"), cpu_per_gib(by_tool[tool], "system"))
                 for tool in by_tool})
        if "fio-shmhuge" in tools:
            huge = compare(runs, "randread", "fio-shmhuge")
            theirs = compare(runs, "fio-shmhuge", "fio-shmhuge")
            summary["shmhuge"] = dict(huge, mibps=theirs["mibps"], cpu=theirs["cpu"],
                                      huge_pages=theirs["huge_pages"])
        best = best_of(runs, [tool for tool in tools if tool.startswith("fio")])
        summary["best"] = dict(compare(runs, "randread", best), tool=best)
        truth = self.true_rate
        if truth:
            def worst(errors):
                return max(map(abs, errors)) if errors else float("nan")
            mine = [value / truth - 1 for r in by_tool["randread"] for value in r["intervals"][1:]]
            # fio's own per-second log, as a second view of the throttle's steadiness.
            theirs = [value / truth - 1 for r in by_tool["fio"] for value in r["intervals"][1:]]
            summary.update(
                average_error=worst([r["mibps"] / truth - 1 for r in by_tool["randread"]]),
                interval_error=worst(mine),
                intervals_outside=sum(1 for e in mine if abs(e) > GOALS["interval_error"]),
                intervals_counted=len(mine),
                interval_error_median=(statistics.median(abs(e) for e in mine) if mine
                                       else float("nan")),
                fio_average_error=worst([r["mibps"] / truth - 1 for r in by_tool["fio"]]),
                fio_interval_error=worst(theirs))
        return summary


class OutputModes(AgainstFio):
    """randread with no option, -v and --json, each ended by --time,
    against fio's best depth-1 configuration (the first tool), if it runs."""

    def run_randread(self, args, cleanup, tool, device, cgroup, cpu):
        return run_randread_timed(cleanup, args.randread, device, self.seconds, tool, cgroup,
                                  cpu=cpu)

    def measure_more(self, args, cleanup, device, sector):
        pass

    def summarise(self):
        """The output options, each against the plain run measured the same
        way (variants) and against fio (against_fio), if fio ran."""
        runs, tools = self.runs, self.tools
        mine = [tool for tool in tools if tool.startswith("randread")]
        reference = next((tool for tool in tools if tool.startswith("fio")), None)
        variants = {tool: compare(runs, tool, mine[0]) for tool in mine}
        summary = {"variants": variants, "peak_kib": max(v["peak_kib"] for v in variants.values())}
        if reference and any(r["tool"] == reference for r in runs):
            summary["reference"] = reference
            summary["fio"] = median_rate(runs, reference)
            summary["against_fio"] = {tool: compare(runs, tool, reference) for tool in mine}
        return summary


class DepthPoint(OutputModes):
    """randread at one block size and queue depth against each of fio's
    candidate configurations there (fio_jobs: tool name to its options) and
    the peak single-thread io_uring reader; any of them may fail there (an
    engine the machine refuses, io_uring disabled) and is left out, with why."""

    group = "depth"
    randread = "randread-depth"

    def __init__(self, name, block, depth, fio_jobs, peak=False, **more):
        super().__init__(name, [self.randread, *fio_jobs, *([PEAK] if peak else [])], **more)
        self.block, self.depth, self.fio_jobs = block, depth, fio_jobs
        self.hugetlbfs = False

    def may_fail(self, tool):
        return True

    def options(self):
        return depth_options(self.block, self.depth)

    def run_tool(self, args, cleanup, tool, device, sector, cgroup, log_dir, cpu):
        if tool in self.fio_jobs:
            return run_fio(cleanup, device, self.seconds, sector, cgroup, block=self.block,
                           depth=self.depth, options=self.fio_jobs[tool], cpu=cpu)
        if tool == PEAK:
            return run_peak(cleanup, args.peak_reader, device, self.seconds, self.block,
                            self.depth, cgroup, cpu=cpu, huge_dir=self.huge_dir(args, cleanup))
        return run_randread_timed(cleanup, args.randread, device, self.seconds, tool, cgroup,
                                  options=self.options(), cpu=cpu)

    def huge_dir(self, args, cleanup):
        """Huge-page buffers for the peak reader where fio has them (64 KiB
        and more): a block on ordinary pages reaches the loop device split in
        two at 1 MiB. Mounted once per point; None for ordinary pages."""
        if self.block < 64 * 1024 or not args.huge.get("after"):
            return None
        if self.hugetlbfs is False:
            try:
                self.hugetlbfs = mount_huge_page_files(cleanup)
            except (OSError, subprocess.CalledProcessError) as error:
                note(f"  no hugetlbfs mount ({error}): the peak reader reads into ordinary pages")
                self.hugetlbfs = None
        return self.hugetlbfs

    def counted(self, result):
        count_reads(result, self.block)
        return result

    def deciding_ratios(self, runs, tools):
        """randread against fio's best so far and against the peak reader."""
        best = best_of(runs, [t for t in tools if t.startswith("fio")])
        return [paired_ratios(runs, self.randread, t) for t in (best, PEAK) if t in tools]

    def summarise(self):
        """Each fio configuration's median rate and processor time per read,
        the best of them, the peak reader, and randread against fio's best
        and against the peak reader, round by round."""
        runs, block = self.runs, self.block
        candidates = {}
        for tool in self.tools:
            theirs = [r for r in runs if r["tool"] == tool]
            if tool == self.randread or not theirs:
                continue
            rate = median_rate(runs, tool)
            candidates[tool] = {"mibps": rate, "iops": rate * MIB / block,
                                "cpu_per_read": cpu_per_read(theirs), "spread": cpu_spread(theirs)}
        peak = candidates.pop(PEAK, None)
        best = best_of(runs, list(candidates))
        summary = {"block": block, "depth": self.depth, "candidates": candidates, "best": best,
                   "buffers_kib": block * self.depth * self.readers // 1024, "peak_kib": 0}
        if peak:
            summary["peak"] = peak
        mine = [r for r in runs if r["tool"] == self.randread]
        if mine and best:
            against = compare(runs, self.randread, best)
            cpu_ratios = paired_cpu_ratios(runs, self.randread, best)
            median, low, high, confidence = median_interval(cpu_ratios)
            summary["randread"] = dict(against, iops=against["mibps"] * MIB / block,
                                       cpu_per_read=cpu_per_read(mine), spread=cpu_spread(mine),
                                       cpu_ratios=cpu_ratios, cpu_ratio=median,
                                       cpu_interval=(low, high), cpu_confidence=confidence)
            if peak:
                summary["randread"]["against_peak"] = compare(runs, self.randread, PEAK)
            summary["peak_kib"] = against["peak_kib"]
        return summary


class ReadersPoint(DepthPoint):
    """randread with `readers` readers (-j) against one fio configuration
    run as that many jobs, on random data or zeros; summarised as a depth
    point whose one fio configuration is its best."""

    group = "readers"
    randread = "randread-readers"

    def __init__(self, name, block, depth, readers, data, huge, **more):
        self.readers, self.data, self.huge = readers, data, huge
        self.fio_from = None
        super().__init__(name, block, depth, readers_fio(block, depth, readers, huge), **more)

    def options(self):
        return readers_options(self.block, self.depth, self.readers)

    def before(self, done):
        """Takes the fio configuration that the depth point of the same block
        size and depth picked in this run, if it ran; fio_from names it."""
        for point in done:
            best = (point.summary or {}).get("best")
            if (type(point) is DepthPoint and best and point.block == self.block
                    and point.depth == self.depth):
                self.fio_jobs = readers_fio(self.block, self.depth, self.readers, self.huge, best)
                self.tools = [self.randread, best]
                self.fio_from = point.name
                return


def readers_fio(block, depth, readers, huge, tool=READERS_FIO):
    """The readers scenario's fio tool and its job: fio's configuration
    `tool` at this point, as `readers` jobs."""
    return {tool: readers_fio_job(fio_candidates(block, depth, huge)[tool], readers)}


def of_kind(scenarios, kind):
    """The scenarios of exactly this class (a readers point is no depth point)."""
    return [s for s in scenarios if type(s) is kind]


def size_name(block):
    return f"{block // MIB}m" if block >= MIB else f"{block // 1024}k"


def scenarios(args, cleanup, ram_image):
    """The scenarios of this run, in their order, narrowed by --only. fio
    with huge-page buffers joins the RAM-backed scenarios when args.huge
    says that the huge pages could be reserved; ram_image is the image
    that the RAM-backed ones share."""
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
            path = os.path.join("/dev/shm", f"randread-bench-{os.getpid()}-sparse-{size >> 20}m.img")
            make_image(cleanup, path, size, fill=False)
            return attach_loop(cleanup, path, sector_size=512, direct_io=direct_io), None, None
        return setup

    huge = bool(args.huge.get("after"))
    ram_note = f"{args.ram_mib} MiB image on /dev/shm"
    throttle_note = ("cgroup v1 blkio.throttle.read_bps_device on the loop device itself; each "
                     "tool is put in the cgroup before it starts")
    against = ("randread", "fio") + (("fio-shmhuge",) if huge else ())
    timed = dict(rounds=args.pairs, seconds=args.seconds)
    found = [
        AgainstFio("ram-512", against, f"RAM-backed, 512-byte sectors ({ram_note})", ram(512),
                   **timed),
        AgainstFio("ram-4096", against, f"RAM-backed, 4096-byte sectors ({ram_note})", ram(4096),
                   **timed),
    ]
    if throttle_available():
        found += [AgainstFio(f"throttle-{rate}", ("randread", "fio"), f"RAM-backed, throttled to "
                             f"{rate} MiB/s ({throttle_note})", throttled(rate), **timed)
                  for rate in (50, 200)]
    else:
        note(f"no cgroup v1 blkio throttle at {BLKIO}: the throttled scenarios are skipped")
    found += [
        AgainstFio("disk", ("randread", "fio"), f"direct I/O loop over a {args.disk_mib} MiB "
                   f"image in {args.disk_dir}", disk, ram=False, **timed),
        AgainstFio("sparse-15t", ("randread", "fio"), "15 TiB sparse image on /dev/shm",
                   sparse(15 << 40), ram=False, **timed),
    ]
    # fio's best 1 MiB depth-1 configuration: psync into a huge-page buffer.
    modes = ["fio-shmhuge" if huge else "fio", *TIMED_VARIANTS]
    sparse_note = f"{SPARSE_MODES_MIB} MiB sparse image on /dev/shm"
    ended = "randread with no option, -v and --json, each ended by --time, against fio"
    found += [
        OutputModes("modes-random", modes, f"RAM-backed, random data, 512-byte sectors, direct "
                    f"I/O ({ram_note}); {ended}", ram(512, direct_io=True),
                    rounds=args.pairs, seconds=args.mode_seconds),
        OutputModes("modes-zeros", modes, f"RAM-backed, all zeros, 512-byte sectors, direct I/O "
                    f"({sparse_note}); {ended}", sparse(SPARSE_MODES_MIB * MIB, direct_io=True),
                    ram=False, rounds=args.pairs, seconds=args.mode_seconds),
    ]
    peak = bool(args.peak_reader and os.access(args.peak_reader, os.X_OK))
    if not peak:
        note(f"no peak reader at {args.peak_reader}: the depth points go without it")
    at_depth = dict(rounds=args.depth_rounds, seconds=args.depth_seconds,
                    most_rounds=args.max_rounds)
    found += [DepthPoint(f"depth-{size_name(block)}-q{depth}", block, depth,
                         fio_candidates(block, depth, huge), peak,
                         description=f"RAM-backed, random data, 512-byte sectors, direct I/O "
                         f"({ram_note}); {block // 1024} KiB blocks at queue depth {depth}",
                         setup=ram(512, direct_io=True), **at_depth)
              for block, depth in DEPTH_POINTS]
    devices = {"random": ("random data", ram_note, ram(512, direct_io=True), True),
               "zeros": ("all zeros", sparse_note, sparse(SPARSE_MODES_MIB * MIB,
                                                          direct_io=True), False)}
    for data in READERS_DATA:
        held, where, setup, on_ram = devices[data]
        found += [ReadersPoint(f"readers-{data}-{size_name(block)}-q{depth}-j{readers}", block,
                               depth, readers, data, huge,
                               description=f"RAM-backed, {held}, 512-byte sectors, direct I/O "
                               f"({where}); {block // 1024} KiB blocks at queue depth {depth}, "
                               f"{readers} reader{'s' if readers > 1 else ''}",
                               setup=setup, ram=on_ram, **at_depth)
                  for block, depth in READERS_POINTS for readers in READERS]
    if args.only:
        wanted = set(args.only.split(","))
        found = [s for s in found if s.name in wanted or s.group in wanted]
    return found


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


def wants_more_rounds(scenario, runs, tools):
    return any(is_wide(ratios) for ratios in scenario.deciding_ratios(runs, tools))


def run_scenario(args, cleanup, scenario, work):
    """Runs the scenario's rounds and extra measurements on its own devices,
    removed again at its end, and leaves their results in it."""
    note(f"{scenario.name}: {scenario.description}")
    mark = cleanup.mark()
    device, scenario.cgroup, scenario.true_rate = scenario.setup()
    facts = scenario.facts = device_facts(device)
    sector = facts["physical"]
    note(f"  {device}: {facts['size'] / GIB:.1f} GiB, sectors {facts['logical']}/"
         f"{facts['physical']}, direct I/O {'on' if facts['dio'] else 'off'}"
         + (f", throttled to {scenario.true_rate} MiB/s" if scenario.true_rate else ""))
    runs, tools = [], scenario.tools
    cpus = scenario.cpus = getattr(args, "cpus", None)
    log_dir = work if scenario.true_rate else None
    # Rounds are added where the ratios scatter widely, one on each
    # processor at a time, up to most_rounds.
    planned, pair = scenario.planned_rounds, 0
    while pair < planned:
        order, cpu = round_plan(tools, pair, cpus, scenario.readers)
        for tool in order:
            time.sleep(args.pause)
            load, busy, others = load_average(), busy_processes(), cpu_ticks_of_others()
            try:
                result = scenario.run_tool(args, cleanup, tool, device, sector, scenario.cgroup,
                                           log_dir, cpu)
            except RuntimeError as error:
                if not scenario.may_fail(tool):
                    raise
                # Reported with the results, and left out from here on.
                scenario.dropped[tool] = str(error).strip().splitlines()[-1][:300] or "failed"
                if tool == "fio-shmhuge":
                    args.huge["error"] = f"fio --iomem=shmhuge failed: {error}"
                note(f"  {tool} failed, left out: {scenario.dropped[tool]}")
                tools = [t for t in tools if t != tool]
                runs = [r for r in runs if r["tool"] != tool]
                continue
            result.update(tool=tool, scenario=scenario.name, pair=pair + 1,
                          first=order[0] == tool, processor=cpu, load=load, busy=" ".join(busy),
                          others=other_cpu_seconds(others, cpu_ticks_of_others()))
            runs.append(scenario.counted(result))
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
        if (pair == planned and planned < scenario.most_rounds and not scenario.true_rate
                and wants_more_rounds(scenario, runs, tools)):
            planned = min(scenario.most_rounds, planned + max(1, len(cpus or ())))
            note(f"  the ratios scatter widely: {planned} rounds")
    scenario.runs, scenario.tools, scenario.rounds = runs, tools, pair
    scenario.measure_more(args, cleanup, device, sector)
    # This scenario's devices, images, cgroups and mounts go now.
    cleanup.undo_since(mark)
    scenario.summary = scenario.summarise()
    return scenario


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


# ---- reading the rounds

def paired(runs, tool, reference, value):
    """value(tool's run) over value(reference's run), round by round (each
    round is a pair), where the reference's is above zero."""
    ratios = []
    for pair in sorted({r["pair"] for r in runs}):
        mine = [r for r in runs if r["tool"] == tool and r["pair"] == pair]
        theirs = [r for r in runs if r["tool"] == reference and r["pair"] == pair]
        if mine and theirs and value(theirs[0]) > 0:
            ratios.append(value(mine[0]) / value(theirs[0]))
    return ratios


def paired_ratios(runs, tool, reference):
    """tool's rate over reference's, round by round."""
    return paired(runs, tool, reference, lambda r: r["mibps"])


def paired_cpu_ratios(runs, tool, reference):
    """tool's processor time per read over reference's, round by round."""
    return paired(runs, tool, reference, lambda r: run_per_read(r, "cpu"))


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
