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

Each point (block size and depth, "4K:32") merges on its own: the profiles
of a profiles run, and runs of other points, are never mixed. Prints one
JSON object a point, in the order the points first appear:
{"point": "4K:32", "reads": N, "latency_ms": {"min": ..., "p50": ...,
"p90": ..., "p99": ..., "p99.9": ..., "p99.99": ..., "max": ...}}, each
percentile null where fewer reads than it needs were merged (10 / (1 - p)).
Percentiles of percentiles are not percentiles: merge the histograms.

Input that is not such a run (a line that is not a JSON object, a start
without its bucket layout, a bucket that does not exist, a file that cannot
be read) is refused with one line on standard error and exit status 2.
"""

import json
import math
import sys

# The percentiles randread prints, and the reads each needs (none: any).
PERCENTILES = [("p50", 0.50, 1), ("p90", 0.90, 1), ("p99", 0.99, 1),
               ("p99.9", 0.999, 10000), ("p99.99", 0.9999, 100000)]


class BadInput(Exception):
    """Input no randread run holds: one line says where and why."""


def round_half_away(value):
    """C's round() for a positive value, which Python's round() is not."""
    whole = math.floor(value)
    return whole + 1 if value - whole >= 0.5 else whole


def milliseconds(nanoseconds):
    # As randread writes a latency: ns * 1e-6, to three decimals.
    return round_half_away(nanoseconds * 1e-6 * 1e3) / 1e3


def is_whole(value):
    # JSON true and false are Python ints too, and no count.
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def name_point(block_bytes, depth):
    """A point as randread's options write it: "1M:8", "4K:32", "1536:1"."""
    if block_bytes % (1 << 20) == 0:
        size = "%dM" % (block_bytes >> 20)
    elif block_bytes % (1 << 10) == 0:
        size = "%dK" % (block_bytes >> 10)
    else:
        size = str(block_bytes)
    return "%s:%d" % (size, depth)


def read_layout(record, where):
    layout = record.get("latency_buckets")
    keys = ("buckets", "sub_bucket_bits", "lowest_octave", "highest_octave")
    if not isinstance(layout, dict) or not all(is_whole(layout.get(key)) for key in keys):
        raise BadInput("%s: a start line without its latency bucket layout" % where)
    if (layout["sub_bucket_bits"] > 16 or layout["lowest_octave"] >= layout["highest_octave"]
            or layout["buckets"] != (layout["highest_octave"] - layout["lowest_octave"])
            << layout["sub_bucket_bits"]):
        raise BadInput("%s: a latency bucket layout no run writes" % where)
    return layout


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


class PointSum:
    """The histograms of one point, added up."""

    def __init__(self):
        self.counts = {}
        self.total = 0
        self.smallest = None
        self.largest = None

    def add(self, histogram, layout, where):
        if not isinstance(histogram, dict) or not is_whole(histogram.get("reads")):
            raise BadInput("%s: no latency histogram" % where)
        reads = histogram["reads"]
        if reads == 0:
            return
        buckets = histogram.get("buckets")
        smallest = histogram.get("min_ns")
        largest = histogram.get("max_ns")
        if (not isinstance(buckets, list) or not is_whole(smallest) or not is_whole(largest)
                or smallest > largest):
            raise BadInput("%s: no latency histogram" % where)
        added = 0
        for bucket in buckets:
            if (not isinstance(bucket, list) or len(bucket) != 2 or not is_whole(bucket[0])
                    or not is_whole(bucket[1]) or bucket[0] >= layout["buckets"]):
                raise BadInput("%s: a latency bucket %s that the layout does not have"
                               % (where, json.dumps(bucket)))
            added += bucket[1]
        if added != reads:
            raise BadInput("%s: the buckets do not add up to the reads" % where)
        for index, count in buckets:
            self.counts[index] = self.counts.get(index, 0) + count
        self.total += reads
        self.smallest = smallest if self.smallest is None else min(self.smallest, smallest)
        self.largest = largest if self.largest is None else max(self.largest, largest)

    def describe(self, layout):
        latency = {"min": None}
        latency.update({name: None for name, _, _ in PERCENTILES})
        latency["max"] = None
        if self.total > 0:
            latency["min"] = milliseconds(self.smallest)
            for name, fraction, needed in PERCENTILES:
                if self.total >= needed:
                    latency[name] = milliseconds(quantile(
                        self.counts, self.total, self.smallest, self.largest, fraction, layout))
            latency["max"] = milliseconds(self.largest)
        return {"reads": self.total, "latency_ms": latency}


def merge(sources, event):
    """sources: (name, lines) pairs. Returns one merged object a point."""
    layout = None
    points = {}  # in the order the points first appear
    for name, lines in sources:
        run_point = None  # a single run's point, from its start
        started = False
        for number, line in enumerate(lines, 1):
            where = "%s line %d" % (name, number)
            line = line.strip()
            if not line:
                continue
            try:
                record = json.loads(line)
            except (ValueError, RecursionError):
                raise BadInput("%s: not JSON" % where)
            if not isinstance(record, dict):
                raise BadInput("%s: not a JSON object" % where)
            kind = record.get("event")
            if kind == "start":
                this_layout = read_layout(record, where)
                if layout is not None and this_layout != layout:
                    raise BadInput("%s: a start with another bucket layout" % where)
                layout = this_layout
                started = True
                run_point = None
                if is_whole(record.get("block_bytes")) and is_whole(record.get("queue_depth")):
                    run_point = name_point(record["block_bytes"], record["queue_depth"])
                    points.setdefault(run_point, PointSum())
                profiles = record.get("profiles")
                if isinstance(profiles, list):
                    for profile in profiles:
                        if isinstance(profile, str):
                            points.setdefault(profile, PointSum())
                continue
            if kind != event:
                continue
            if not started:
                raise BadInput("%s: an %s line before its run's start line" % (where, kind))
            point = record.get("profile", run_point)
            if not isinstance(point, str):
                raise BadInput("%s: an %s line of no point" % (where, kind))
            points.setdefault(point, PointSum()).add(record.get("latency_histogram"),
                                                     layout, where)
    if layout is None:
        raise BadInput("no start line, so no bucket layout")
    merged = []
    for point, point_sum in points.items():
        described = {"point": point}
        described.update(point_sum.describe(layout))
        merged.append(described)
    return merged


def read_sources(names):
    sources = []
    for name in names or ["-"]:
        try:
            if name == "-":
                sources.append(("standard input", sys.stdin.buffer.read().splitlines()))
            else:
                with open(name, "rb") as stream:
                    sources.append((name, stream.read().splitlines()))
        except OSError as error:
            raise BadInput("%s: %s" % (name, error.strerror or error))
    return sources


def main(arguments):
    event = "interval"
    if arguments and arguments[0] == "--summaries":
        event = "summary"
        arguments = arguments[1:]
    if any(argument.startswith("-") and argument != "-" for argument in arguments):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        merged = merge(read_sources(arguments), event)
    except BadInput as problem:
        print("merge-latencies: %s" % problem, file=sys.stderr)
        return 2
    for point in merged:
        print(json.dumps(point))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
