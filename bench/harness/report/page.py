"""The page: the command that made it, the machine, the method, each
kind's sections, the scenarios' devices and randread's memory, the loop's own
cost and the offsets read, the profile, every verdict against the goals in
common.py, the charts' and data files' links, and the hand-written reading
that a run keeps."""

import os

from ..common import GIB, GOALS, INSTRUCTIONS_DATA, read_file, write_file
from ..costs import INSTRUCTION_RUNS
from ..scenarios import AgainstFio, OutputModes, of_kind
from .depth import depth_section, depth_verdicts, readers_section, readers_verdicts
from .files import charts_section
from .fio import accuracy_section, accuracy_verdicts, results_section, throughput_verdicts
from .modes import modes_section, modes_verdicts, zero_check_section, zero_check_verdicts
from .text import verdict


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
    runs = [r for s in scenarios for r in s.runs]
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
    held = [r["huge_pages"] for s in scenarios for r in s.runs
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


def scenarios_section(scenarios):
    lines = ["", "Scenarios:", ""]
    for scenario in scenarios:
        f = scenario.facts
        lines.append(f"- {scenario.name}: {scenario.description}; {f['size'] / GIB:,.1f} GiB, "
                     f"logical/physical sector {f['logical']}/{f['physical']}, loop direct I/O "
                     f"{'on' if f['dio'] else 'off'}.")
    return lines


def memory_section(scenarios):
    memories = [(s.name, r["memory"]) for s in scenarios for r in s.runs
                if r["tool"] == "randread" and r.get("memory")]
    if not memories:
        return []
    name, memory = memories[-1]
    return ["", f"randread's resident memory just before the key, last run on {name}: "
            f"{memory.get('RssAnon', 0)} KiB private (the 1 MiB block buffer, heap and "
            f"stack; {memory.get('AnonHugePages', 0)} KiB of it on huge pages) and "
            f"{memory.get('RssFile', 0)} KiB mapped from files (the program and the C and "
            "C++ runtime libraries, shared with every other process that uses them)."]


def memory_verdicts(scenarios):
    """Peak RSS at 1 MiB depth 1: every scenario but the depth points."""
    single = of_kind(scenarios, AgainstFio) + of_kind(scenarios, OutputModes)
    if not single:
        return []
    goal = GOALS["peak_rss_kib"]
    peak = max(s.summary["peak_kib"] for s in single)
    return [(peak <= goal, f"peak RSS ≤ {goal / 1024:.0f} MiB at 1 MiB depth 1 on every device: "
             f"at most {peak / 1024:.2f} MiB")]


def costs_section(scenarios, machine, args):
    calls_in = next((s for s in scenarios if s.syscalls), None)
    counted = [s for s in scenarios if s.instructions]
    if not calls_in and not counted:
        return []
    lines = ["", "## The loop's own cost", ""]
    if calls_in:
        calls = calls_in.syscalls
        per_block = {name: count / calls["blocks"] for name, count in calls["calls"].items()}
        lines += [f"System calls in a 3 s run on {calls_in.name} under `strace -c` "
                  f"({calls['blocks']} blocks): "
                  + ", ".join(f"{name} {count}" for name, count in sorted(calls["calls"].items(),
                                                                           key=lambda kv: -kv[1]))
                  + f". Per block: pread64 {per_block.get('pread64', 0):.3f}, poll "
                  f"{per_block.get('poll', 0):.4f}, clock_gettime "
                  f"{per_block.get('clock_gettime', 0):.4f}.", ""]
    if counted:
        labels = [label for label in ("current", "baseline") if label in counted[0].instructions]
        names = {"current": f"measured binary ({machine.get('randread', 'randread')})",
                 "baseline": f"baseline: {args.baseline_label or args.baseline}"}
        short, long = counted[0].instructions["current"].get("lengths", INSTRUCTION_RUNS)
        lines += [f"User-space instructions per block of the whole program (callgrind): a {short} "
                  f"s and a {long} s run through a pseudo-terminal, the difference of their counts "
                  "over the difference of the blocks the device delivered meanwhile, so that what "
                  "starting and ending cost cancels out (and no function of the program is "
                  "named: the figure stays what it is when one is renamed). Under "
                  "valgrind the clock is read through a system call, not the vDSO, so the vDSO's "
                  "own instructions are not in this count. The statistics look at each block's "
                  "data, so the count depends on it: random data on ram-512, zeros (every block "
                  "zero-filled) on sparse-15t. What the zero check costs in time is measured "
                  "apart (above).", "",
                  "| binary | " + " | ".join(f"{s.name} ({INSTRUCTIONS_DATA.get(s.name, '?')})"
                                            for s in counted) + " |",
                  "|---|" + "---:|" * len(counted)]
        for label in labels:
            lines.append(f"| {names[label]} | " + " | ".join(
                f"**{s.instructions[label]['per_block']:.0f}** "
                f"({s.instructions[label]['blocks']} blocks)" for s in counted) + " |")
        for scenario in counted:
            ins = scenario.instructions["current"]
            lines += ["", f"The largest shares per block (each function's own count, "
                      f"subtracted as the total), measured binary on {scenario.name} "
                      f"({INSTRUCTIONS_DATA.get(scenario.name, '?')}):", "",
                      "| function | instructions per block |", "|---|---:|"]
            lines += [f"| `{name}` | {per:.1f} |" for name, per in ins["functions"]]
    return lines


def offsets_section(scenarios):
    lines = []
    for scenario in [s for s in scenarios if s.offsets]:
        o = scenario.offsets
        lines += ["", f"Offsets on {scenario.name} (strace of the reads, {o['blocks']} blocks): "
                  f"the same as the generator's: {'yes' if o['matches'] else 'NO'}; all aligned to "
                  f"the sector: {'yes' if o['aligned'] else 'NO'}; lowest at {o['lowest']:.4f} and "
                  f"highest at {o['highest']:.4f} of the device; {o['tenths']} of its 10 tenths "
                  "reached."]
    return lines


def instruction_verdicts(scenarios):
    goal = GOALS["instructions_per_block"]
    found = []
    for scenario in [s for s in scenarios if s.instructions]:
        per = scenario.instructions["current"]["per_block"]
        found.append((per <= goal, f"≤ {goal:,} user-space instructions per block on "
                      f"{scenario.name} ({INSTRUCTIONS_DATA.get(scenario.name, '?')}): "
                      f"{per:.0f}"))
    return found


def profile_section(out):
    made = os.path.join(out, "profile.md")
    if os.path.exists(made):
        return [""] + read_file(made).rstrip("\n").split("\n")
    return ["", "## Where randread's time per read goes", "",
            "Not profiled for this page. `sudo bash bench/profile.sh` runs randread once at "
            "4 KiB Q32 (`-b`, `-q`, `-t`, `--cpu` choose another point, length and processor) "
            "on a RAM-backed loop device with direct I/O, pinned to one processor, under "
            "`perf record -e cpu-clock -g` with `perf stat` inside it (the cpu-clock needs no "
            "hardware counters, which this VM does not have; without perf, callgrind counts "
            "user-space instructions instead), and writes this section to "
            "docs/benchmarks/profile.md: randread's processor time per read and each symbol's "
            "share of it, in user space and in the kernel, in µs per read."]


def verdicts(scenarios, huge):
    return (throughput_verdicts(scenarios, huge) + modes_verdicts(scenarios)
            + zero_check_verdicts(scenarios) + depth_verdicts(scenarios)
            + readers_verdicts(scenarios)
            + accuracy_verdicts(scenarios) + memory_verdicts(scenarios)
            + instruction_verdicts(scenarios))


def targets_section(scenarios, huge):
    return ["", "## Targets", ""] + [
        "- " + ("not measured: " + text if met is None else verdict(met, text))
        for met, text in verdicts(scenarios, huge)]


def write_markdown(out, doc, machine, scenarios, args, charts, load_end):
    huge = getattr(args, "huge", {}) or {}
    reading = kept_reading(doc)
    lines = (header_section(args) + [""] + machine_section(machine, scenarios, load_end)
             + method_section(args, huge, scenarios) + results_section(scenarios)
             + modes_section(scenarios, args) + zero_check_section(scenarios)
             + depth_section(scenarios, args) + readers_section(scenarios, args)
             + scenarios_section(scenarios)
             + memory_section(scenarios) + accuracy_section(scenarios)
             + costs_section(scenarios, machine, args) + offsets_section(scenarios)
             + profile_section(out)
             + targets_section(scenarios, huge) + charts_section(out, doc, charts, scenarios)
             + ["", "## Reading", "", reading, ""])
    write_file(doc, "\n".join(lines))
