"""What a run leaves beside the page: the CSV files (one row per run, per
scenario against fio, per output mode and device, per tool and depth point,
and per point of the readers scenario) and the charts (gnuplot: per-second
rates on the throttled devices, the ratios per scenario)."""

import csv
import os
import subprocess

from ..common import GIB
from ..scenarios import AgainstFio, DepthPoint, OutputModes, ReadersPoint, of_kind
from .fio import throttled_of
from .text import VARIANT_LABELS


def write_csv(out, scenarios):
    with open(os.path.join(out, "runs.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["scenario", "pair", "tool", "ran_first", "mib_per_s", "bytes_read",
                         "user_s", "system_s", "user_s_per_gib", "system_s_per_gib",
                         "peak_rss_kib", "load_at_start", "other_busy_processes",
                         "other_processes_cpu_s", "intervals", "fio_huge_pages_held",
                         "reads", "cpu_us_per_read", "user_us_per_read", "system_us_per_read",
                         "pinned_to_cpu"])
        for scenario in scenarios:
            for r in scenario.runs:
                gib = r["bytes"] / GIB
                writer.writerow([scenario.name, r["pair"], r["tool"], int(r["first"]),
                                 f"{r['mibps']:.3f}", r["bytes"], f"{r['user']:.3f}",
                                 f"{r['system']:.3f}",
                                 f"{r['user'] / gib:.5f}" if gib else "",
                                 f"{r['system'] / gib:.5f}" if gib else "",
                                 r["peak_kib"] or "", f"{r['load']:.2f}", r["busy"],
                                 f"{r['others']:.2f}",
                                 " ".join(f"{v:.3f}" for v in r["intervals"]),
                                 r.get("huge_pages") or "", r.get("reads", ""),
                                 f"{r['cpu_per_read'] * 1e6:.3f}" if "cpu_per_read" in r else "",
                                 f"{r['user_per_read'] * 1e6:.4f}" if "user_per_read" in r else "",
                                 f"{r['system_per_read'] * 1e6:.4f}" if "system_per_read" in r
                                 else "", "" if r.get("processor") is None else r["processor"]])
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
        for scenario in of_kind(scenarios, AgainstFio):
            h = scenario.summary.get("shmhuge")
            s = scenario.summary
            writer.writerow([scenario.name, len(s["ratios"]), f"{s['randread']:.3f}",
                             f"{s['fio']:.3f}", f"{s['ratio']:.4f}", f"{s['ratio_low']:.4f}",
                             f"{s['ratio_high']:.4f}", f"{s['cpu']['randread'][0]:.5f}",
                             f"{s['cpu']['randread'][1]:.5f}", f"{s['cpu']['fio'][0]:.5f}",
                             f"{s['cpu']['fio'][1]:.5f}", s["peak_kib"],
                             scenario.true_rate or "",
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
    modes = of_kind(scenarios, OutputModes)
    if modes:
        with open(os.path.join(out, "modes.csv"), "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["scenario", "variant", "runs", "mib_per_s_median",
                             "ratio_to_no_option_median", "ratio_min", "ratio_max",
                             "fio_reference", "fio_mib_per_s_median", "ratio_to_fio_median",
                             "ratio_to_fio_min", "ratio_to_fio_max", "user_s_per_gib",
                             "system_s_per_gib", "peak_rss_kib"])
            for scenario in modes:
                s = scenario.summary
                for tool, v in s["variants"].items():
                    f_ = s.get("against_fio", {}).get(tool)
                    writer.writerow([scenario.name, VARIANT_LABELS.get(tool, tool),
                                     sum(1 for r in scenario.runs if r["tool"] == tool),
                                     f"{v['mibps']:.3f}", f"{v['ratio']:.4f}",
                                     f"{v['ratio_low']:.4f}", f"{v['ratio_high']:.4f}",
                                     s.get("reference", ""),
                                     f"{s['fio']:.3f}" if "fio" in s else ""]
                                    + ([f"{f_['ratio']:.4f}", f"{f_['ratio_low']:.4f}",
                                        f"{f_['ratio_high']:.4f}"] if f_ else [""] * 3)
                                    + [f"{v['cpu'][0]:.5f}", f"{v['cpu'][1]:.5f}", v["peak_kib"]])
    points = of_kind(scenarios, DepthPoint)
    if points:
        with open(os.path.join(out, "depth.csv"), "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["point", "block_bytes", "queue_depth", "tool", "options", "best",
                             "mib_per_s_median", "iops_median", "cpu_us_per_read",
                             "ratio_to_best_median", "ratio_min", "ratio_max", "peak_rss_kib",
                             "rounds", "ratio_to_best_low", "ratio_to_best_high",
                             "ratio_to_peak_median", "ratio_to_peak_low", "ratio_to_peak_high",
                             "user_us_per_read_median", "user_us_per_read_low",
                             "user_us_per_read_high", "system_us_per_read_median",
                             "system_us_per_read_low", "system_us_per_read_high",
                             "cpu_us_per_read_median", "cpu_us_per_read_low",
                             "cpu_us_per_read_high"])
            for scenario in points:
                s = scenario.summary
                jobs = scenario.fio_jobs
                rows = [(tool, c, None) for tool, c in s["candidates"].items()]
                if "peak" in s:
                    rows.append(("io_uring-peak", s["peak"], None))
                if "randread" in s:
                    rows.append(("randread-depth", s["randread"], s["randread"]))
                for tool, c, mine in rows:
                    writer.writerow([scenario.name, s["block"], s["depth"], tool,
                                     " ".join(jobs.get(tool, [])), int(tool == s["best"]),
                                     f"{c['mibps']:.3f}", f"{c['iops']:.0f}",
                                     f"{c['cpu_per_read'] * 1e6:.3f}"]
                                    + ([f"{mine['ratio']:.4f}", f"{mine['ratio_low']:.4f}",
                                        f"{mine['ratio_high']:.4f}", mine["peak_kib"]]
                                       if mine else ["", "", "", ""])
                                    + [scenario.rounds]
                                    + ([f"{x:.4f}" for x in mine["interval"]]
                                       if mine and "interval" in mine else ["", ""])
                                    + ([f"{x:.4f}" for x in (mine["against_peak"]["ratio"],
                                                             *mine["against_peak"]["interval"])]
                                       if mine and "against_peak" in mine else [""] * 3)
                                    + [f"{x * 1e6:.4f}" if "spread" in c else ""
                                       for key in ("user", "system", "cpu")
                                       for x in c.get("spread", {}).get(key, (0, 0, 0))[:3]])
    readers = of_kind(scenarios, ReadersPoint)
    if readers:
        with open(os.path.join(out, "readers.csv"), "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["point", "device", "block_bytes", "queue_depth", "readers", "rounds",
                             "fio_tool", "fio_options", "fio_picked_at", "randread_iops_median",
                             "fio_iops_median", "ratio_median", "ratio_low", "ratio_high",
                             "randread_cpu_us_per_read_median", "randread_cpu_us_per_read_low",
                             "randread_cpu_us_per_read_high", "fio_cpu_us_per_read_median",
                             "fio_cpu_us_per_read_low", "fio_cpu_us_per_read_high",
                             "cpu_ratio_median", "cpu_ratio_low", "cpu_ratio_high"])
            for scenario in readers:
                s = scenario.summary
                mine, theirs = s.get("randread"), s["candidates"].get(s["best"])
                row = [scenario.name, scenario.data, s["block"], s["depth"],
                       scenario.readers, scenario.rounds, s["best"] or "",
                       " ".join(scenario.fio_jobs.get(s["best"], [])),
                       scenario.fio_from or ""]
                if mine and theirs:
                    row += [f"{mine['iops']:.0f}", f"{theirs['iops']:.0f}",
                            *(f"{x:.4f}" for x in (mine["ratio"], *mine["interval"])),
                            *(f"{x * 1e6:.4f}" for x in mine["spread"]["cpu"][:3]),
                            *(f"{x * 1e6:.4f}" for x in theirs["spread"]["cpu"][:3]),
                            *(f"{x:.4f}" for x in (mine["cpu_ratio"], *mine["cpu_interval"]))]
                writer.writerow(row)


def gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def draw_charts(out, scenarios, work):
    charts = []
    throttled = throttled_of(scenarios)
    if throttled:
        longest = max(len(r["intervals"]) for s in throttled for r in s.runs)
        plots = []
        for index, scenario in enumerate(throttled):
            data = os.path.join(work, f"throttle-{index}.dat")
            with open(data, "w") as f:
                for r in scenario.runs:
                    f.write(f"# {r['tool']} pair {r['pair']}\n")
                    for second, value in enumerate(r["intervals"], start=1):
                        f.write(f"{second} {value}\n")
                    f.write("\n\n")
            tools = [r["tool"] for r in scenario.runs]
            truth = scenario.true_rate
            # At least 3% either side; wider for a stray second, up to 10%.
            values = [v for r in scenario.runs for v in r["intervals"]] or [truth]
            low = max(truth * 0.9, min(truth * 0.97, min(values) - truth * 0.002))
            high = min(truth * 1.1, max(truth * 1.03, max(values) + truth * 0.002))
            lines = [f"{truth} with lines lw 2 lc rgb '#222222' title 'throttle ({truth} MiB/s)'"]
            for block, tool in enumerate(tools):
                colour = "#1f77b4" if tool == "randread" else "#ff7f0e"
                first = tools.index(tool) == block
                lines.append(f"'{data}' index {block} with linespoints pt 7 ps 0.5 lc rgb '{colour}' "
                             + (f"title '{tool}'" if first else "notitle"))
            plots.append(
                f"set title '{scenario.name}: each second, every run'\n"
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
    compared = of_kind(scenarios, AgainstFio)
    if not compared:
        return charts
    data = os.path.join(work, "ratios.dat")
    huge = os.path.join(work, "ratios-shmhuge.dat")
    any_huge = False
    with open(data, "w") as f, open(huge, "w") as g:
        for index, scenario in enumerate(compared):
            for ratio in scenario.summary["ratios"]:
                f.write(f"{index} {ratio} {scenario.summary['ratio']}\n")
            h = scenario.summary.get("shmhuge")
            for ratio in h["ratios"] if h else []:
                g.write(f"{index + 0.25} {ratio} {h['ratio']}\n")
                any_huge = True
    huge_lines = (f", \\\n     '{huge}' using 1:3:(0.1) with xerrorbars pt -1 lw 3 lc rgb '#2ca02c' "
                  "title 'median, fio --iomem=shmhuge', \\\n"
                  f"     '{huge}' using 1:2 with points pt 5 ps 0.8 lc rgb '#d62728' "
                  "title 'pair, fio --iomem=shmhuge'") if any_huge else ""
    labels = ", ".join(f"'{s.name}' {i}" for i, s in enumerate(compared))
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


def charts_section(out, doc, charts, scenarios):
    rel = os.path.relpath(out, os.path.dirname(doc))
    data = [f"[{rel}/summary.csv]({rel}/summary.csv) (one row per scenario against fio)",
            f"[{rel}/runs.csv]({rel}/runs.csv) (one row per run, with its per-second rates)"]
    if of_kind(scenarios, OutputModes):
        data.append(f"[{rel}/modes.csv]({rel}/modes.csv) (one row per output mode and device)")
    if of_kind(scenarios, DepthPoint):
        data.append(f"[{rel}/depth.csv]({rel}/depth.csv) (one row per tool and depth point)")
    if of_kind(scenarios, ReadersPoint):
        data.append(f"[{rel}/readers.csv]({rel}/readers.csv) (one row per point of the readers "
                    "scenario)")
    return (["", "## Charts", ""] + [f"![{title}]({rel}/{name})" for name, title in charts]
            + ["", "Data: " + ", ".join(data) + "."])
