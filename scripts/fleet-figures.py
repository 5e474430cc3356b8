#!/usr/bin/env python3
"""The figures of a fleet: randread --json runs of many hosts added up.

Usage: fleet-figures.py [--json] FILE...

Each FILE holds one host's JSON Lines (one run of randread --json, as
fetched from the host). For each point (a profiles run's profiles each on
their own) it prints, for each aligned second, the sum of the hosts' rates
and reads per second and the latency percentiles of all their reads (the
hosts' histograms added, as merge-latencies.py adds them), then the
fleet's summary: the sum of the hosts' averages, the percentiles over the
whole run, the slowest host and the spread between hosts. With --json, the
same as JSON Lines: one "fleet_second" object a second, one
"fleet_summary" a point, and one "fleet_host" object for each host left
out.

A second is the hosts' intervals that end nearest to the same whole second
after the fleet's start: the moment --start-at asked for where every host
was asked for the same one, else the earliest start of a first interval.
Each interval ends on its host's wall clock (ended_at), so that seconds
line up only as far as the hosts' clocks agree (NTP, chrony); each second
says how far apart its intervals ended (end_spread_ms). Where one host
closed two intervals nearest to the same second (a run that drifted by
half a second from the others), both count in it, and the second says so.

A host whose run failed is listed with its failure line; a host whose file
is cut short (no summary and no failure, a last line cut off, or nothing at
all) is listed as such. Neither is in the figures, and either makes the exit status 1.

Refused with one line on standard error and exit status 2: a file that is
not a randread run, runs of different versions of randread, and runs whose
points differ (block size, depth, readers, region or profiles).
"""

import importlib.util
import json
import os
import sys
from datetime import datetime, timedelta, timezone

# The histograms are added up and read exactly as merge-latencies.py does.
_here = os.path.dirname(os.path.abspath(__file__))
_module = importlib.util.spec_from_file_location(
    "merge_latencies", os.path.join(_here, "merge-latencies.py"))
merge_latencies = importlib.util.module_from_spec(_module)
_module.loader.exec_module(merge_latencies)
BadInput = merge_latencies.BadInput
PointSum = merge_latencies.PointSum

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def parse_time(text, where):
    """A wall-clock time as randread writes it, in ms since 1970."""
    if not isinstance(text, str) or not text.endswith("Z"):
        raise BadInput("%s: an interval without its wall-clock end (ended_at): a randread"
                       " older than --start-at" % where)
    try:
        moment = datetime.strptime(text[:-1], "%Y-%m-%dT%H:%M:%S.%f").replace(tzinfo=timezone.utc)
    except ValueError:
        raise BadInput("%s: not a randread run (a time %s)" % (where, json.dumps(text)))
    return (moment - EPOCH) // timedelta(milliseconds=1)


def format_time(milliseconds):
    moment = EPOCH + timedelta(milliseconds=milliseconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (milliseconds % 1000)


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


class Host:
    """One host's run, as its file holds it."""

    def __init__(self, name):
        self.file = name
        self.name = name
        self.start = None
        self.points = []          # in the order they ran
        self.intervals = {}       # point -> [interval objects]
        self.summaries = {}       # point -> summary object
        self.failure = None       # the failure line
        self.cut = None           # why the file is cut short


def point_of(start):
    """What the hosts' runs must share, and the points it names."""
    shared = {key: start.get(key) for key in
              ("block_bytes", "queue_depth", "readers", "region", "profiles")}
    if isinstance(start.get("profiles"), list):
        points = list(start["profiles"])
    else:
        points = [merge_latencies.name_point(start["block_bytes"], start["queue_depth"])]
    return shared, points


def read_host(name, data):
    host = Host(name)
    if not data.strip():
        # Nothing reached the file: the run never began or its output was lost.
        host.cut = "the file is empty"
        return host
    lines = data.split(b"\n")
    ends_whole = data.endswith(b"\n")
    if ends_whole:
        lines = lines[:-1]
    run_point = None
    for number, raw in enumerate(lines, 1):
        where = "%s line %d" % (name, number)
        if not raw.strip():
            continue
        try:
            record = json.loads(raw)
        except (ValueError, RecursionError):
            if number == len(lines) and not ends_whole:
                host.cut = "its last line is cut off"
                break
            raise BadInput("%s: not a randread run (not JSON)" % where)
        if not isinstance(record, dict) or not isinstance(record.get("event"), str):
            raise BadInput("%s: not a randread run (no event)" % where)
        kind = record["event"]
        if kind == "failure":
            host.failure = str(record.get("message"))
            if isinstance(record.get("device"), str):
                host.failure += " on " + record["device"]
            if isinstance(record.get("explanation"), str):
                host.failure += " (%s)" % record["explanation"]
            continue
        if kind == "start":
            if host.start is not None:
                raise BadInput("%s: not one randread run (a second start)" % where)
            if not isinstance(record.get("version"), str):
                raise BadInput("%s: not a randread run (a start without its version)" % where)
            merge_latencies.read_layout(record, where)
            if not (merge_latencies.is_whole(record.get("block_bytes"))
                    and merge_latencies.is_whole(record.get("queue_depth"))) \
                    and not isinstance(record.get("profiles"), list):
                raise BadInput("%s: not a randread run (a start of no point)" % where)
            host.start = record
            _, host.points = point_of(record)
            run_point = host.points[0] if not isinstance(record.get("profiles"), list) else None
            if isinstance(record.get("host"), str) and record["host"]:
                host.name = record["host"]
            continue
        if kind not in ("interval", "summary"):
            continue
        if host.start is None:
            raise BadInput("%s: not a randread run (an %s before the start)" % (where, kind))
        point = record.get("profile", run_point)
        if point not in host.points:
            raise BadInput("%s: not a randread run (an %s of no point)" % (where, kind))
        if kind == "interval":
            for key in ("bytes", "blocks"):
                if not merge_latencies.is_whole(record.get(key)):
                    raise BadInput("%s: not a randread run (an interval without %s)"
                                   % (where, key))
            if not is_number(record.get("seconds")) or record["seconds"] <= 0:
                raise BadInput("%s: not a randread run (an interval without seconds)" % where)
            record["_end"] = parse_time(record.get("ended_at"), where)
            record["_where"] = where
            host.intervals.setdefault(point, []).append(record)
        else:
            record["_where"] = where
            host.summaries[point] = record
    if host.start is None and host.failure is None:
        if host.cut is not None:
            host.cut += ", before its start line"
            return host
        raise BadInput("%s: not a randread run (no start line)" % name)
    if host.failure is None and host.cut is None:
        # A run ends with its last point's summary, or a key or a signal
        # ends a profiles run early: then the point under way has one.
        ran = [point for point in host.points if point in host.summaries]
        if not ran:
            counted = sum(len(v) for v in host.intervals.values())
            host.cut = "cut short after %d intervals, before its summary" % counted
        else:
            for point in host.points[:host.points.index(ran[-1]) + 1]:
                if point not in host.summaries:
                    host.cut = "cut short: no summary of %s" % point
                    break
    return host


def name_hosts(hosts):
    """The start's host names; where two are the same (runs on one machine),
    with the device; where still the same, the file."""
    def clash(names):
        return {n for n in names if names.count(n) > 1}
    names = [host.name for host in hosts]
    same = clash(names)
    for i in range(len(hosts)):
        if names[i] in same and hosts[i].start is not None:
            names[i] = "%s:%s" % (hosts[i].name, hosts[i].start.get("device"))
    same = clash(names)
    for i in range(len(hosts)):
        if names[i] in same:
            names[i] = "%s (%s)" % (names[i], hosts[i].file)
    for host, name in zip(hosts, names):
        host.name = name


def check_alike(hosts):
    runs = [host for host in hosts if host.start is not None]
    if not runs:
        return
    first = runs[0]
    for host in runs[1:]:
        if host.start["version"] != first.start["version"]:
            raise BadInput("%s: randread %s, while %s ran %s: runs of different versions"
                           % (host.file, host.start["version"], first.file,
                              first.start["version"]))
    layout = merge_latencies.read_layout(first.start, first.file)
    for host in runs[1:]:
        if point_of(host.start)[0] != point_of(first.start)[0]:
            raise BadInput("%s: its points differ from those of %s" % (host.file, first.file))
        if merge_latencies.read_layout(host.start, host.file) != layout:
            raise BadInput("%s: another latency bucket layout than %s's" % (host.file, first.file))


def add_histogram(point_sum, record, layout):
    point_sum.add(record.get("latency_histogram"), layout, record["_where"])


def fleet_point(point, hosts, layout):
    """The seconds and the summary of one point over the hosts measured."""
    firsts = [host.intervals[point][0] for host in hosts if host.intervals.get(point)]
    asked = {host.start.get("start_at") for host in hosts}
    if point == hosts[0].points[0] and len(asked) == 1 and None not in asked:
        origin = parse_time(asked.pop(), hosts[0].file)
    elif firsts:
        origin = min(first["_end"] - int(round(first["seconds"] * 1000)) for first in firsts)
    else:
        origin = None
    seconds = {}
    for host in hosts:
        for interval in host.intervals.get(point, []):
            second = int(round((interval["_end"] - origin) / 1000.0))
            seconds.setdefault(second, {}).setdefault(host.name, []).append(interval)
    rows = []
    for second in sorted(seconds):
        by_host = seconds[second]
        histogram = PointSum()
        rate = 0.0
        iops = 0.0
        ends = []
        doubled = []
        for name, intervals in by_host.items():
            length = sum(interval["seconds"] for interval in intervals)
            rate += sum(interval["bytes"] for interval in intervals) / 1048576.0 / length
            iops += sum(interval["blocks"] for interval in intervals) / length
            ends.extend(interval["_end"] for interval in intervals)
            if len(intervals) > 1:
                doubled.append(name)
            for interval in intervals:
                add_histogram(histogram, interval, layout)
        row = {"point": point, "second": second, "time": format_time(origin + second * 1000),
               "hosts": len(by_host), "mib_per_s": round(rate, 6), "iops": round(iops, 3)}
        row.update(histogram.describe(layout))
        row["end_spread_ms"] = max(ends) - min(ends)
        row["hosts_with_two_intervals"] = doubled
        rows.append(row)
    summary = {"point": point, "hosts": [host.name for host in hosts]}
    total = PointSum()
    rates = []
    iops = 0.0
    for host in hosts:
        record = host.summaries.get(point)
        if record is None:
            continue
        rates.append((record.get("mib_per_s") or 0.0, host.name))
        iops += record.get("iops") or 0.0
        add_histogram(total, record, layout)
    summary["seconds"] = len(rows)
    summary["mib_per_s"] = round(sum(rate for rate, _ in rates), 6)
    summary["iops"] = round(iops, 3)
    summary.update(total.describe(layout))
    if rates:
        slowest = min(rates)
        mean = summary["mib_per_s"] / len(rates)
        spread = max(rates)[0] - slowest[0]
        summary["slowest_host"] = slowest[1]
        summary["slowest_mib_per_s"] = slowest[0]
        summary["spread_mib_per_s"] = round(spread, 6)
        summary["spread_pct"] = round(100.0 * spread / mean, 3) if mean > 0 else None
    return rows, summary


def fleet(hosts):
    name_hosts(hosts)
    check_alike(hosts)
    measured = [host for host in hosts if host.failure is None and host.cut is None]
    left_out = [{"host": host.name, "file": host.file,
                 "problem": ("failed: %s" % host.failure) if host.failure is not None
                 else host.cut} for host in hosts if host not in measured]
    results = []
    if measured:
        layout = merge_latencies.read_layout(measured[0].start, measured[0].file)
        for point in measured[0].points:
            ran = [host for host in measured if point in host.summaries]
            if ran:
                results.append(fleet_point(point, ran, layout))
    return results, left_out


def milliseconds_text(value):
    return "-" if value is None else "%.3f" % value


def print_text(results, left_out):
    for rows, summary in results:
        print("point %s, hosts (%d): %s" % (summary["point"], len(summary["hosts"]),
                                             ", ".join(summary["hosts"])))
        print("%6s  %-24s  %5s  %14s  %12s  %8s  %8s  %8s  %7s"
              % ("second", "ends near", "hosts", "MiB/s", "IOPS", "p50 ms", "p99 ms", "max ms",
                 "spread"))
        for row in rows:
            latency = row["latency_ms"]
            print("%6d  %-24s  %5d  %14.6f  %12.3f  %8s  %8s  %8s  %5d ms%s"
                  % (row["second"], row["time"], row["hosts"], row["mib_per_s"], row["iops"],
                     milliseconds_text(latency["p50"]), milliseconds_text(latency["p99"]),
                     milliseconds_text(latency["max"]), row["end_spread_ms"],
                     "  (two intervals: %s)" % ", ".join(row["hosts_with_two_intervals"])
                     if row["hosts_with_two_intervals"] else ""))
        print("")
        print("fleet: %.6f MiB/s, %.3f IOPS (the sum of the hosts' averages)"
              % (summary["mib_per_s"], summary["iops"]))
        latency = summary["latency_ms"]
        print("latency ms min %s p50 %s p90 %s p99 %s p99.9 %s p99.99 %s max %s, %d reads"
              % tuple([milliseconds_text(latency[key]) for key in
                       ("min", "p50", "p90", "p99", "p99.9", "p99.99", "max")]
                      + [summary["reads"]]))
        if "slowest_host" in summary:
            print("slowest host %s at %.6f MiB/s; spread between hosts %.6f MiB/s (%s%% of the"
                  " mean)" % (summary["slowest_host"], summary["slowest_mib_per_s"],
                              summary["spread_mib_per_s"],
                              "-" if summary["spread_pct"] is None
                              else "%.3f" % summary["spread_pct"]))
        print("")
    for host in left_out:
        print("left out: %s (%s): %s" % (host["host"], host["file"], host["problem"]))


def print_json(results, left_out):
    for rows, summary in results:
        for row in rows:
            print(json.dumps(dict([("event", "fleet_second")] + list(row.items()))))
        print(json.dumps(dict([("event", "fleet_summary")] + list(summary.items()))))
    for host in left_out:
        print(json.dumps(dict([("event", "fleet_host")] + list(host.items()))))


def main(arguments):
    as_json = False
    if arguments and arguments[0] == "--json":
        as_json = True
        arguments = arguments[1:]
    if not arguments or any(argument.startswith("-") for argument in arguments):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        hosts = []
        for name in arguments:
            try:
                with open(name, "rb") as stream:
                    data = stream.read()
            except OSError as error:
                raise BadInput("%s: %s" % (name, error.strerror or error))
            hosts.append(read_host(name, data))
        results, left_out = fleet(hosts)
    except BadInput as problem:
        print("fleet-figures: %s" % problem, file=sys.stderr)
        return 2
    (print_json if as_json else print_text)(results, left_out)
    return 1 if left_out else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
