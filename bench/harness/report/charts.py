"""The charts (gnuplot): per-second rates on the throttled devices and the
ratios per scenario; and the page's section that links them and the CSV
files."""

import os
import subprocess

from .base import (against_fio, depth_points, options_scenarios, readers_points,
                   throttled_scenarios)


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


def charts_section(out, doc, charts, scenarios):
    rel = os.path.relpath(out, os.path.dirname(doc))
    data = [f"[{rel}/summary.csv]({rel}/summary.csv) (one row per scenario against fio)",
            f"[{rel}/runs.csv]({rel}/runs.csv) (one row per run, with its per-second rates)"]
    if options_scenarios(scenarios):
        data.append(f"[{rel}/modes.csv]({rel}/modes.csv) (one row per output mode and device)")
    if depth_points(scenarios):
        data.append(f"[{rel}/depth.csv]({rel}/depth.csv) (one row per tool and depth point)")
    if readers_points(scenarios):
        data.append(f"[{rel}/readers.csv]({rel}/readers.csv) (one row per point of the readers "
                    "scenario)")
    return (["", "## Charts", ""] + [f"![{title}]({rel}/{name})" for name, title in charts]
            + ["", "Data: " + ", ".join(data) + "."])
