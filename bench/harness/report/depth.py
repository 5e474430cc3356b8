"""Block size and queue depth: randread against fio's candidate
configurations at each depth point."""

from ..common import GOALS
from ..intervals import WIDE, at_least, at_most
from .base import (depth_points, fmt, interval_of, interval_text, kind_of, size_text, spread,
                   spread_of)


def micro(spread):
    """(median, low, high, confidence) in seconds, written in µs."""
    median, low, high, confidence = spread
    return spread_of(median * 1e6, low * 1e6, high * 1e6, confidence, 3)


def peak_rate(scenario, peak):
    if peak:
        return f"{peak['iops']:,.0f}"
    return "failed" if "io_uring-peak" in scenario.get("dropped", {}) else "–"


def depth_section(scenarios, args):
    skipped = [s for s in scenarios if kind_of(s) == "depth" and "skipped" in s]
    points = depth_points(scenarios)
    if not skipped and not points:
        return []
    lines = ["", "## Block size and queue depth", ""]
    if skipped and not points:
        return lines + [f"Not measured in this run: {skipped[0]['skipped']}."]
    pinned = next((s["cpus"] for s in points if s.get("cpus")), None)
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
        s = scenario["summary"]
        best = s["best"]
        theirs = s["candidates"].get(best)
        mine = s.get("randread")
        peak = s.get("peak")
        options = " ".join(scenario.get("fio_jobs", {}).get(best, []))
        if not mine or not theirs:
            why = scenario.get("dropped", {}).get("randread-depth", "no runs to compare")
            lines.append(f"| {scenario['name']} | {scenario.get('rounds', '–')} | – | – | "
                         f"{best or '–'} | – | – | – | not measured ({why}) | – | – |")
            continue
        to_peak = mine.get("against_peak")
        lines.append(f"| {scenario['name']} | {scenario.get('rounds', '–')} | "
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
        s = scenario["summary"]
        mine, best = s.get("randread"), s["best"]
        rows = [("randread", mine)] if mine else []
        rows += [(best, s["candidates"][best])] if best else []
        rows += [("peak reader", s["peak"])] if s.get("peak") else []
        for tool, v in rows:
            cpu = v.get("spread", {})
            ratio = (spread_of(v["cpu_ratio"], *v["cpu_interval"], v["cpu_confidence"], 3)
                     if tool == "randread" and "cpu_interval" in v else "–")
            lines.append(f"| {scenario['name']} | {tool} | "
                         + " | ".join(micro(cpu[key]) if key in cpu else "–"
                                      for key in ("user", "system", "cpu"))
                         + f" | {ratio} |")
    tools = []
    for scenario in points:
        tools += [t for t in scenario["summary"]["candidates"] if t not in tools]
    lines += ["", "Every fio configuration, median MiB/s and CPU µs per read:", "",
              "| point | " + " | ".join(tools) + " |", "|---|" + "---:|" * len(tools)]
    for scenario in points:
        c = scenario["summary"]["candidates"]
        lines.append(f"| {scenario['name']} | " + " | ".join(
            (f"{'**' if t == scenario['summary']['best'] else ''}{fmt(c[t]['mibps'], 1)}"
             f"{'**' if t == scenario['summary']['best'] else ''}, "
             f"{c[t]['cpu_per_read'] * 1e6:.2f} µs") if t in c else
            ("failed" if t in scenario.get("dropped", {}) else "–") for t in tools) + " |")
    failures = [(scenario["name"], tool, why) for scenario in points
                for tool, why in scenario.get("dropped", {}).items()]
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
    found = [(None, f"the depth points ({s['skipped']})") for s in scenarios
             if kind_of(s) == "depth" and "skipped" in s]
    for scenario in depth_points(scenarios):
        s, name = scenario["summary"], scenario["name"]
        mine, best = s.get("randread"), s["best"]
        if not mine or not best:
            why = scenario.get("dropped", {}).get("randread-depth", "no runs to compare")
            found.append((None, f"{name}: randread against fio ({why})"))
            continue
        low, high = interval_of(mine)
        confidence = mine.get("confidence", 1.0)
        found.append((at_least(low, high, goal, confidence),
                      f"{name} throughput ≥ {goal:.2f}× fio's best ({best}): median "
                      f"{mine['ratio']:.3f}, interval {interval_text(low, high, 3, confidence)}"))
        to_peak = mine.get("against_peak")
        if to_peak:
            low, high = interval_of(to_peak)
            confidence = to_peak.get("confidence", 1.0)
            found.append((at_least(low, high, peak_goal, confidence),
                          f"{name} throughput ≥ {peak_goal:.2f}× the peak reader: median "
                          f"{to_peak['ratio']:.3f}, interval "
                          f"{interval_text(low, high, 3, confidence)}"))
        else:
            why = scenario.get("dropped", {}).get("io_uring-peak", "it did not run")
            found.append((None, f"{name} throughput against the peak reader ({why})"))
        if "cpu_interval" in mine:
            (low, high), confidence = mine["cpu_interval"], mine["cpu_confidence"]
            found.append((at_most(low, high, cpu_goal, confidence),
                          f"{name} CPU per read (user + system) ≤ {cpu_goal:.2f}× fio's best's: "
                          f"median ratio {mine['cpu_ratio']:.3f}, interval "
                          f"{interval_text(low, high, 3, confidence)}"))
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
