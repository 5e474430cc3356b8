"""Output modes: no option, -v and --json against fio and against each other."""

from ..common import GOALS
from ..intervals import at_least, within
from .base import (VARIANT_LABELS, fmt, interval_of, interval_text, options_scenarios,
                   spread)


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
             f"with `-v` and with `--json`, and of {job}, each round starting one run later "
             + (f"every {len(args.cpus)} rounds, every run of a round pinned to one processor "
                "(`taskset -c N`, N changing every round)" if getattr(args, "cpus", None)
                else "") + ", on "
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
        header += (f" {s['name']} MiB/s | ÷ fio, median (95% interval) | ÷ no option, median "
                   f"(95% interval) | CPU s/GiB user+sys |")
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


def modes_verdicts(scenarios):
    goal, difference = GOALS["throughput_ratio"], GOALS["options_difference"]
    found = []
    for scenario in options_scenarios(scenarios):
        s = scenario["summary"]
        for tool, v in s.get("against_fio", {}).items():
            low, high = interval_of(v)
            confidence = v.get("confidence", 1.0)
            found.append((at_least(low, high, goal, confidence),
                          f"{scenario['name']}: randread {VARIANT_LABELS.get(tool, tool)} ≥ "
                          f"{goal:.2f}× fio's best ({s['reference']}): median {v['ratio']:.3f}, "
                          f"interval {interval_text(low, high, 3, confidence)}"))
        if "against_fio" not in s:
            found.append((None, f"{scenario['name']}: randread against fio (fio did not run)"))
        for tool, v in list(s["variants"].items())[1:]:
            low, high = interval_of(v)
            confidence = v.get("confidence", 1.0)
            found.append((within(low, high, 1.0, difference, confidence),
                          f"{scenario['name']}: randread {VARIANT_LABELS.get(tool, tool)} within "
                          f"{difference * 100:.0f}% of no option's throughput: median ratio "
                          f"{v['ratio']:.3f}, interval {interval_text(low, high, 3, confidence)}"))
    return found
