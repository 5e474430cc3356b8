#!/usr/bin/env python3
"""Merges the latency histograms of randread --json runs into percentiles.

Usage: merge-latencies.py [--summaries] [FILE]...

Reads JSON Lines from each FILE (standard input without one) and adds up the
latency_histogram of every interval (with --summaries: of every run's
summary instead), bucket by bucket, then reads the percentiles off the sum
the way randread reads them off its own: the middle of the bucket that holds
the rank, kept between the exact smallest and largest latencies, in
milliseconds to the microsecond. Intervals of any runs on any hosts merge,
as long as their start lines describe the same bucket layout.

Prints one JSON object: {"reads": N, "latency_ms": {"min": ..., "p50": ...,
"p90": ..., "p99": ..., "p99.9": ..., "p99.99": ..., "max": ...}}, each
percentile null where fewer reads than it needs were merged (10 / (1 - p)).
Percentiles of percentiles are not percentiles: merge the histograms.
"""

import json
import math
import sys

# The percentiles randread prints, and the reads each needs (none: any).
PERCENTILES = [("p50", 0.50, 1), ("p90", 0.90, 1), ("p99", 0.99, 1),
               ("p99.9", 0.999, 10000), ("p99.99", 0.9999, 100000)]


def round_half_away(value):
    """C's round() for a positive value, which Python's round() is not."""
    whole = math.floor(value)
    return whole + 1 if value - whole >= 0.5 else whole


def milliseconds(nanoseconds):
    # As randread writes a latency: ns * 1e-6, to three decimals.
    return round_half_away(nanoseconds * 1e-6 * 1e3) / 1e3


def bucket_middle(index, layout):
    bits = layout["sub_bucket_bits"]
    octave = (index >> bits) + layout["lowest_octave"]
    sub = index & ((1 << bits) - 1)
    width = math.ldexp(1.0, octave - bits)
    return math.ldexp(1.0, octave) + sub * width + width / 2


def quantile(counts, total, smallest, largest, fraction, layout):
    rank = max(1, int(math.ceil(fraction * float(total))))
    seen = 0
    for index in sorted(counts):
        seen += counts[index]
        if seen >= rank:
            break
    middle = bucket_middle(index, layout)
    return min(max(middle, float(smallest)), float(largest))


def merge(lines, event):
    layout = None
    counts = {}
    total = 0
    smallest = None
    largest = None
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line:
            continue
        record = json.loads(line)
        if record.get("event") == "start":
            if layout is not None and record["latency_buckets"] != layout:
                sys.exit("merge-latencies: line %d: a start with another bucket layout" % number)
            layout = record["latency_buckets"]
        if record.get("event") != event:
            continue
        histogram = record["latency_histogram"]
        if histogram["reads"] == 0:
            continue
        for index, count in histogram["buckets"]:
            counts[index] = counts.get(index, 0) + count
        total += histogram["reads"]
        smallest = histogram["min_ns"] if smallest is None else min(smallest, histogram["min_ns"])
        largest = histogram["max_ns"] if largest is None else max(largest, histogram["max_ns"])
    if layout is None:
        sys.exit("merge-latencies: no start line, so no bucket layout")
    if sum(counts.values()) != total:
        sys.exit("merge-latencies: the buckets do not add up to the reads")
    latency = {"min": None}
    latency.update({name: None for name, _, _ in PERCENTILES})
    latency["max"] = None
    if total > 0:
        latency["min"] = milliseconds(smallest)
        for name, fraction, needed in PERCENTILES:
            if total >= needed:
                latency[name] = milliseconds(
                    quantile(counts, total, smallest, largest, fraction, layout))
        latency["max"] = milliseconds(largest)
    return {"reads": total, "latency_ms": latency}


def main(arguments):
    event = "interval"
    if arguments and arguments[0] == "--summaries":
        event = "summary"
        arguments = arguments[1:]
    if any(argument.startswith("-") and argument != "-" for argument in arguments):
        sys.exit(__doc__.split("\n\n")[1])
    lines = []
    for name in arguments or ["-"]:
        if name == "-":
            lines.extend(sys.stdin)
        else:
            with open(name, encoding="utf-8") as stream:
                lines.extend(stream)
    print(json.dumps(merge(lines, event)))


if __name__ == "__main__":
    main(sys.argv[1:])
