"""The scenarios against fio: their results, throughput verdicts and, on the
throttled devices, their accuracy."""

from ..common import GOALS
from ..intervals import at_least
from ..scenarios import AgainstFio, of_kind
from .text import fmt, read_ratio, spread


def throttled_of(scenarios):
    return [s for s in of_kind(scenarios, AgainstFio) if s.true_rate]


def results_section(scenarios):
    compared = of_kind(scenarios, AgainstFio)
    if not compared:
        return []
    lines = ["", "## Results", "",
             "| scenario | randread MiB/s | fio MiB/s | randread/fio median (95% interval) "
             "| fio-shmhuge MiB/s | randread/fio-shmhuge median (95% interval) | fio's best "
             "| CPU s/GiB randread user+sys | CPU s/GiB fio user+sys | randread peak RSS |",
             "|---|---:|---:|---|---:|---|---|---|---|---:|"]
    for scenario in compared:
        s = scenario.summary
        ru, rs = s["cpu"]["randread"]
        fu, fs = s["cpu"]["fio"]
        h = s.get("shmhuge")
        lines.append(f"| {scenario.name} | {fmt(s['randread'], 1)} | {fmt(s['fio'], 1)} | "
                     f"{spread(s)} | "
                     + (f"{fmt(h['mibps'], 1)} | {spread(h)} | " if h else "– | – | ")
                     + f"{s.get('best', {}).get('tool', 'fio')} | "
                     f"{ru:.4f} + {rs:.4f} | {fu:.4f} + {fs:.4f} | "
                     f"{s['peak_kib'] / 1024:.2f} MiB |")
    huge_cpu = [(s.name, s.summary["shmhuge"]["cpu"]) for s in compared
                if "shmhuge" in s.summary]
    if huge_cpu:
        lines += ["", "CPU s/GiB of fio-shmhuge, user + system: "
                  + "; ".join(f"{name} {u:.4f} + {y:.4f}" for name, (u, y) in huge_cpu) + "."]
    return lines


def throughput_verdicts(scenarios, huge):
    """randread against fio's best configuration, in each unthrottled
    scenario against fio."""
    goal = GOALS["throughput_ratio"]
    found = []
    for scenario in of_kind(scenarios, AgainstFio):
        if scenario.true_rate:
            continue
        best = scenario.summary["best"]
        found.append(read_ratio(at_least, best, goal, f"{scenario.name} throughput ≥ "
                                f"{goal:.2f}× fio's best configuration ({best['tool']})"))
        if "fio-shmhuge" not in scenario.tools and huge.get("error") and scenario.ram:
            found.append((None, f"{scenario.name} against fio-shmhuge ({huge['error']})"))
    return found


def accuracy_section(scenarios):
    throttled = throttled_of(scenarios)
    if not throttled:
        return []
    lines = ["", "## Accuracy on the throttled devices", "",
             "| scenario | true MiB/s | randread averages | worst average error "
             "| intervals after the first: median error, worst error | outside 1% "
             "| fio: worst average error, worst second after the first |",
             "|---|---:|---|---:|---:|---:|---:|"]
    for scenario in throttled:
        s = scenario.summary
        averages = ", ".join(fmt(r["mibps"], 2) for r in scenario.runs
                             if r["tool"] == "randread")
        lines.append(f"| {scenario.name} | {scenario.true_rate} | {averages} | "
                     f"{s['average_error'] * 100:.3f}% | {s['interval_error_median'] * 100:.3f}%, "
                     f"{s['interval_error'] * 100:.3f}% | "
                     f"{s['intervals_outside']} of {s['intervals_counted']} | "
                     f"{s['fio_average_error'] * 100:.3f}%, {s['fio_interval_error'] * 100:.3f}% |")
    cadence = [s for s in throttled if s.cadence]
    if cadence:
        lines += ["", "When the blocks complete on the throttled devices (one extra run of randread "
                  "each, the device's statistics polled every 0.2 ms): "
                  + "; ".join(f"{s.name}: {s.cadence['within_2ms'] * 100:.0f}% of the blocks "
                              f"within 2 ms of the one before, in bursts of about "
                              f"{s.cadence['per_burst']:.1f} blocks every "
                              f"{s.cadence['long_gap_ms']:.0f} ms" for s in cadence) + "."]
    return lines


def accuracy_verdicts(scenarios):
    found = []
    for scenario in throttled_of(scenarios):
        s = scenario.summary
        found.append((s["average_error"] <= GOALS["average_error"],
                      f"{scenario.name} average within {GOALS['average_error'] * 100:.1f}%: "
                      f"worst {s['average_error'] * 100:.3f}%"))
        found.append((s["interval_error"] <= GOALS["interval_error"],
                      f"{scenario.name} every interval after the first within "
                      f"{GOALS['interval_error'] * 100:.0f}%: worst {s['interval_error'] * 100:.3f}%"))
    return found
