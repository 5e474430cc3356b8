"""Targets: every verdict against the goals in common.py."""

from .accuracy import accuracy_verdicts
from .base import verdict
from .costs import instruction_verdicts
from .depth import depth_verdicts
from .devices import memory_verdicts
from .modes import modes_verdicts
from .readers import readers_verdicts
from .results import throughput_verdicts
from .zero_check import zero_check_verdicts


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
