"""The loop's own cost: system calls, instructions per block, and the
offsets read."""

from ..common import GOALS, INSTRUCTIONS_DATA, LOOP_FUNCTION


def costs_section(scenarios, machine, args):
    calls_in = next((s for s in scenarios if "syscalls" in s), None)
    counted = [s for s in scenarios if "instructions" in s]
    if not calls_in and not counted:
        return []
    lines = ["", "## The loop's own cost", ""]
    if calls_in:
        calls = calls_in["syscalls"]
        per_block = {name: count / calls["blocks"] for name, count in calls["calls"].items()}
        lines += [f"System calls in a 3 s run on {calls_in['name']} under `strace -c` "
                  f"({calls['blocks']} blocks): "
                  + ", ".join(f"{name} {count}" for name, count in sorted(calls["calls"].items(),
                                                                           key=lambda kv: -kv[1]))
                  + f". Per block: pread64 {per_block.get('pread64', 0):.3f}, poll "
                  f"{per_block.get('poll', 0):.4f}, clock_gettime "
                  f"{per_block.get('clock_gettime', 0):.4f}.", ""]
    if counted:
        labels = [label for label in ("current", "baseline") if label in counted[0]["instructions"]]
        names = {"current": f"measured binary ({machine.get('randread', 'randread')})",
                 "baseline": f"baseline: {args.baseline_label or args.baseline}"}
        lines += [f"User-space instructions per block inside {LOOP_FUNCTION} and everything it "
                  f"calls (callgrind, `--toggle-collect={LOOP_FUNCTION}*`, a 4 s run through a "
                  "pseudo-terminal, divided by the blocks the device delivered meanwhile). Under "
                  "valgrind the clock is read through a system call, not the vDSO, so the vDSO's "
                  "own instructions are not in this count. The statistics look at each block's "
                  "data, so the count depends on it: random data on ram-512, zeros (every block "
                  "zero-filled) on sparse-15t. What the zero check costs in time is measured "
                  "apart (above).", "",
                  "| binary | " + " | ".join(f"{s['name']} ({INSTRUCTIONS_DATA.get(s['name'], '?')})"
                                            for s in counted) + " |",
                  "|---|" + "---:|" * len(counted)]
        for label in labels:
            lines.append(f"| {names[label]} | " + " | ".join(
                f"**{s['instructions'][label]['per_block']:.0f}** "
                f"({s['instructions'][label]['blocks']} blocks)" for s in counted) + " |")
        for scenario in counted:
            ins = scenario["instructions"]["current"]
            lines += ["", f"The largest shares per block, measured binary on {scenario['name']} "
                      f"({INSTRUCTIONS_DATA.get(scenario['name'], '?')}):", "",
                      "| function | instructions per block |", "|---|---:|"]
            lines += [f"| `{name}` | {per:.1f} |" for name, per in ins["functions"]]
    return lines


def offsets_section(scenarios):
    lines = []
    for scenario in [s for s in scenarios if "offsets" in s]:
        o = scenario["offsets"]
        lines += ["", f"Offsets on {scenario['name']} (strace of the reads, {o['blocks']} blocks): "
                  f"the same as the generator's: {'yes' if o['matches'] else 'NO'}; all aligned to "
                  f"the sector: {'yes' if o['aligned'] else 'NO'}; lowest at {o['lowest']:.4f} and "
                  f"highest at {o['highest']:.4f} of the device; {o['tenths']} of its 10 tenths "
                  "reached."]
    return lines


def instruction_verdicts(scenarios):
    goal = GOALS["instructions_per_block"]
    found = []
    for scenario in [s for s in scenarios if "instructions" in s]:
        per = scenario["instructions"]["current"]["per_block"]
        found.append((per <= goal, f"≤ {goal:,} user-space instructions per block on "
                      f"{scenario['name']} ({INSTRUCTIONS_DATA.get(scenario['name'], '?')}): "
                      f"{per:.0f}"))
    return found
