"""Results: each scenario against fio, and its throughput verdicts."""

from ..common import GOALS
from ..intervals import at_least
from .base import against_fio, fmt, interval_of, interval_text, spread


def results_section(scenarios):
    compared = against_fio(scenarios)
    if not compared:
        return []
    lines = ["", "## Results", "",
             "| scenario | randread MiB/s | fio MiB/s | randread/fio median (95% interval) "
             "| fio-shmhuge MiB/s | randread/fio-shmhuge median (95% interval) | fio's best "
             "| CPU s/GiB randread user+sys | CPU s/GiB fio user+sys | randread peak RSS |",
             "|---|---:|---:|---|---:|---|---|---|---|---:|"]
    for scenario in compared:
        s = scenario["summary"]
        ru, rs = s["cpu"]["randread"]
        fu, fs = s["cpu"]["fio"]
        h = s.get("shmhuge")
        lines.append(f"| {scenario['name']} | {fmt(s['randread'], 1)} | {fmt(s['fio'], 1)} | "
                     f"{spread(s)} | "
                     + (f"{fmt(h['mibps'], 1)} | {spread(h)} | " if h else "– | – | ")
                     + f"{s.get('best', {}).get('tool', 'fio')} | "
                     f"{ru:.4f} + {rs:.4f} | {fu:.4f} + {fs:.4f} | "
                     f"{s['peak_kib'] / 1024:.2f} MiB |")
    huge_cpu = [(s["name"], s["summary"]["shmhuge"]["cpu"]) for s in compared
                if "shmhuge" in s["summary"]]
    if huge_cpu:
        lines += ["", "CPU s/GiB of fio-shmhuge, user + system: "
                  + "; ".join(f"{name} {u:.4f} + {y:.4f}" for name, (u, y) in huge_cpu) + "."]
    return lines


def throughput_verdicts(scenarios, huge):
    """randread against fio's best configuration, in each unthrottled
    scenario against fio."""
    goal = GOALS["throughput_ratio"]
    found = []
    for scenario in against_fio(scenarios):
        if scenario.get("true_rate"):
            continue
        best = scenario["summary"]["best"]
        low, high = interval_of(best)
        confidence = best.get("confidence", 1.0)
        found.append((at_least(low, high, goal, confidence),
                      f"{scenario['name']} throughput ≥ {goal:.2f}× fio's best configuration "
                      f"({best['tool']}): median {best['ratio']:.3f}, interval "
                      f"{interval_text(low, high, 3, confidence)}"))
        if "fio-shmhuge" not in scenario["tools"] and huge.get("error") and scenario["ram"]:
            found.append((None, f"{scenario['name']} against fio-shmhuge ({huge['error']})"))
    return found
