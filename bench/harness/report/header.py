"""The top of the page: the command that made it, the machine, the method;
and the hand-written reading that a run keeps."""

import os

from ..common import read_file


def kept_reading(doc):
    """The hand-written reading of an earlier page, which a run keeps."""
    if os.path.exists(doc):
        existing = read_file(doc)
        begin, end = existing.find("<!-- reading:begin -->"), existing.find("<!-- reading:end -->")
        if begin >= 0 and end > begin:
            return existing[begin:end + len("<!-- reading:end -->")]
    return "<!-- reading:begin -->\n(No reading written yet.)\n<!-- reading:end -->"


def header_section(args):
    command = os.environ.get("RANDREAD_BENCH_COMMAND",
                             "sudo bash bench/run.sh" + (" --quick" if args.quick else ""))
    return ["# Benchmarks: randread against fio", "",
            f"Made by `{command}` ({args.pairs} rounds of {args.seconds} s per scenario against "
            f"fio, {args.pairs} rounds of {args.mode_seconds} s for the output modes, "
            f"{args.depth_rounds} rounds of {args.depth_seconds} s at each depth point, up to "
            f"{getattr(args, 'max_rounds', args.depth_rounds)} where they scatter widely; the "
            "harness in bench/); everything between this line and the reading below is "
            "rewritten by each run."]


def machine_section(machine, scenarios, load_end):
    runs = [r for s in scenarios for r in s.get("runs", [])]
    # By name, with the number of runs each was seen before: the pids say little.
    seen = {}
    for r in runs:
        for name in {entry.split("(")[0] for entry in r["busy"].split()}:
            seen[name] = seen.get(name, 0) + 1
    disturbed = [f"{name} (before {count} of {len(runs)} runs)"
                 for name, count in sorted(seen.items(), key=lambda kv: (-kv[1], kv[0]))]
    machine = dict(machine, **{
        "load average at end": f"{load_end:.2f}",
        "highest load average before a run": f"{max((r['load'] for r in runs), default=0):.2f}",
        "other busy processes seen before a run": ", ".join(disturbed) or "none",
        "processor time used by other processes during a run": "at most "
        f"{max((r['others'] for r in runs), default=0):.2f} s, in all "
        f"{sum(r['others'] for r in runs):.1f} s over {len(runs)} runs"})
    return ["## Machine", ""] + [f"- {key}: {value}" for key, value in machine.items()]


def method_section(args, huge, scenarios):
    held = [r["huge_pages"] for s in scenarios for r in s.get("runs", [])
            if r.get("huge_pages")]
    if held:
        huge_text = (f"On the RAM-backed devices each round has a third run, fio-shmhuge: the same "
                     "job with `--iomem=shmhuge`, its buffer in shared memory on huge pages. For "
                     f"it the harness reserved {huge['asked']} huge pages (/proc/sys/vm/nr_hugepages "
                     f"from {huge['before']} to {huge['after']}, put back after the run); fio held "
                     f"{min(held)}–{max(held)} of them during each of its runs with huge-page "
                     "buffers (the drop in HugePages_Free, polled every 0.1 s)"
                     + (f"; then: {huge['error']}" if huge.get("error") else "") + ".")
    elif huge.get("error"):
        huge_text = (f"fio with huge-page buffers (`--iomem=shmhuge`) is not in this run: "
                     f"{huge['error']}.")
    else:
        huge_text = ""
    return ["", f"Each scenario against fio: {args.pairs} rounds of randread and fio on the same "
            f"loop device, {args.seconds} s each, "
            + (f"every run of a round pinned to the same processor (`taskset -c N`), N taking "
               f"each of {', '.join(map(str, args.cpus))} in turn from round to round, and "
               f"each order of the tools starting one tool later every {len(args.cpus)} "
               "rounds, so that each order runs on each processor"
               if getattr(args, "cpus", None) else
               "each round starting one tool later than the one before (with two tools the "
               "order alternates)") + ". Ratios are taken within a round; "
            "their median is given with a 95% interval of order statistics (explained under "
            "Block size and queue depth), and a goal is met, not met or cannot be told from "
            "that interval. randread runs through a pseudo-terminal and is stopped by a "
            "key; its rate is its own final line (the average over its completed intervals); "
            "fio's is its `bw_bytes`. fio's job: `--rw=randread --bs=1M --iodepth=1 "
            "--ioengine=psync --direct=1 --norandommap --blockalign=<physical sector size> "
            f"--readonly --time_based --runtime={args.seconds}`, its buffer from malloc (fio's "
            "default). " + huge_text + " The goal is set against fio's best configuration in "
            "each scenario, the one with the higher median. CPU time is the tool's own (user "
            "and system, from wait4) per GiB that the device delivered (its statistics in "
            "/sys); the loop driver's worker thread, which copies the data, is charged to "
            "neither. Peak RSS is randread's VmHWM, sampled every 0.2 s until the key."]
