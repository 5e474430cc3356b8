"""Accuracy on the throttled devices."""

from ..common import GOALS
from .base import fmt, throttled_scenarios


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
