"""Helpers that every section uses: which scenarios are of which kind, and how
numbers and verdicts are written."""

import math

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


def fmt(value, digits=2):
    return f"{value:.{digits}f}"


def spread(v, digits=3):
    """A median ratio and its range over the rounds: 1.012 (0.990–1.031)."""
    return f"{fmt(v['ratio'], digits)} ({fmt(v['ratio_low'], digits)}–{fmt(v['ratio_high'], digits)})"


def throttled_scenarios(scenarios):
    return [s for s in against_fio(scenarios) if s.get("true_rate")]
