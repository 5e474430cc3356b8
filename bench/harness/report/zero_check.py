"""The zero check's cost, in time: randread's ratio to fio on zeros against
its ratio on random data."""

from ..common import GOALS
from .base import VARIANT_LABELS, known, options_scenarios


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
