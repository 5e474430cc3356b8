"""What a run leaves: the CSV files, the charts (gnuplot) and the markdown
page, one function per section of it: the machine, the method, the results
against fio, the output modes, the zero check's cost, the depth points, the
accuracy on the throttled devices, the loop's own cost and the goals. Every
verdict on the page is read from GOALS in common.py."""

import csv
import math
import os
import subprocess

from .common import GIB, GOALS, INSTRUCTIONS_DATA, MIB, read_file, write_file

# How the page names the randread runs of the output modes scenarios.
VARIANT_LABELS = {"randread-time": "no option", "randread-v": "-v", "randread-json": "--json"}


def kind_of(scenario):
    return scenario.get("kind") or ("fio" if "fio" in scenario["tools"] else "modes")


def measured(scenarios, kind):
    return [s for s in scenarios if kind_of(s) == kind and "skipped" not in s]


def against_fio(scenarios):
    return measured(scenarios, "fio")


def options_scenarios(scenarios):
    return measured(scenarios, "modes")


def depth_points(scenarios):
    return measured(scenarios, "depth")


def verdict(met, text):
    return ("met: " if met else "NOT met: ") + text


def size_text(kib):
    return f"{kib} KiB" if kib < 1024 else f"{kib / 1024:.2f} MiB"


def known(value):
    return value is not None and not (isinstance(value, float) and math.isnan(value))


# ---- csv

def write_csv(out, scenarios):
    with open(os.path.join(out, "runs.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["scenario", "pair", "tool", "ran_first", "mib_per_s", "bytes_read",
                         "user_s", "system_s", "user_s_per_gib", "system_s_per_gib",
                         "peak_rss_kib", "load_at_start", "other_busy_processes",
                         "other_processes_cpu_s", "intervals", "fio_huge_pages_held",
                         "reads", "cpu_us_per_read"])
        for scenario in scenarios:
            for r in scenario["runs"]:
                gib = r["bytes"] / GIB
                writer.writerow([scenario["name"], r["pair"], r["tool"], int(r["first"]),
                                 f"{r['mibps']:.3f}", r["bytes"], f"{r['user']:.3f}",
                                 f"{r['system']:.3f}",
                                 f"{r['user'] / gib:.5f}" if gib else "",
                                 f"{r['system'] / gib:.5f}" if gib else "",
                                 r["peak_kib"] or "", f"{r['load']:.2f}", r["busy"],
                                 f"{r['others']:.2f}",
                                 " ".join(f"{v:.3f}" for v in r["intervals"]),
                                 r.get("huge_pages") or "", r.get("reads", ""),
                                 f"{r['cpu_per_read'] * 1e6:.3f}" if "cpu_per_read" in r else ""])
    with open(os.path.join(out, "summary.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["scenario", "pairs", "randread_mib_per_s", "fio_mib_per_s",
                         "ratio_median", "ratio_min", "ratio_max", "randread_user_s_per_gib",
                         "randread_system_s_per_gib", "fio_user_s_per_gib",
                         "fio_system_s_per_gib", "randread_peak_rss_kib", "true_mib_per_s",
                         "randread_worst_average_error", "randread_median_interval_error",
                         "randread_worst_interval_error", "fio_worst_average_error",
                         "fio_worst_second_error", "fio_shmhuge_mib_per_s",
                         "ratio_shmhuge_median", "ratio_shmhuge_min", "ratio_shmhuge_max",
                         "fio_shmhuge_user_s_per_gib", "fio_shmhuge_system_s_per_gib",
                         "fio_shmhuge_huge_pages_held", "fio_best", "ratio_best_median"])
        for scenario in against_fio(scenarios):
            h = scenario["summary"].get("shmhuge")
            s = scenario["summary"]
            writer.writerow([scenario["name"], len(s["ratios"]), f"{s['randread']:.3f}",
                             f"{s['fio']:.3f}", f"{s['ratio']:.4f}", f"{s['ratio_low']:.4f}",
                             f"{s['ratio_high']:.4f}", f"{s['cpu']['randread'][0]:.5f}",
                             f"{s['cpu']['randread'][1]:.5f}", f"{s['cpu']['fio'][0]:.5f}",
                             f"{s['cpu']['fio'][1]:.5f}", s["peak_kib"],
                             scenario["true_rate"] or "",
                             f"{s['average_error']:.5f}" if "average_error" in s else "",
                             f"{s['interval_error_median']:.5f}" if "interval_error" in s else "",
                             f"{s['interval_error']:.5f}" if "interval_error" in s else "",
                             f"{s['fio_average_error']:.5f}" if "fio_average_error" in s else "",
                             f"{s['fio_interval_error']:.5f}" if "fio_interval_error" in s else ""]
                            + ([f"{h['mibps']:.3f}", f"{h['ratio']:.4f}", f"{h['ratio_low']:.4f}",
                                f"{h['ratio_high']:.4f}", f"{h['cpu'][0]:.5f}", f"{h['cpu'][1]:.5f}",
                                h["huge_pages"]] if h else [""] * 7)
                            + ([s["best"]["tool"], f"{s['best']['ratio']:.4f}"] if s.get("best")
                               else ["", ""]))
    modes = options_scenarios(scenarios)
    if modes:
        with open(os.path.join(out, "modes.csv"), "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["scenario", "variant", "runs", "mib_per_s_median",
                             "ratio_to_no_option_median", "ratio_min", "ratio_max",
                             "fio_reference", "fio_mib_per_s_median", "ratio_to_fio_median",
                             "ratio_to_fio_min", "ratio_to_fio_max", "user_s_per_gib",
                             "system_s_per_gib", "peak_rss_kib"])
            for scenario in modes:
                s = scenario["summary"]
                for tool, v in s["variants"].items():
                    f_ = s.get("against_fio", {}).get(tool)
                    writer.writerow([scenario["name"], VARIANT_LABELS.get(tool, tool),
                                     sum(1 for r in scenario["runs"] if r["tool"] == tool),
                                     f"{v['mibps']:.3f}", f"{v['ratio']:.4f}",
                                     f"{v['ratio_low']:.4f}", f"{v['ratio_high']:.4f}",
                                     s.get("reference", ""),
                                     f"{s['fio']:.3f}" if "fio" in s else ""]
                                    + ([f"{f_['ratio']:.4f}", f"{f_['ratio_low']:.4f}",
                                        f"{f_['ratio_high']:.4f}"] if f_ else [""] * 3)
                                    + [f"{v['cpu'][0]:.5f}", f"{v['cpu'][1]:.5f}", v["peak_kib"]])
    points = depth_points(scenarios)
    if points:
        with open(os.path.join(out, "depth.csv"), "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["point", "block_bytes", "queue_depth", "tool", "options", "best",
                             "mib_per_s_median", "iops_median", "cpu_us_per_read",
                             "ratio_to_best_median", "ratio_min", "ratio_max", "peak_rss_kib"])
            for scenario in points:
                s = scenario["summary"]
                jobs = scenario.get("fio_jobs", {})
                rows = [(tool, c, None) for tool, c in s["candidates"].items()]
                if "randread" in s:
                    rows.append(("randread-depth", s["randread"], s["randread"]))
                for tool, c, mine in rows:
                    writer.writerow([scenario["name"], s["block"], s["depth"], tool,
                                     " ".join(jobs.get(tool, [])), int(tool == s["best"]),
                                     f"{c['mibps']:.3f}", f"{c['iops']:.0f}",
                                     f"{c['cpu_per_read'] * 1e6:.3f}"]
                                    + ([f"{mine['ratio']:.4f}", f"{mine['ratio_low']:.4f}",
                                        f"{mine['ratio_high']:.4f}", mine["peak_kib"]]
                                       if mine else ["", "", "", ""]))


# ---- charts

def gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def draw_charts(out, scenarios, work):
    charts = []
    throttled = throttled_scenarios(scenarios)
    if throttled:
        longest = max(len(r["intervals"]) for s in throttled for r in s["runs"])
        plots = []
        for index, scenario in enumerate(throttled):
            data = os.path.join(work, f"throttle-{index}.dat")
            with open(data, "w") as f:
                for r in scenario["runs"]:
                    f.write(f"# {r['tool']} pair {r['pair']}\n")
                    for second, value in enumerate(r["intervals"], start=1):
                        f.write(f"{second} {value}\n")
                    f.write("\n\n")
            tools = [r["tool"] for r in scenario["runs"]]
            truth = scenario["true_rate"]
            # At least 3% either side; wider for a stray second, up to 10%.
            values = [v for r in scenario["runs"] for v in r["intervals"]] or [truth]
            low = max(truth * 0.9, min(truth * 0.97, min(values) - truth * 0.002))
            high = min(truth * 1.1, max(truth * 1.03, max(values) + truth * 0.002))
            lines = [f"{truth} with lines lw 2 lc rgb '#222222' title 'throttle ({truth} MiB/s)'"]
            for block, tool in enumerate(tools):
                colour = "#1f77b4" if tool == "randread" else "#ff7f0e"
                first = tools.index(tool) == block
                lines.append(f"'{data}' index {block} with linespoints pt 7 ps 0.5 lc rgb '{colour}' "
                             + (f"title '{tool}'" if first else "notitle"))
            plots.append(
                f"set title '{scenario['name']}: each second, every run'\n"
                f"set yrange [{low}:{high}]\n"
                f"set format y '%.1f'\n"
                f"set y2range [{(low / truth - 1) * 100}:{(high / truth - 1) * 100}]\n"
                "set y2tics ('-1%%' -1, '0' 0, '+1%%' 1)\nset grid y2tics\n"
                "plot " + ", \\\n     ".join(lines) + "\n")
        path = os.path.join(out, "throttle.png")
        gnuplot(f"set terminal pngcairo size 900,{360 * len(plots)} font 'sans,10'\n"
                f"set output '{path}'\n"
                f"set multiplot layout {len(plots)},1\n"
                "set xlabel 'second of the run'\nset ylabel 'MiB/s'\nset key bottom right\n"
                f"set xtics 1\nset xrange [0.5:{longest + 0.5}]\n"
                + "".join(plots) + "unset multiplot\n")
        charts.append(("throttle.png", "Per-second rates on the throttled devices"))
    compared = against_fio(scenarios)
    if not compared:
        return charts
    data = os.path.join(work, "ratios.dat")
    huge = os.path.join(work, "ratios-shmhuge.dat")
    any_huge = False
    with open(data, "w") as f, open(huge, "w") as g:
        for index, scenario in enumerate(compared):
            for ratio in scenario["summary"]["ratios"]:
                f.write(f"{index} {ratio} {scenario['summary']['ratio']}\n")
            h = scenario["summary"].get("shmhuge")
            for ratio in h["ratios"] if h else []:
                g.write(f"{index + 0.25} {ratio} {h['ratio']}\n")
                any_huge = True
    huge_lines = (f", \\\n     '{huge}' using 1:3:(0.1) with xerrorbars pt -1 lw 3 lc rgb '#2ca02c' "
                  "title 'median, fio --iomem=shmhuge', \\\n"
                  f"     '{huge}' using 1:2 with points pt 5 ps 0.8 lc rgb '#d62728' "
                  "title 'pair, fio --iomem=shmhuge'") if any_huge else ""
    labels = ", ".join(f"'{s['name']}' {i}" for i, s in enumerate(compared))
    path = os.path.join(out, "ratios.png")
    gnuplot(f"set terminal pngcairo size 900,420 font 'sans,10'\nset output '{path}'\n"
            "set title 'randread / fio throughput, each pair (dots) and the median (bar); "
            "right of each: against fio with huge-page buffers'\n"
            f"set xtics ({labels})\nset xrange [-0.5:{len(compared) - 0.25}]\n"
            "set ylabel 'randread / fio'\nset grid y\nset key top left\n"
            "plot 1 with lines lc rgb '#222222' dt 2 title 'parity', \\\n"
            f"     '{data}' using 1:3:(0.2) with xerrorbars pt -1 lw 3 lc rgb '#1f77b4' title 'median, fio', \\\n"
            f"     '{data}' using 1:2 with points pt 7 ps 0.8 lc rgb '#ff7f0e' title 'pair, fio'"
            + huge_lines + "\n")
    charts.append(("ratios.png", "randread/fio throughput ratio per scenario"))
    return charts


# ---- markdown

def fmt(value, digits=2):
    return f"{value:.{digits}f}"


def spread(v, digits=3):
    """A median ratio and its range over the rounds: 1.012 (0.990–1.031)."""
    return f"{fmt(v['ratio'], digits)} ({fmt(v['ratio_low'], digits)}–{fmt(v['ratio_high'], digits)})"


def kept_reading(doc):
    """The hand-written reading of an earlier page, which a run keeps."""
    if os.path.exists(doc):
        existing = read_file(doc)
        begin, end = existing.find("<!-- reading:begin -->"), existing.find("<!-- reading:end -->")
        if begin >= 0 and end > begin:
            return existing[begin:end + len("<!-- reading:end -->")]
    return "<!-- reading:begin -->\n(No reading written yet.)\n<!-- reading:end -->"


def header_section(args):
    command = os.environ.get("RANDREAD_BENCH_COMMAND",
                             "sudo bash bench/run.sh" + (" --quick" if args.quick else ""))
    return ["# Benchmarks: randread against fio", "",
            f"Made by `{command}` ({args.pairs} rounds of {args.seconds} s per scenario against "
            f"fio, {args.pairs} rounds of {args.mode_seconds} s for the output modes, "
            f"{args.depth_rounds} rounds of {args.depth_seconds} s at each depth point; the "
            "harness in bench/); everything between this line and the reading below is "
            "rewritten by each run."]


def machine_section(machine, scenarios, load_end):
    runs = [r for s in scenarios for r in s.get("runs", [])]
    # By name, with the number of runs each was seen before: the pids say little.
    seen = {}
    for r in runs:
        for name in {entry.split("(")[0] for entry in r["busy"].split()}:
            seen[name] = seen.get(name, 0) + 1
    disturbed = [f"{name} (before {count} of {len(runs)} runs)"
                 for name, count in sorted(seen.items(), key=lambda kv: (-kv[1], kv[0]))]
    machine = dict(machine, **{
        "load average at end": f"{load_end:.2f}",
        "highest load average before a run": f"{max((r['load'] for r in runs), default=0):.2f}",
        "other busy processes seen before a run": ", ".join(disturbed) or "none",
        "processor time used by other processes during a run": "at most "
        f"{max((r['others'] for r in runs), default=0):.2f} s, in all "
        f"{sum(r['others'] for r in runs):.1f} s over {len(runs)} runs"})
    return ["## Machine", ""] + [f"- {key}: {value}" for key, value in machine.items()]


def method_section(args, huge, scenarios):
    held = [r["huge_pages"] for s in scenarios for r in s.get("runs", [])
            if r.get("huge_pages")]
    if held:
        huge_text = (f"On the RAM-backed devices each round has a third run, fio-shmhuge: the same "
                     "job with `--iomem=shmhuge`, its buffer in shared memory on huge pages. For "
                     f"it the harness reserved {huge['asked']} huge pages (/proc/sys/vm/nr_hugepages "
                     f"from {huge['before']} to {huge['after']}, put back after the run); fio held "
                     f"{min(held)}–{max(held)} of them during each of its runs with huge-page "
                     "buffers (the drop in HugePages_Free, polled every 0.1 s)"
                     + (f"; then: {huge['error']}" if huge.get("error") else "") + ".")
    elif huge.get("error"):
        huge_text = (f"fio with huge-page buffers (`--iomem=shmhuge`) is not in this run: "
                     f"{huge['error']}.")
    else:
        huge_text = ""
    return ["", f"Each scenario against fio: {args.pairs} rounds of randread and fio on the same "
            f"loop device, {args.seconds} s each, each round starting one tool later than the one "
            "before (with two tools the order alternates). Ratios are taken within a round and "
            "their median is given. randread runs through a pseudo-terminal and is stopped by a "
            "key; its rate is its own final line (the average over its completed intervals); "
            "fio's is its `bw_bytes`. fio's job: `--rw=randread --bs=1M --iodepth=1 "
            "--ioengine=psync --direct=1 --norandommap --blockalign=<physical sector size> "
            f"--readonly --time_based --runtime={args.seconds}`, its buffer from malloc (fio's "
            "default). " + huge_text + " The goal is set against fio's best configuration in "
            "each scenario, the one with the higher median. CPU time is the tool's own (user "
            "and system, from wait4) per GiB that the device delivered (its statistics in "
            "/sys); the loop driver's worker thread, which copies the data, is charged to "
            "neither. Peak RSS is randread's VmHWM, sampled every 0.2 s until the key."]


def results_section(scenarios):
    compared = against_fio(scenarios)
    if not compared:
        return []
    lines = ["", "## Results", "",
             "| scenario | randread MiB/s | fio MiB/s | randread/fio median (min–max) "
             "| fio-shmhuge MiB/s | randread/fio-shmhuge median (min–max) | fio's best "
             "| CPU s/GiB randread user+sys | CPU s/GiB fio user+sys | randread peak RSS |",
             "|---|---:|---:|---|---:|---|---|---|---|---:|"]
    for scenario in compared:
        s = scenario["summary"]
        ru, rs = s["cpu"]["randread"]
        fu, fs = s["cpu"]["fio"]
        h = s.get("shmhuge")
        lines.append(f"| {scenario['name']} | {fmt(s['randread'], 1)} | {fmt(s['fio'], 1)} | "
                     f"{spread(s)} | "
                     + (f"{fmt(h['mibps'], 1)} | {spread(h)} | " if h else "– | – | ")
                     + f"{s.get('best', {}).get('tool', 'fio')} | "
                     f"{ru:.4f} + {rs:.4f} | {fu:.4f} + {fs:.4f} | "
                     f"{s['peak_kib'] / 1024:.2f} MiB |")
    huge_cpu = [(s["name"], s["summary"]["shmhuge"]["cpu"]) for s in compared
                if "shmhuge" in s["summary"]]
    if huge_cpu:
        lines += ["", "CPU s/GiB of fio-shmhuge, user + system: "
                  + "; ".join(f"{name} {u:.4f} + {y:.4f}" for name, (u, y) in huge_cpu) + "."]
    return lines


def modes_section(scenarios, args):
    modes = options_scenarios(scenarios)
    if not modes:
        return []
    reference = next((s["summary"]["reference"] for s in modes if "reference" in s["summary"]),
                     None)
    job = ("fio's best 1 MiB depth-1 configuration, `--ioengine=psync --iodepth=1 --bs=1M` with "
           "its buffer on huge pages (`--iomem=shmhuge`)" if reference == "fio-shmhuge" else
           "fio's 1 MiB depth-1 psync job with its default buffer (huge pages were not to be "
           "had, so this is not fio's best configuration)")
    lines = ["", "## Output modes: no option, -v and --json against fio", "",
             f"{args.pairs} rounds of `randread --time {args.mode_seconds} loopN:` with no option, "
             f"with `-v` and with `--json`, and of {job}, each round starting one run later, on "
             "two RAM-backed loop devices with direct I/O: " + "; ".join(
                 f"{s['name']}: {s['description'].split(';')[0]}" for s in modes) + ". The "
             "randread runs have no terminal (standard input /dev/null, standard output a "
             "file) and end by --time, so that all three are driven the same way; the rate is "
             "the text average line (no option, -v) or the summary object's `mib_per_s` "
             "(--json), both the bytes of the completed intervals over their time. Each ratio "
             "is taken within a round; the median of the rounds is given.", ""]
    header = "| randread |"
    rule = "|---|"
    for s in modes:
        header += (f" {s['name']} MiB/s | ÷ fio, median (min–max) | ÷ no option, median "
                   f"(min–max) | CPU s/GiB user+sys |")
        rule += "---:|---|---|---|"
    lines += [header + " peak RSS |", rule + "---:|"]
    fio_row = f"| {reference or 'fio'} (fio) |"
    for s in modes:
        fio_row += (f" {fmt(s['summary']['fio'], 1)} | – | – | – |" if "fio" in s["summary"]
                    else " – | – | – | – |")
    lines.append(fio_row + " – |")
    for tool in modes[0]["summary"]["variants"]:
        row = f"| {VARIANT_LABELS.get(tool, tool)} |"
        peak = 0
        for s in modes:
            v = s["summary"]["variants"].get(tool)
            if not v:
                row += " – | – | – | – |"
                continue
            f_ = s["summary"].get("against_fio", {}).get(tool)
            row += (f" {fmt(v['mibps'], 1)} | {spread(f_) if f_ else '–'} | "
                    f"{spread(v) if tool != 'randread-time' else '–'} | "
                    f"{v['cpu'][0]:.4f} + {v['cpu'][1]:.4f} |")
            peak = max(peak, v["peak_kib"])
        lines.append(row + f" {peak / 1024:.2f} MiB |")
    return lines


def zero_check_costs(scenarios):
    """Per output mode, randread's ratio to fio on the all-zeros device and
    on the random-data one, and what the zero check costs in time: the
    share by which the first falls short of the second. fio does not look at
    the data, so its rate is what each device gives."""
    by_name = {s["name"]: s["summary"] for s in options_scenarios(scenarios)}
    random, zeros = by_name.get("modes-random"), by_name.get("modes-zeros")
    if not random or not zeros or "against_fio" not in random or "against_fio" not in zeros:
        return {}
    costs = {}
    for tool, on_random in random["against_fio"].items():
        on_zeros = zeros["against_fio"].get(tool)
        if on_zeros and known(on_random["ratio"]) and known(on_zeros["ratio"]):
            costs[tool] = {"random": on_random["ratio"], "zeros": on_zeros["ratio"],
                           "cost": 1 - on_zeros["ratio"] / on_random["ratio"]}
    return costs


def zero_check_section(scenarios):
    costs = zero_check_costs(scenarios)
    lines = ["", "## The zero check's cost, in time", "",
             "randread looks at every block's data to tell blocks that read as all zeros. Its "
             "cost is measured in time, not only in instructions: the output modes scenarios "
             "run the same three modes and the same fio job on a device of random data "
             "(modes-random) and on one of zeros (modes-zeros), both RAM-backed loop devices "
             "with direct I/O. The check loads 16 words of every block, one in the middle of each "
             "sixteenth, on any data; on zeros every block is zero-filled and counted. fio does "
             "not look at the "
             "data, so its rate on each device is what that device gives; randread's ratio to "
             "fio on zeros against its ratio on random data is what the check costs: cost = 1 − "
             "(ratio on zeros ÷ ratio on random data), each ratio the median of interleaved "
             f"rounds. The goal: at most {GOALS['zero_check_cost'] * 100:.0f}%. The instructions "
             "per block on random data and on zeros (callgrind, under The loop's own cost) count "
             "the same check in instructions; they cannot show what its loads cost in cache "
             "misses, since the kernel has just written each block past the caches.", ""]
    if not costs:
        return lines + ["Not measured in this run: it needs both modes-random and modes-zeros "
                        "against fio."]
    lines += ["| randread | ÷ fio on random data | ÷ fio on zeros | cost in time |",
              "|---|---:|---:|---:|"]
    lines += [f"| {VARIANT_LABELS.get(tool, tool)} | {c['random']:.3f} | {c['zeros']:.3f} | "
              f"{c['cost'] * 100:.1f}% |" for tool, c in costs.items()]
    return lines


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


def scenarios_section(scenarios):
    lines = ["", "Scenarios:", ""]
    for scenario in scenarios:
        if "skipped" in scenario:
            continue
        f = scenario["facts"]
        lines.append(f"- {scenario['name']}: {scenario['description']}; {f['size'] / GIB:,.1f} GiB, "
                     f"logical/physical sector {f['logical']}/{f['physical']}, loop direct I/O "
                     f"{'on' if f['dio'] else 'off'}.")
    return lines


def memory_section(scenarios):
    memories = [(s["name"], r["memory"]) for s in scenarios for r in s.get("runs", [])
                if r["tool"] == "randread" and r.get("memory")]
    if not memories:
        return []
    name, memory = memories[-1]
    return ["", f"randread's resident memory just before the key, last run on {name}: "
            f"{memory.get('RssAnon', 0)} KiB private (the 1 MiB block buffer, heap and "
            f"stack; {memory.get('AnonHugePages', 0)} KiB of it on huge pages) and "
            f"{memory.get('RssFile', 0)} KiB mapped from files (the program and the C and "
            "C++ runtime libraries, shared with every other process that uses them)."]


def throttled_scenarios(scenarios):
    return [s for s in against_fio(scenarios) if s.get("true_rate")]


def accuracy_section(scenarios):
    throttled = throttled_scenarios(scenarios)
    if not throttled:
        return []
    lines = ["", "## Accuracy on the throttled devices", "",
             "| scenario | true MiB/s | randread averages | worst average error "
             "| intervals after the first: median error, worst error | outside 1% "
             "| fio: worst average error, worst second after the first |",
             "|---|---:|---|---:|---:|---:|---:|"]
    for scenario in throttled:
        s = scenario["summary"]
        averages = ", ".join(fmt(r["mibps"], 2) for r in scenario["runs"]
                             if r["tool"] == "randread")
        lines.append(f"| {scenario['name']} | {scenario['true_rate']} | {averages} | "
                     f"{s['average_error'] * 100:.3f}% | {s['interval_error_median'] * 100:.3f}%, "
                     f"{s['interval_error'] * 100:.3f}% | "
                     f"{s['intervals_outside']} of {s['intervals_counted']} | "
                     f"{s['fio_average_error'] * 100:.3f}%, {s['fio_interval_error'] * 100:.3f}% |")
    cadence = [s for s in throttled if "cadence" in s]
    if cadence:
        lines += ["", "When the blocks complete on the throttled devices (one extra run of randread "
                  "each, the device's statistics polled every 0.2 ms): "
                  + "; ".join(f"{s['name']}: {s['cadence']['within_2ms'] * 100:.0f}% of the blocks "
                              f"within 2 ms of the one before, in bursts of about "
                              f"{s['cadence']['per_burst']:.1f} blocks every "
                              f"{s['cadence']['long_gap_ms']:.0f} ms" for s in cadence) + "."]
    return lines


def costs_section(scenarios, machine, args):
    calls_in = next((s for s in scenarios if "syscalls" in s), None)
    counted = [s for s in scenarios if "instructions" in s]
    if not calls_in and not counted:
        return []
    lines = ["", "## The loop's own cost", ""]
    if calls_in:
        calls = calls_in["syscalls"]
        per_block = {name: count / calls["blocks"] for name, count in calls["calls"].items()}
        lines += [f"System calls in a 3 s run on {calls_in['name']} under `strace -c` "
                  f"({calls['blocks']} blocks): "
                  + ", ".join(f"{name} {count}" for name, count in sorted(calls["calls"].items(),
                                                                           key=lambda kv: -kv[1]))
                  + f". Per block: pread64 {per_block.get('pread64', 0):.3f}, poll "
                  f"{per_block.get('poll', 0):.4f}, clock_gettime "
                  f"{per_block.get('clock_gettime', 0):.4f}.", ""]
    if counted:
        labels = [label for label in ("current", "baseline") if label in counted[0]["instructions"]]
        names = {"current": f"measured binary ({machine.get('randread', 'randread')})",
                 "baseline": f"baseline: {args.baseline_label or args.baseline}"}
        lines += ["User-space instructions per block inside RunThroughputLoop and everything it "
                  "calls (callgrind, `--toggle-collect=RunThroughputLoop*`, a 4 s run through a "
                  "pseudo-terminal, divided by the blocks the device delivered meanwhile). Under "
                  "valgrind the clock is read through a system call, not the vDSO, so the vDSO's "
                  "own instructions are not in this count. The statistics look at each block's "
                  "data, so the count depends on it: random data on ram-512, zeros (every block "
                  "zero-filled) on sparse-15t. What the zero check costs in time is measured "
                  "apart (above).", "",
                  "| binary | " + " | ".join(f"{s['name']} ({INSTRUCTIONS_DATA.get(s['name'], '?')})"
                                            for s in counted) + " |",
                  "|---|" + "---:|" * len(counted)]
        for label in labels:
            lines.append(f"| {names[label]} | " + " | ".join(
                f"**{s['instructions'][label]['per_block']:.0f}** "
                f"({s['instructions'][label]['blocks']} blocks)" for s in counted) + " |")
        for scenario in counted:
            ins = scenario["instructions"]["current"]
            lines += ["", f"The largest shares per block, measured binary on {scenario['name']} "
                      f"({INSTRUCTIONS_DATA.get(scenario['name'], '?')}):", "",
                      "| function | instructions per block |", "|---|---:|"]
            lines += [f"| `{name}` | {per:.1f} |" for name, per in ins["functions"]]
    return lines


def offsets_section(scenarios):
    lines = []
    for scenario in [s for s in scenarios if "offsets" in s]:
        o = scenario["offsets"]
        lines += ["", f"Offsets on {scenario['name']} (strace of the reads, {o['blocks']} blocks): "
                  f"the same as the generator's: {'yes' if o['matches'] else 'NO'}; all aligned to "
                  f"the sector: {'yes' if o['aligned'] else 'NO'}; lowest at {o['lowest']:.4f} and "
                  f"highest at {o['highest']:.4f} of the device; {o['tenths']} of its 10 tenths "
                  "reached."]
    return lines


# ---- verdicts: each (met, text), met None when the goal was not measured

def throughput_verdicts(scenarios, huge):
    """randread against fio's best configuration, in each unthrottled
    scenario against fio."""
    goal = GOALS["throughput_ratio"]
    found = []
    for scenario in against_fio(scenarios):
        if scenario.get("true_rate"):
            continue
        best = scenario["summary"]["best"]
        found.append((best["ratio"] >= goal, f"{scenario['name']} throughput ≥ {goal:.2f}× fio's "
                      f"best configuration ({best['tool']}): median {best['ratio']:.3f}"))
        if "fio-shmhuge" not in scenario["tools"] and huge.get("error") and scenario["ram"]:
            found.append((None, f"{scenario['name']} against fio-shmhuge ({huge['error']})"))
    return found


def modes_verdicts(scenarios):
    goal, difference = GOALS["throughput_ratio"], GOALS["options_difference"]
    found = []
    for scenario in options_scenarios(scenarios):
        s = scenario["summary"]
        for tool, v in s.get("against_fio", {}).items():
            found.append((v["ratio"] >= goal,
                          f"{scenario['name']}: randread {VARIANT_LABELS.get(tool, tool)} ≥ "
                          f"{goal:.2f}× fio's best ({s['reference']}): median {v['ratio']:.3f}"))
        if "against_fio" not in s:
            found.append((None, f"{scenario['name']}: randread against fio (fio did not run)"))
        for tool, v in list(s["variants"].items())[1:]:
            found.append((abs(v["ratio"] - 1) <= difference,
                          f"{scenario['name']}: randread {VARIANT_LABELS.get(tool, tool)} within "
                          f"{difference * 100:.0f}% of no option's throughput: median ratio "
                          f"{v['ratio']:.3f}"))
    return found


def zero_check_verdicts(scenarios):
    goal = GOALS["zero_check_cost"]
    return [(c["cost"] <= goal, f"the zero check costs at most {goal * 100:.0f}% in time, "
             f"randread {VARIANT_LABELS.get(tool, tool)}: {c['cost'] * 100:.1f}% (÷ fio "
             f"{c['zeros']:.3f} on zeros, {c['random']:.3f} on random data)")
            for tool, c in zero_check_costs(scenarios).items()]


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


def accuracy_verdicts(scenarios):
    found = []
    for scenario in throttled_scenarios(scenarios):
        s = scenario["summary"]
        found.append((s["average_error"] <= GOALS["average_error"],
                      f"{scenario['name']} average within {GOALS['average_error'] * 100:.1f}%: "
                      f"worst {s['average_error'] * 100:.3f}%"))
        found.append((s["interval_error"] <= GOALS["interval_error"],
                      f"{scenario['name']} every interval after the first within "
                      f"{GOALS['interval_error'] * 100:.0f}%: worst {s['interval_error'] * 100:.3f}%"))
    return found


def memory_verdicts(scenarios):
    """Peak RSS at 1 MiB depth 1: every scenario but the depth points."""
    single = against_fio(scenarios) + options_scenarios(scenarios)
    if not single:
        return []
    goal = GOALS["peak_rss_kib"]
    peak = max(s["summary"]["peak_kib"] for s in single)
    return [(peak <= goal, f"peak RSS ≤ {goal / 1024:.0f} MiB at 1 MiB depth 1 on every device: "
             f"at most {peak / 1024:.2f} MiB")]


def instruction_verdicts(scenarios):
    goal = GOALS["instructions_per_block"]
    found = []
    for scenario in [s for s in scenarios if "instructions" in s]:
        per = scenario["instructions"]["current"]["per_block"]
        found.append((per <= goal, f"≤ {goal:,} user-space instructions per block on "
                      f"{scenario['name']} ({INSTRUCTIONS_DATA.get(scenario['name'], '?')}): "
                      f"{per:.0f}"))
    return found


def verdicts(scenarios, huge):
    return (throughput_verdicts(scenarios, huge) + modes_verdicts(scenarios)
            + zero_check_verdicts(scenarios) + depth_verdicts(scenarios)
            + accuracy_verdicts(scenarios) + memory_verdicts(scenarios)
            + instruction_verdicts(scenarios))


def targets_section(scenarios, huge):
    return ["", "## Targets", ""] + [
        "- " + ("not measured: " + text if met is None else verdict(met, text))
        for met, text in verdicts(scenarios, huge)]


def charts_section(out, doc, charts, scenarios):
    rel = os.path.relpath(out, os.path.dirname(doc))
    data = [f"[{rel}/summary.csv]({rel}/summary.csv) (one row per scenario against fio)",
            f"[{rel}/runs.csv]({rel}/runs.csv) (one row per run, with its per-second rates)"]
    if options_scenarios(scenarios):
        data.append(f"[{rel}/modes.csv]({rel}/modes.csv) (one row per output mode and device)")
    if depth_points(scenarios):
        data.append(f"[{rel}/depth.csv]({rel}/depth.csv) (one row per tool and depth point)")
    return (["", "## Charts", ""] + [f"![{title}]({rel}/{name})" for name, title in charts]
            + ["", "Data: " + ", ".join(data) + "."])


def write_markdown(out, doc, machine, scenarios, args, charts, load_end):
    huge = getattr(args, "huge", {}) or {}
    reading = kept_reading(doc)
    lines = (header_section(args) + [""] + machine_section(machine, scenarios, load_end)
             + method_section(args, huge, scenarios) + results_section(scenarios)
             + modes_section(scenarios, args) + zero_check_section(scenarios)
             + depth_section(scenarios, args) + scenarios_section(scenarios)
             + memory_section(scenarios) + accuracy_section(scenarios)
             + costs_section(scenarios, machine, args) + offsets_section(scenarios)
             + targets_section(scenarios, huge) + charts_section(out, doc, charts, scenarios)
             + ["", "## Reading", "", reading, ""])
    write_file(doc, "\n".join(lines))
