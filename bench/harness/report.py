"""What a run leaves: the CSV files, the charts (gnuplot) and the markdown
page with the results table, the accuracy on the throttled devices, the
loop's own cost and the targets."""

import csv
import os
import subprocess

from .common import (GIB, INSTRUCTIONS_DATA, TARGET_AVERAGE_ERROR, TARGET_INSTRUCTIONS_PER_BLOCK,
                     TARGET_INTERVAL_ERROR, TARGET_OPTIONS_DIFFERENCE, TARGET_PEAK_RSS_KIB,
                     TARGET_RAM_RATIO, read_file, write_file)

# How the page names the randread runs of the options scenario.
VARIANT_LABELS = {"randread-time": "no option", "randread-v": "-v", "randread-json": "--json"}


def against_fio(scenarios):
    return [s for s in scenarios if "fio" in s["tools"]]


def options_scenarios(scenarios):
    return [s for s in scenarios if "variants" in s["summary"]]


def verdict(met, text):
    return ("met: " if met else "NOT met: ") + text


# ---- csv

def write_csv(out, scenarios):
    with open(os.path.join(out, "runs.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["scenario", "pair", "tool", "ran_first", "mib_per_s", "bytes_read",
                         "user_s", "system_s", "user_s_per_gib", "system_s_per_gib",
                         "peak_rss_kib", "load_at_start", "other_busy_processes",
                         "other_processes_cpu_s", "intervals", "fio_huge_pages_held"])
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
                                 r.get("huge_pages", "") if r["tool"] == "fio-shmhuge" else ""])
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
                         "fio_shmhuge_huge_pages_held"])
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
                                h["huge_pages"]] if h else [""] * 7))
    for scenario in options_scenarios(scenarios):
        with open(os.path.join(out, "options.csv"), "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["scenario", "variant", "runs", "mib_per_s_median",
                             "ratio_to_no_option_median", "ratio_min", "ratio_max",
                             "user_s_per_gib", "system_s_per_gib", "peak_rss_kib"])
            for tool, v in scenario["summary"]["variants"].items():
                writer.writerow([scenario["name"], VARIANT_LABELS.get(tool, tool),
                                 sum(1 for r in scenario["runs"] if r["tool"] == tool),
                                 f"{v['mibps']:.3f}", f"{v['ratio']:.4f}", f"{v['ratio_low']:.4f}",
                                 f"{v['ratio_high']:.4f}", f"{v['cpu'][0]:.5f}",
                                 f"{v['cpu'][1]:.5f}", v["peak_kib"]])


# ---- charts

def gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def draw_charts(out, scenarios, work):
    charts = []
    throttled = [s for s in scenarios if s["true_rate"]]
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


def write_markdown(out, doc, machine, scenarios, args, charts, load_end):
    reading = ""
    if os.path.exists(doc):
        existing = read_file(doc)
        begin, end = existing.find("<!-- reading:begin -->"), existing.find("<!-- reading:end -->")
        if begin >= 0 and end > begin:
            reading = existing[begin:end + len("<!-- reading:end -->")]
    if not reading:
        reading = "<!-- reading:begin -->\n(No reading written yet.)\n<!-- reading:end -->"
    rel = os.path.relpath(out, os.path.dirname(doc))
    lines = ["# Benchmarks: randread against fio", "",
             "Made by `" + os.environ.get("RANDREAD_BENCH_COMMAND", "sudo bash bench/run.sh"
                                          + (" --quick" if args.quick else "")) + "` "
             f"({args.pairs} rounds of {args.seconds} s per scenario; the harness in bench/); "
             "everything between this line and the reading below is rewritten by each run.", "",
             "## Machine", ""]
    runs = [r for s in scenarios for r in s["runs"]]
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
    lines += [f"- {key}: {value}" for key, value in machine.items()]
    huge = getattr(args, "huge", {}) or {}
    held = [r["huge_pages"] for r in runs if r["tool"] == "fio-shmhuge"]
    if held:
        huge_text = (f"On the RAM-backed devices each round has a third run, fio-shmhuge: the same "
                     "job with `--iomem=shmhuge`, its buffer in shared memory on huge pages. For "
                     f"it the harness reserved {huge['asked']} huge pages (/proc/sys/vm/nr_hugepages "
                     f"from {huge['before']} to {huge['after']}, put back after the run); fio held "
                     f"{min(held)}–{max(held)} of them during each of its runs (the drop in "
                     "HugePages_Free, polled every 0.1 s)"
                     + (f"; then: {huge['error']}" if huge.get("error") else "") + ".")
    elif huge.get("error"):
        huge_text = (f"fio with huge-page buffers (`--iomem=shmhuge`) is not in this run: "
                     f"{huge['error']}.")
    else:
        huge_text = ""
    lines += ["", f"Each scenario: {args.pairs} rounds of randread and fio on the same loop device, "
              f"{args.seconds} s each, each round starting one tool later than the one before "
              "(with two tools the order alternates). Ratios are taken within a round and their "
              "median is given. randread's rate is "
              "its own final line (the average over its completed intervals); fio's is its "
              "`bw_bytes`. fio's job: `--rw=randread --bs=1M --iodepth=1 --ioengine=psync "
              "--direct=1 --norandommap --blockalign=<physical sector size> --readonly "
              f"--time_based --runtime={args.seconds}`, its buffer from malloc (fio's default). "
              + huge_text + " CPU time is the tool's own (user and "
              "system, from wait4) per GiB that the device delivered (its statistics in /sys); "
              "the loop driver's worker thread, which copies the data, is charged to neither. "
              "Peak RSS is randread's VmHWM, sampled every 0.2 s until the key.", "",
              "## Results", "",
              "| scenario | randread MiB/s | fio MiB/s | randread/fio median (min–max) "
              "| fio-shmhuge MiB/s | randread/fio-shmhuge median (min–max) "
              "| CPU s/GiB randread user+sys | CPU s/GiB fio user+sys | randread peak RSS |",
              "|---|---:|---:|---|---:|---|---|---|---:|"]
    for scenario in against_fio(scenarios):
        s = scenario["summary"]
        ru, rs = s["cpu"]["randread"]
        fu, fs = s["cpu"]["fio"]
        h = s.get("shmhuge")
        lines.append(f"| {scenario['name']} | {fmt(s['randread'], 1)} | {fmt(s['fio'], 1)} | "
                     f"{fmt(s['ratio'], 3)} ({fmt(s['ratio_low'], 3)}–{fmt(s['ratio_high'], 3)}) | "
                     + (f"{fmt(h['mibps'], 1)} | {fmt(h['ratio'], 3)} ({fmt(h['ratio_low'], 3)}–"
                        f"{fmt(h['ratio_high'], 3)}) | " if h else "– | – | ")
                     + f"{ru:.4f} + {rs:.4f} | {fu:.4f} + {fs:.4f} | "
                     f"{s['peak_kib'] / 1024:.2f} MiB |")
    huge_cpu = [(s["name"], s["summary"]["shmhuge"]["cpu"]) for s in against_fio(scenarios)
                if "shmhuge" in s["summary"]]
    if huge_cpu:
        lines += ["", "CPU s/GiB of fio-shmhuge, user + system: "
                  + "; ".join(f"{name} {u:.4f} + {y:.4f}" for name, (u, y) in huge_cpu) + "."]
    for scenario in options_scenarios(scenarios):
        variants = scenario["summary"]["variants"]
        lines += ["", "## Output options: -v and --json against no option", "",
                  f"Scenario {scenario['name']}: {args.pairs} rounds of `randread --time "
                  f"{args.seconds} loopN:` with no option, with `-v` and with `--json`, on the same "
                  "RAM-backed device, each round starting one variant later. These runs have no "
                  "terminal (standard input /dev/null, standard output a file) and end by "
                  "--time, so that all three are driven the same way; the rate is the text "
                  "average line (no option, -v) or the summary object's `mib_per_s` (--json), "
                  "both the bytes of the completed intervals over their time. The ratio is "
                  "the variant's rate over the plain run's in the same round.", "",
                  "| randread | MiB/s (median) | ratio to no option, median (min–max) "
                  "| CPU s/GiB user+sys | peak RSS |", "|---|---:|---|---|---:|"]
        for tool, v in variants.items():
            lines.append(f"| {VARIANT_LABELS.get(tool, tool)} | {fmt(v['mibps'], 1)} | "
                         f"{fmt(v['ratio'], 3)} ({fmt(v['ratio_low'], 3)}–{fmt(v['ratio_high'], 3)}) | "
                         f"{v['cpu'][0]:.4f} + {v['cpu'][1]:.4f} | {v['peak_kib'] / 1024:.2f} MiB |")
    lines += ["", "Scenarios:", ""]
    for scenario in scenarios:
        f = scenario["facts"]
        lines.append(f"- {scenario['name']}: {scenario['description']}; {f['size'] / GIB:,.1f} GiB, "
                     f"logical/physical sector {f['logical']}/{f['physical']}, loop direct I/O "
                     f"{'on' if f['dio'] else 'off'}.")
    memories = [(s["name"], r["memory"]) for s in scenarios for r in s["runs"]
                if r["tool"] == "randread" and r.get("memory")]
    if memories:
        name, memory = memories[-1]
        lines += ["", f"randread's resident memory just before the key, last run on {name}: "
                  f"{memory.get('RssAnon', 0)} KiB private (the 1 MiB block buffer, heap and "
                  f"stack; {memory.get('AnonHugePages', 0)} KiB of it on huge pages) and "
                  f"{memory.get('RssFile', 0)} KiB mapped from files (the program and the C and "
                  "C++ runtime libraries, shared with every other process that uses them)."]
    throttled = [s for s in scenarios if s["true_rate"]]
    if throttled:
        lines += ["", "## Accuracy on the throttled devices", "",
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
    calls_in = next((s for s in scenarios if "syscalls" in s), None)
    counted = [s for s in scenarios if "instructions" in s]
    if calls_in or counted:
        lines += ["", "## The loop's own cost", ""]
    if calls_in:
        calls = calls_in["syscalls"]
        per_block = {name: count / calls["blocks"] for name, count in calls["calls"].items()}
        lines += [f"System calls in a {3} s run on {calls_in['name']} under `strace -c` "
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
                  "zero-filled) on sparse-15t.", "",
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
    offsets = [s for s in scenarios if "offsets" in s]
    for scenario in offsets:
        o = scenario["offsets"]
        lines += ["", f"Offsets on {scenario['name']} (strace of the reads, {o['blocks']} blocks): "
                  f"the same as the generator's: {'yes' if o['matches'] else 'NO'}; all aligned to "
                  f"the sector: {'yes' if o['aligned'] else 'NO'}; lowest at {o['lowest']:.4f} and "
                  f"highest at {o['highest']:.4f} of the device; {o['tenths']} of its 10 tenths "
                  "reached."]
    ram = [s for s in against_fio(scenarios) if s["name"].startswith("ram-")]
    lines += ["", "## Targets", ""]
    for scenario in ram:
        s = scenario["summary"]
        lines.append("- " + verdict(s["ratio"] >= TARGET_RAM_RATIO,
                                    f"{scenario['name']} throughput ≥ {TARGET_RAM_RATIO:.2f} of fio's: "
                                    f"median {s['ratio']:.3f}"))
        h = s.get("shmhuge")
        if h:
            lines.append("- " + verdict(h["ratio"] >= TARGET_RAM_RATIO,
                                        f"{scenario['name']} throughput ≥ {TARGET_RAM_RATIO:.2f} of "
                                        f"fio-shmhuge's: median {h['ratio']:.3f}"))
        elif huge.get("error"):
            lines.append(f"- not measured: {scenario['name']} against fio-shmhuge ({huge['error']})")
    for scenario in options_scenarios(scenarios):
        for tool, v in list(scenario["summary"]["variants"].items())[1:]:
            lines.append("- " + verdict(abs(v["ratio"] - 1) <= TARGET_OPTIONS_DIFFERENCE,
                                        f"randread {VARIANT_LABELS.get(tool, tool)} within "
                                        f"{TARGET_OPTIONS_DIFFERENCE * 100:.0f}% of no option's "
                                        f"throughput: median ratio {v['ratio']:.3f}"))
    for scenario in throttled:
        s = scenario["summary"]
        lines.append("- " + verdict(s["average_error"] <= TARGET_AVERAGE_ERROR,
                                    f"{scenario['name']} average within 0.5%: worst "
                                    f"{s['average_error'] * 100:.3f}%"))
        lines.append("- " + verdict(s["interval_error"] <= TARGET_INTERVAL_ERROR,
                                    f"{scenario['name']} every interval after the first within 1%: "
                                    f"worst {s['interval_error'] * 100:.3f}%"))
    if scenarios:
        peak = max(s["summary"]["peak_kib"] for s in scenarios)
        lines.append("- " + verdict(peak <= TARGET_PEAK_RSS_KIB,
                                    f"peak RSS ≤ 4 MiB on every device: at most {peak / 1024:.2f} MiB"))
    for scenario in counted:
        per = scenario["instructions"]["current"]["per_block"]
        lines.append("- " + verdict(per <= TARGET_INSTRUCTIONS_PER_BLOCK,
                                    "≤ 1,000 user-space instructions per block on "
                                    f"{scenario['name']} ({INSTRUCTIONS_DATA.get(scenario['name'], '?')}): "
                                    f"{per:.0f}"))
    lines += ["", "## Charts", ""]
    lines += [f"![{title}]({rel}/{name})" for name, title in charts]
    lines += ["", f"Data: [{rel}/summary.csv]({rel}/summary.csv) (one row per scenario against "
              f"fio), [{rel}/runs.csv]({rel}/runs.csv) (one row per run, with its per-second rates)"
              + (f", [{rel}/options.csv]({rel}/options.csv) (one row per output option)"
                 if options_scenarios(scenarios) else "") + ".",
              "", "## Reading", "", reading, ""]
    write_file(doc, "\n".join(lines))
