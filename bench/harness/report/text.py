"""How numbers, intervals and verdicts are written on the page."""

import math

from ..intervals import CANNOT_TELL, MET

# How the page names the randread runs of the output modes scenarios.
VARIANT_LABELS = {"randread-time": "no option", "randread-v": "-v", "randread-json": "--json"}


def verdict(met, text):
    """A goal's line: met is True or False for a goal read from one figure,
    MET, NOT_MET or CANNOT_TELL for one read from an interval."""
    if met == CANNOT_TELL:
        return "cannot tell: " + text
    return ("met: " if met in (True, MET) else "NOT met: ") + text


def read_ratio(rule, v, goal, text, *more, median="median"):
    """A goal read from a median ratio's 95% interval by rule (at_least,
    at_most, within with *more): its verdict and its line, "text: median
    1.012, interval 0.990–1.031"."""
    low, high = interval_of(v)
    confidence = v.get("confidence", 1.0)
    return (rule(low, high, goal, *more, confidence=confidence),
            f"{text}: {median} {v['ratio']:.3f}, interval {interval_text(low, high, 3, confidence)}")


def cpu_ratio(v):
    """randread's processor time per read over fio's, as read_ratio reads a ratio."""
    return {"ratio": v["cpu_ratio"], "interval": v["cpu_interval"],
            "confidence": v["cpu_confidence"]}


def interval_of(v):
    """The 95% interval of a median ratio, or its lowest and highest round
    where the summary has no interval."""
    return v.get("interval") or (v["ratio_low"], v["ratio_high"])


def interval_text(low, high, digits=3, confidence=1.0):
    """0.990–1.031; with less than 95% confidence (too few rounds) that
    confidence too."""
    note = f" ({confidence * 100:.1f}% only: too few rounds)" if confidence < 0.95 else ""
    return f"{fmt(low, digits)}–{fmt(high, digits)}{note}"


def spread_of(median, low, high, confidence, digits=2):
    """A median and its interval: 1.01 (0.99–1.03), the confidence added
    where it is below 95% (too few rounds)."""
    note = f", {confidence * 100:.1f}%" if confidence < 0.95 else ""
    return f"{fmt(median, digits)} ({fmt(low, digits)}–{fmt(high, digits)}{note})"


def size_text(kib):
    return f"{kib} KiB" if kib < 1024 else f"{kib / 1024:.2f} MiB"


def known(value):
    return value is not None and not (isinstance(value, float) and math.isnan(value))


def fmt(value, digits=2):
    return f"{value:.{digits}f}"


def spread(v, digits=3):
    """A median ratio and its 95% interval: 1.012 (0.990–1.031), the
    confidence added where it is below 95% (too few rounds)."""
    low, high = interval_of(v)
    return spread_of(v["ratio"], low, high, v.get("confidence", 1.0), digits)


def micro(spread):
    """(median, low, high, confidence) in seconds, written in µs."""
    median, low, high, confidence = spread
    return spread_of(median * 1e6, low * 1e6, high * 1e6, confidence, 3)
