"""Many readers: randread with one and two readers against fio's best
configuration run as one and two jobs, their processor time per read, and
what a machine with more processors should expect."""

from ..common import GOALS
from ..intervals import at_least, at_most
from .base import fmt, interval_of, interval_text, kind_of, readers_points, spread, spread_of
from .depth import micro

DEVICES = {"random": "random data", "zeros": "zeros"}


def fio_source(scenario):
    if scenario.get("fio_from"):
        return f"picked at {scenario['fio_from']}"
    return "no depth point in this run"


def pinning_text(points):
    cpus = next((s["cpus"] for s in points if s.get("cpus")), None)
    if not cpus:
        return "The tools are not pinned in this run (--no-pin). "
    return ("With one reader every run of a round is pinned to the same processor (`taskset -c "
            f"N`), N taking each of {', '.join(map(str, cpus))} in turn from round to round; "
            "with two readers both tools run on the same two processors in every round "
            f"(`taskset -c {','.join(map(str, cpus[:2]))}`"
            + (", the pair moving one processor every round" if len(cpus) > 2 else "")
            + "), where the scheduler places randread's reader threads and fio's job "
            "processes alike. The order of the two tools moves one later every "
            f"{len(cpus)} rounds; the loop device's worker is not pinned. ")


def per_reader_limit(points):
    """One reader's processor time per read at 4 KiB Q32 on random data, and
    the reads a second that it allows, if that point ran."""
    for scenario in points:
        mine = scenario["summary"].get("randread")
        if (scenario.get("data") == "random" and scenario["block"] == 4096
                and scenario.get("readers") == 1 and mine and "spread" in mine):
            seconds = mine["spread"]["cpu"][0]
            if seconds > 0:
                return seconds, 1 / seconds
    return None


def expectation(points):
    """What this machine cannot show, and what more readers should do on a
    machine that can."""
    limit = per_reader_limit(points)
    measured = (f" (in this run, at 4 KiB Q32 on random data, one randread reader spent "
                f"{limit[0] * 1e6:.2f} µs of processor time per read, user and system: at most "
                f"{limit[1]:,.0f} reads a second for each reader on a processor of its own)"
                if limit else "")
    return ["This machine has two processors, and the loop device's worker thread, which copies "
            "every block from its backing file, needs one of them: with two readers, the readers "
            "and the worker share two processors, so this page cannot show how randread scales; "
            "it shows what one and two readers cost, in rate and in processor time per read. On "
            "a machine with many cores and a fast NVMe drive, expect the rate to grow nearly in "
            "proportion to the readers, each on a core of its own, until the first of three "
            "limits. Each reader: it can ask for at most one read per its processor time per "
            "read" + measured + "; randread's readers hand over their counts without a lock or a "
            "system call per read, and the kernel gives each core its own submission and "
            "completion queue on the drive (where the drive offers as many), so each reader's processor time per read should stay what one reader's is (without "
            "a loop device the kernel's part of it is smaller). The drive: its own limit for "
            "random reads, about 1 to 2.5 million 4 KiB reads a second for PCIe 4 and 5 drives, "
            "reached only with many reads in flight, which many readers at depth 32 give it; at "
            "4 KiB this is the limit that many readers should meet. The link: about 7 GB/s of "
            "data over PCIe 4.0 ×4 and 14 GB/s over PCIe 5.0 ×4, which bounds the large blocks: "
            "at 1 MiB a reader spends little processor time per byte, so one or two readers at "
            "depth 8 should already reach what the drive or the link delivers, and more add "
            "processor time but little rate. A reader's processor time per read that grows "
            "with the readers, or a rate that stops growing below the drive's own figure, says "
            "that the processors, not the drive, set the rate (the processor's share in `-v` "
            "and `--json` says so per run); a rate above the link's says that the reads were "
            "answered from a cache, which readers with seeds of their own avoid."]


def readers_section(scenarios, args):
    skipped = [s for s in scenarios if kind_of(s) == "readers" and "skipped" in s]
    points = readers_points(scenarios)
    if not skipped and not points:
        return []
    lines = ["", "## Many readers", ""]
    if skipped and not points:
        return lines + [f"Not measured in this run: {skipped[0]['skipped']}.", ""] + expectation(
            points)
    lines += [f"At each point, {args.depth_rounds} rounds of {args.depth_seconds} s at first, on "
              "two RAM-backed loop devices with direct I/O, one of random data (the depth "
              "points' device) and one of zeros (a sparse image): `randread -j N -b B -q Q "
              f"--time {args.depth_seconds} --json loopN:` against fio's best configuration at "
              "that point, run as N jobs reported as one (`--numjobs=N --group_reporting`). "
              "fio's best is the configuration that the depth point of the same block size and "
              "depth picked in this run; where that point did not run, fio's io_uring job with "
              "registered buffers and file and batched submission and completion. Every fio job "
              "draws its offsets from seeds of its own (`--randrepeat=0`: seeds from the "
              "system's random source, new for every job of every run; with fio's default, "
              "`--randrepeat=1`, its jobs also draw different offsets, but the same ones in every "
              "run); randread's reader k draws from the generator seeded with the fixed seed + k. "
              + pinning_text(points)
              + "Rounds are added, medians and 95% intervals taken and goals read as at the "
              "depth points. CPU per read: randread's user and system time (wait4, all its "
              "threads) over the reads the device delivered (bytes over the block size); fio's "
              "jobs' `usr_cpu` and `sys_cpu` (summed over the jobs of the group) over their "
              "reads (`total_ios`); the loop device's worker is charged to neither. Goal at "
              f"each point: randread ≥ {GOALS['throughput_ratio']:.2f}× fio's rate, with no more "
              "processor time per read (randread's over fio's, round by round, ≤ "
              f"{GOALS['cpu_per_read_ratio']:.2f}).", "",
              "| point | device | readers | rounds | fio's job | its options | randread IOPS "
              "| fio IOPS | randread/fio median (95% interval) | randread CPU µs per read "
              "| fio CPU µs per read | randread ÷ fio, CPU per read |",
              "|---|---|---:|---:|---|---|---:|---:|---|---|---|---|"]
    for scenario in points:
        s = scenario["summary"]
        best, mine = s["best"], s.get("randread")
        theirs = s["candidates"].get(best)
        size = f"{s['block'] // 1024} KiB Q{s['depth']}"
        device = DEVICES.get(scenario.get("data"), scenario.get("data", "–"))
        options = " ".join(scenario.get("fio_jobs", {}).get(best, []))
        head = (f"| {size} | {device} | {scenario.get('readers', 1)} | "
                f"{scenario.get('rounds', '–')} | {best or '–'} ({fio_source(scenario)}) | ")
        if not mine or not theirs:
            why = scenario.get("dropped", {}).get("randread-readers", "no runs to compare")
            lines.append(head + f"– | – | – | not measured ({why}) | – | – | – |")
            continue
        cpu_ratio = spread_of(mine["cpu_ratio"], *mine["cpu_interval"], mine["cpu_confidence"], 3)
        lines.append(head + f"`{options}` | {mine['iops']:,.0f} | {theirs['iops']:,.0f} | "
                     f"{spread(mine)} | {micro(mine['spread']['cpu'])} | "
                     f"{micro(theirs['spread']['cpu'])} | {cpu_ratio} |")
    lines += ["", "Two readers against one, the medians' ratios (from different rounds, so "
              "without an interval):", "",
              "| point | device | randread rate | fio rate | randread CPU per read "
              "| fio CPU per read |", "|---|---|---:|---:|---:|---:|"]
    for one, two in pairs_of_readers(points):
        lines.append(f"| {one['summary']['block'] // 1024} KiB Q{one['summary']['depth']} | "
                     f"{DEVICES.get(one.get('data'), one.get('data'))} | "
                     + " | ".join(fmt(b / a, 2) if a else "–" for a, b in growth(one, two))
                     + " |")
    return lines + [""] + expectation(points)


def medians(scenario):
    """randread's and fio's median rate and CPU per read at one point."""
    s = scenario["summary"]
    mine, theirs = s.get("randread"), s["candidates"].get(s["best"])
    if not mine or not theirs:
        return None
    return (mine["mibps"], theirs["mibps"], mine["spread"]["cpu"][0],
            theirs["spread"]["cpu"][0])


def pairs_of_readers(points):
    """The points that differ only in their readers, one and two, both measured."""
    by_point = {(s.get("data"), s["block"], s["depth"], s.get("readers")): s for s in points
                if medians(s)}
    return [(one, by_point[(data, block, depth, 2)])
            for (data, block, depth, readers), one in by_point.items()
            if readers == 1 and (data, block, depth, 2) in by_point]


def growth(one, two):
    """(one reader's, two readers') randread rate, fio rate, randread and fio
    CPU per read."""
    return list(zip(medians(one), medians(two)))


def jobs_text(readers):
    return f"{readers} job{'s' if readers > 1 else ''}"


def readers_verdicts(scenarios):
    """At each point of the readers scenario, randread's rate against fio's
    and its processor time per read against fio's, each read from a 95%
    interval."""
    goal, cpu_goal = GOALS["throughput_ratio"], GOALS["cpu_per_read_ratio"]
    found = [(None, f"the readers scenario ({s['skipped']})") for s in scenarios
             if kind_of(s) == "readers" and "skipped" in s]
    for scenario in readers_points(scenarios):
        s, name = scenario["summary"], scenario["name"]
        mine, best = s.get("randread"), s["best"]
        if not mine or not best:
            why = scenario.get("dropped", {}).get("randread-readers", "no runs to compare")
            found.append((None, f"{name}: randread against fio ({why})"))
            continue
        low, high = interval_of(mine)
        confidence = mine.get("confidence", 1.0)
        found.append((at_least(low, high, goal, confidence),
                      f"{name} throughput ≥ {goal:.2f}× fio's best ({best}, "
                      f"{jobs_text(scenario.get('readers', 1))}): median {mine['ratio']:.3f}, "
                      "interval "
                      f"{interval_text(low, high, 3, confidence)}"))
        (low, high), confidence = mine["cpu_interval"], mine["cpu_confidence"]
        found.append((at_most(low, high, cpu_goal, confidence),
                      f"{name} CPU per read (user + system) ≤ {cpu_goal:.2f}× fio's: median "
                      f"ratio {mine['cpu_ratio']:.3f}, interval "
                      f"{interval_text(low, high, 3, confidence)}"))
    return found
