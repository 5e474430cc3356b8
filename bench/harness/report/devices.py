"""The scenarios' devices, and randread's resident memory."""

from ..common import GIB, GOALS
from .base import against_fio, options_scenarios


def scenarios_section(scenarios):
    lines = ["", "Scenarios:", ""]
    for scenario in scenarios:
        if "skipped" in scenario:
            continue
        f = scenario["facts"]
        lines.append(f"- {scenario['name']}: {scenario['description']}; {f['size'] / GIB:,.1f} GiB, "
                     f"logical/physical sector {f['logical']}/{f['physical']}, loop direct I/O "
                     f"{'on' if f['dio'] else 'off'}.")
    return lines


def memory_section(scenarios):
    memories = [(s["name"], r["memory"]) for s in scenarios for r in s.get("runs", [])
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
    single = against_fio(scenarios) + options_scenarios(scenarios)
    if not single:
        return []
    goal = GOALS["peak_rss_kib"]
    peak = max(s["summary"]["peak_kib"] for s in single)
    return [(peak <= goal, f"peak RSS ≤ {goal / 1024:.0f} MiB at 1 MiB depth 1 on every device: "
             f"at most {peak / 1024:.2f} MiB")]
