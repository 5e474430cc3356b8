"""Block size and queue depth: randread against fio's candidate
configurations at each depth point."""

from ..common import GOALS
from .base import depth_points, fmt, kind_of, size_text, spread


def depth_section(scenarios, args):
    skipped = [s for s in scenarios if kind_of(s) == "depth" and "skipped" in s]
    points = depth_points(scenarios)
    if not skipped and not points:
        return []
    lines = ["", "## Block size and queue depth", ""]
    if skipped and not points:
        return lines + [f"Not measured in this run: {skipped[0]['skipped']}."]
    lines += [f"At each point, {args.depth_rounds} rounds of {args.depth_seconds} s on a "
              "RAM-backed loop device of random data with direct I/O: `randread -b B -q Q "
              f"--json -t {args.depth_seconds} loopN:` and fio in each of its candidate "
              "configurations (the base job `--rw=randread --direct=1 --readonly --norandommap "
              "--randrepeat=0 --time_based`, with `--bs=B --iodepth=Q`): psync (depth 1 only), "
              "libaio, io_uring, io_uring with registered buffers and file and batched "
              "submission and completion (a quarter of the depth), and io_uring with a "
              "submission polling thread; at 64 KiB and above every fio configuration reads "
              "into huge-page buffers (`--iomem=shmhuge`), when huge pages could be reserved. "
              "Each round starts one run later. fio's best configuration at a point is the one "
              "with the highest median rate; randread's ratio to it is taken within each round. "
              "CPU per read: for randread, its user and system time (wait4) over the reads the "
              "device delivered (bytes over the block size); for fio, its job's `usr_cpu` and "
              "`sys_cpu` over its reads (`total_ios`); the loop device's worker and a polling "
              "thread are charged to neither. Peak RSS is randread's VmHWM, sampled every "
              "0.2 s; its buffers are the block size times the depth.", "",
              "| point | randread IOPS | randread MiB/s | fio's best | its options | its IOPS "
              "| its MiB/s | randread/fio-best median (min–max) | CPU µs/read randread "
              "| CPU µs/read fio-best | randread peak RSS (buffers + rest) |",
              "|---|---:|---:|---|---|---:|---:|---|---:|---:|---:|"]
    for scenario in points:
        s = scenario["summary"]
        best = s["best"]
        theirs = s["candidates"].get(best)
        mine = s.get("randread")
        options = " ".join(scenario.get("fio_jobs", {}).get(best, []))
        if not mine or not theirs:
            why = scenario.get("dropped", {}).get("randread-depth", "no runs to compare")
            lines.append(f"| {scenario['name']} | – | – | {best or '–'} | – | – | – | not "
                         f"measured ({why}) | – | – | – |")
            continue
        lines.append(f"| {scenario['name']} | {mine['iops']:,.0f} | {fmt(mine['mibps'], 1)} | "
                     f"{best} | `{options}` | {theirs['iops']:,.0f} | {fmt(theirs['mibps'], 1)} | "
                     f"{spread(mine)} | {mine['cpu_per_read'] * 1e6:.2f} | "
                     f"{theirs['cpu_per_read'] * 1e6:.2f} | {mine['peak_kib'] / 1024:.2f} MiB "
                     f"({size_text(s['buffers_kib'])} + "
                     f"{(mine['peak_kib'] - s['buffers_kib']) / 1024:.2f} MiB) |")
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
    goal, cpu_goal = GOALS["throughput_ratio"], GOALS["cpu_per_read_ratio"]
    over = GOALS["peak_rss_over_buffers_kib"]
    found = [(None, f"the depth points ({s['skipped']})") for s in scenarios
             if kind_of(s) == "depth" and "skipped" in s]
    for scenario in depth_points(scenarios):
        s = scenario["summary"]
        mine, best = s.get("randread"), s["best"]
        if not mine or not best:
            why = scenario.get("dropped", {}).get("randread-depth", "no runs to compare")
            found.append((None, f"{scenario['name']}: randread against fio ({why})"))
            continue
        theirs = s["candidates"][best]
        found.append((mine["ratio"] >= goal, f"{scenario['name']} throughput ≥ {goal:.2f}× fio's "
                      f"best ({best}): median {mine['ratio']:.3f}"))
        found.append((mine["cpu_per_read"] <= cpu_goal * theirs["cpu_per_read"],
                      f"{scenario['name']} CPU per read ≤ {cpu_goal:.2f}× fio's best: "
                      f"{mine['cpu_per_read'] * 1e6:.2f} µs against "
                      f"{theirs['cpu_per_read'] * 1e6:.2f} µs"))
        found.append((mine["peak_kib"] <= s["buffers_kib"] + over,
                      f"{scenario['name']} peak RSS ≤ buffers plus {over / 1024:.0f} MiB: "
                      f"{mine['peak_kib'] / 1024:.2f} MiB, buffers {size_text(s['buffers_kib'])}"))
    return found
