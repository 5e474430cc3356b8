"""The output modes: no option, -v and --json against fio and against each
other; and the zero check's cost in time, from the modes on random data and on
zeros."""

from ..common import GOALS
from ..intervals import at_least, within
from ..scenarios import OutputModes, of_kind
from .text import VARIANT_LABELS, fmt, known, read_ratio, spread


def modes_section(scenarios, args):
    modes = of_kind(scenarios, OutputModes)
    if not modes:
        return []
    reference = next((s.summary["reference"] for s in modes if "reference" in s.summary),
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
                 f"{s.name}: {s.description.split(';')[0]}" for s in modes) + ". The "
             "randread runs have no terminal (standard input /dev/null, standard output a "
             "file) and end by --time, so that all three are driven the same way; the rate is "
             "the text average line (no option, -v) or the summary object's `mib_per_s` "
             "(--json), both the bytes of the completed intervals over their time. Each ratio "
             "is taken within a round; the median of the rounds is given.", ""]
    header = "| randread |"
    rule = "|---|"
    for s in modes:
        header += (f" {s.name} MiB/s | ÷ fio, median (95% interval) | ÷ no option, median "
                   f"(95% interval) | CPU s/GiB user+sys |")
        rule += "---:|---|---|---|"
    lines += [header + " peak RSS |", rule + "---:|"]
    fio_row = f"| {reference or 'fio'} (fio) |"
    for s in modes:
        fio_row += (f" {fmt(s.summary['fio'], 1)} | – | – | – |" if "fio" in s.summary
                    else " – | – | – | – |")
    lines.append(fio_row + " – |")
    for tool in modes[0].summary["variants"]:
        row = f"| {VARIANT_LABELS.get(tool, tool)} |"
        peak = 0
        for s in modes:
            v = s.summary["variants"].get(tool)
            if not v:
                row += " – | – | – | – |"
                continue
            f_ = s.summary.get("against_fio", {}).get(tool)
            row += (f" {fmt(v['mibps'], 1)} | {spread(f_) if f_ else '–'} | "
                    f"{spread(v) if tool != 'randread-time' else '–'} | "
                    f"{v['cpu'][0]:.4f} + {v['cpu'][1]:.4f} |")
            peak = max(peak, v["peak_kib"])
        lines.append(row + f" {peak / 1024:.2f} MiB |")
    return lines


def modes_verdicts(scenarios):
    goal, difference = GOALS["throughput_ratio"], GOALS["options_difference"]
    found = []
    for scenario in of_kind(scenarios, OutputModes):
        s = scenario.summary
        for tool, v in s.get("against_fio", {}).items():
            found.append(read_ratio(at_least, v, goal, f"{scenario.name}: randread "
                                    f"{VARIANT_LABELS.get(tool, tool)} ≥ {goal:.2f}× fio's best "
                                    f"({s['reference']})"))
        if "against_fio" not in s:
            found.append((None, f"{scenario.name}: randread against fio (fio did not run)"))
        for tool, v in list(s["variants"].items())[1:]:
            found.append(read_ratio(within, v, 1.0, f"{scenario.name}: randread "
                                    f"{VARIANT_LABELS.get(tool, tool)} within "
                                    f"{difference * 100:.0f}% of no option's throughput",
                                    difference, median="median ratio"))
    return found


def zero_check_costs(scenarios):
    """Per output mode, randread's ratio to fio on the all-zeros device and
    on the random-data one, and what the zero check costs in time: the
    share by which the first falls short of the second. fio does not look at
    the data, so its rate is what each device gives."""
    by_name = {s.name: s.summary for s in of_kind(scenarios, OutputModes)}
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
             "with direct I/O. The check loads 4 words in a row at the middle "
             "of each quarter of every block (4 cache lines; one line below 8 KiB), on any data; on zeros every block is zero-filled "
             "and counted. fio does "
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


def zero_check_verdicts(scenarios):
    goal = GOALS["zero_check_cost"]
    return [(c["cost"] <= goal, f"the zero check costs at most {goal * 100:.0f}% in time, "
             f"randread {VARIANT_LABELS.get(tool, tool)}: {c['cost'] * 100:.1f}% (÷ fio "
             f"{c['zeros']:.3f} on zeros, {c['random']:.3f} on random data)")
            for tool, c in zero_check_costs(scenarios).items()]
