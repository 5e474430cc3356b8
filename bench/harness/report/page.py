"""The whole page, section by section."""

from ..common import write_file
from .accuracy import accuracy_section
from .charts import charts_section
from .costs import costs_section, offsets_section
from .depth import depth_section
from .devices import memory_section, scenarios_section
from .header import header_section, kept_reading, machine_section, method_section
from .modes import modes_section
from .profile import profile_section
from .readers import readers_section
from .results import results_section
from .targets import targets_section
from .zero_check import zero_check_section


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
