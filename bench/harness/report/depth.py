"""Block size and queue depth, and many readers: randread against fio's
candidate configurations at each depth point, and with one and two readers
against fio's best as as many jobs."""

from ..common import GOALS
from ..intervals import WIDE, at_least, at_most
from ..scenarios import DepthPoint, ReadersPoint, of_kind
from .text import (cpu_ratio, fmt, interval_text, micro, read_ratio, size_text, spread,
                   spread_of)


def peak_rate(scenario, peak):
    if peak:
        return f"{peak['iops']:,.0f}"
    return "failed" if "io_uring-peak" in scenario.dropped else "–"


def depth_section(scenarios, args):
    points = of_kind(scenarios, DepthPoint)
    if not points:
        return []
    lines = ["", "## Block size and queue depth", ""]
    pinned = next((s.cpus for s in points if s.cpus), None)
    lines += [f"At each point, {args.depth_rounds} rounds of {args.depth_seconds} s at first, on "
              "a RAM-backed loop device of random data with direct I/O: `randread -b B -q Q "
              f"--json -t {args.depth_seconds} loopN:`, fio in each of its candidate "
              "configurations (the base job `--rw=randread --direct=1 --readonly --norandommap "
              "--randrepeat=0 --time_based`, with `--bs=B --iodepth=Q`): psync (depth 1 only), "
              "libaio, io_uring, and io_uring with registered buffers and file and batched "
              "submission and completion (a quarter of the depth); at 64 KiB and above every fio "
              "configuration reads into huge-page buffers (`--iomem=shmhuge`), when huge pages "
              "could be reserved. None has a submission polling thread: pinned, it would spin "
              "on the reader's own processor, and unpinned it takes the other one from the loop "
              "device's worker; at 4 KiB Q1 fio's best is thus its best engine without one "
              "(psync, as a rule). Beside them the peak single-thread io_uring reader "
              "(fio's `t/io_uring`, ../shared/tools/io_uring-peak), `io_uring-peak -dQ -sS -cS "
              f"-bB -p0 -t1 -r{args.depth_seconds} /dev/loopN` with S a quarter of the depth "
              "(at least 1): registered buffers, file and ring, batched submission and reaping, "
              "no polling, latencies tracked as randread tracks them; its rate is the average "
              "of its per-second lines (not its \"Maximum IOPS\", the best second); at 64 KiB "
              "and above its buffers lie on huge pages (`-H`, a file on a hugetlbfs mount) "
              "when fio's do. "
              + ("Every run of a round is pinned to the same processor (`taskset -c N`), N "
                 f"taking each of {', '.join(map(str, pinned))} in turn from round to round "
                 "and the order of the runs moving one later every "
                 f"{len(pinned)} rounds, so that each order runs on each processor; the loop "
                 "device's worker is not pinned. " if pinned else
                 "The tools are not pinned in this run (--no-pin). ")
              + "fio's best configuration at a point is the one with the highest median rate; "
              "randread's ratios to it and to the peak reader are taken within each round. "
              "Each ratio is given as the median of the rounds and a 95% interval for it, made "
              "of order statistics (with n rounds sorted, the k-th lowest and k-th highest, k "
              "the largest for which 1 − 2 P(Binomial(n, ½) < k) ≥ 95%: rounds 1 and 6 of 6, "
              "2 and 9 of 10, 3 and 10 of 12; with fewer than 6 rounds the lowest and highest, "
              "their confidence given beside them). A goal is met when the interval's low end "
              "reaches it, not met when its high end falls short, and cannot be told when it "
              "holds the goal. Where an interval of randread's ratio to fio's best or to the "
              f"peak reader spans more than {WIDE * 100:.0f}% of its median, two more rounds "
              f"run (one on each processor), up to {args.max_rounds} rounds in all. CPU per "
              "read: for randread and the peak reader, their user and system time (wait4) over "
              "the reads the device delivered (bytes over the block size); for fio, its job's "
              "`usr_cpu` and `sys_cpu` over its reads (`total_ios`); the loop device's worker "
              "is charged to none. Peak RSS is randread's VmHWM, sampled every 0.2 s; its "
              "buffers are the block size times the depth.", "",
              "| point | rounds | randread IOPS | randread MiB/s | fio's best | its options "
              "| its IOPS | peak reader IOPS | randread/fio-best median (95% interval) "
              "| randread/peak reader median (95% interval) | randread peak RSS (buffers + rest) |",
              "|---|---:|---:|---:|---|---|---:|---:|---|---|---:|"]
    for scenario in points:
        s = scenario.summary
        best = s["best"]
        theirs = s["candidates"].get(best)
        mine = s.get("randread")
        peak = s.get("peak")
        options = " ".join(scenario.fio_jobs.get(best, []))
        if not mine or not theirs:
            why = scenario.dropped.get("randread-depth", "no runs to compare")
            lines.append(f"| {scenario.name} | {scenario.rounds} | – | – | "
                         f"{best or '–'} | – | – | – | not measured ({why}) | – | – |")
            continue
        to_peak = mine.get("against_peak")
        lines.append(f"| {scenario.name} | {scenario.rounds} | "
                     f"{mine['iops']:,.0f} | {fmt(mine['mibps'], 1)} | {best} | `{options}` | "
                     f"{theirs['iops']:,.0f} | {peak_rate(scenario, peak)} | {spread(mine)} | "
                     f"{spread(to_peak) if to_peak else '–'} | {mine['peak_kib'] / 1024:.2f} MiB "
                     f"({size_text(s['buffers_kib'])} + "
                     f"{(mine['peak_kib'] - s['buffers_kib']) / 1024:.2f} MiB) |")
    lines += ["", "CPU µs per read, median of the rounds (95% interval): randread, fio's best and "
              "the peak reader; and randread's user + system over fio's best's, round by round:",
              "", "| point | tool | user | system | user + system | ÷ fio's best, user + system |",
              "|---|---|---|---|---|---|"]
    for scenario in points:
        s = scenario.summary
        mine, best = s.get("randread"), s["best"]
        rows = [("randread", mine)] if mine else []
        rows += [(best, s["candidates"][best])] if best else []
        rows += [("peak reader", s["peak"])] if s.get("peak") else []
        for tool, v in rows:
            cpu = v.get("spread", {})
            ratio = (spread_of(v["cpu_ratio"], *v["cpu_interval"], v["cpu_confidence"], 3)
                     if tool == "randread" and "cpu_interval" in v else "–")
            lines.append(f"| {scenario.name} | {tool} | "
                         + " | ".join(micro(cpu[key]) if key in cpu else "–"
                                      for key in ("user", "system", "cpu"))
                         + f" | {ratio} |")
    tools = []
    for scenario in points:
        tools += [t for t in scenario.summary["candidates"] if t not in tools]
    lines += ["", "Every fio configuration, median MiB/s and CPU µs per read:", "",
              "| point | " + " | ".join(tools) + " |", "|---|" + "---:|" * len(tools)]
    for scenario in points:
        c = scenario.summary["candidates"]
        lines.append(f"| {scenario.name} | " + " | ".join(
            (f"{'**' if t == scenario.summary['best'] else ''}{fmt(c[t]['mibps'], 1)}"
             f"{'**' if t == scenario.summary['best'] else ''}, "
             f"{c[t]['cpu_per_read'] * 1e6:.2f} µs") if t in c else
            ("failed" if t in scenario.dropped else "–") for t in tools) + " |")
    failures = [(scenario.name, tool, why) for scenario in points
                for tool, why in scenario.dropped.items()]
    if failures:
        lines += ["", "Left out: " + "; ".join(f"{tool} at {name} ({why})"
                                               for name, tool, why in failures) + "."]
    return lines


def depth_verdicts(scenarios):
    """randread against fio's best and the peak reader, its processor time
    per read against fio's best's and against a goal of its own, each read
    from a 95% interval; and its peak RSS."""
    goal, cpu_goal = GOALS["throughput_ratio"], GOALS["cpu_per_read_ratio"]
    peak_goal, user_goals = GOALS["peak_ratio"], GOALS["user_cpu_per_read"]
    over = GOALS["peak_rss_over_buffers_kib"]
    found = []
    for scenario in of_kind(scenarios, DepthPoint):
        s, name = scenario.summary, scenario.name
        mine, best = s.get("randread"), s["best"]
        if not mine or not best:
            why = scenario.dropped.get(scenario.randread, "no runs to compare")
            found.append((None, f"{name}: randread against fio ({why})"))
            continue
        found.append(read_ratio(at_least, mine, goal,
                                f"{name} throughput ≥ {goal:.2f}× fio's best ({best})"))
        if mine.get("against_peak"):
            found.append(read_ratio(at_least, mine["against_peak"], peak_goal,
                                    f"{name} throughput ≥ {peak_goal:.2f}× the peak reader"))
        else:
            why = scenario.dropped.get("io_uring-peak", "it did not run")
            found.append((None, f"{name} throughput against the peak reader ({why})"))
        if "cpu_interval" in mine:
            found.append(read_ratio(at_most, cpu_ratio(mine), cpu_goal, f"{name} CPU per read "
                                    f"(user + system) ≤ {cpu_goal:.2f}× fio's best's",
                                    median="median ratio"))
        if name in user_goals and "spread" in mine:
            median, low, high, confidence = mine["spread"]["user"]
            found.append((at_most(low, high, user_goals[name], confidence),
                          f"{name} user CPU per read ≤ {user_goals[name] * 1e6:.2f} µs: median "
                          f"{median * 1e6:.3f} µs, interval "
                          f"{interval_text(low * 1e6, high * 1e6, 3, confidence)} µs"))
        found.append((mine["peak_kib"] <= s["buffers_kib"] + over,
                      f"{name} peak RSS ≤ buffers plus {over / 1024:.0f} MiB: "
                      f"{mine['peak_kib'] / 1024:.2f} MiB, buffers {size_text(s['buffers_kib'])}"))
    return found


DEVICES = {"random": "random data", "zeros": "zeros"}


def fio_source(scenario):
    if scenario.fio_from:
        return f"picked at {scenario.fio_from}"
    return "no depth point in this run"


def pinning_text(points):
    cpus = next((s.cpus for s in points if s.cpus), None)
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
        mine = scenario.summary.get("randread")
        if (scenario.data == "random" and scenario.block == 4096
                and scenario.readers == 1 and mine and "spread" in mine):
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
    points = of_kind(scenarios, ReadersPoint)
    if not points:
        return []
    lines = ["", "## Many readers", ""]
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
        s = scenario.summary
        best, mine = s["best"], s.get("randread")
        theirs = s["candidates"].get(best)
        size = f"{s['block'] // 1024} KiB Q{s['depth']}"
        device = DEVICES.get(scenario.data, scenario.data)
        options = " ".join(scenario.fio_jobs.get(best, []))
        head = (f"| {size} | {device} | {scenario.readers} | "
                f"{scenario.rounds} | {best or '–'} ({fio_source(scenario)}) | ")
        if not mine or not theirs:
            why = scenario.dropped.get("randread-readers", "no runs to compare")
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
        lines.append(f"| {one.summary['block'] // 1024} KiB Q{one.summary['depth']} | "
                     f"{DEVICES.get(one.data, one.data)} | "
                     + " | ".join(fmt(b / a, 2) if a else "–" for a, b in growth(one, two))
                     + " |")
    return lines + [""] + expectation(points)


def medians(scenario):
    """randread's and fio's median rate and CPU per read at one point."""
    s = scenario.summary
    mine, theirs = s.get("randread"), s["candidates"].get(s["best"])
    if not mine or not theirs:
        return None
    return (mine["mibps"], theirs["mibps"], mine["spread"]["cpu"][0],
            theirs["spread"]["cpu"][0])


def pairs_of_readers(points):
    """The points that differ only in their readers, one and two, both measured."""
    by_point = {(s.data, s.block, s.depth, s.readers): s for s in points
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
    found = []
    for scenario in of_kind(scenarios, ReadersPoint):
        s, name = scenario.summary, scenario.name
        mine, best = s.get("randread"), s["best"]
        if not mine or not best:
            why = scenario.dropped.get(scenario.randread, "no runs to compare")
            found.append((None, f"{name}: randread against fio ({why})"))
            continue
        found.append(read_ratio(at_least, mine, goal, f"{name} throughput ≥ {goal:.2f}× fio's "
                                f"best ({best}, {jobs_text(scenario.readers)})"))
        found.append(read_ratio(at_most, cpu_ratio(mine), cpu_goal, f"{name} CPU per read "
                                f"(user + system) ≤ {cpu_goal:.2f}× fio's", median="median ratio"))
    return found
