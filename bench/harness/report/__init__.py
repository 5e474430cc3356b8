"""What a run leaves: the CSV files, the charts (gnuplot) and the markdown
page, one function per section of it: the machine, the method, the results
against fio, the output modes, the zero check's cost, the depth points, many
readers, the accuracy on the throttled devices, the loop's own cost and the
goals. Every verdict on the page is read from GOALS in common.py.

One module per section of the page:

  base        helpers every section uses
  header      the command, the machine, the method, the kept reading
  results     each scenario against fio
  modes       the output modes
  zero_check  the zero check's cost in time
  depth       block size and queue depth
  readers     many readers
  devices     the scenarios' devices and randread's memory
  accuracy    the throttled devices
  costs       system calls, instructions, offsets
  profile     where randread's time per read goes (bench/profile.sh)
  targets     every verdict
  charts      the charts and the data files' links
  data        the CSV files
  page        the whole page
"""

from .base import (VARIANT_LABELS, kind_of, measured, against_fio, options_scenarios,
    depth_points, readers_points, verdict, size_text, known, fmt, spread,  # noqa: F401
    throttled_scenarios)
from .data import write_csv  # noqa: F401
from .charts import gnuplot, draw_charts, charts_section  # noqa: F401
from .header import kept_reading, header_section, machine_section, method_section  # noqa: F401
from .results import results_section, throughput_verdicts  # noqa: F401
from .modes import modes_section, modes_verdicts  # noqa: F401
from .zero_check import zero_check_costs, zero_check_section, zero_check_verdicts  # noqa: F401
from .depth import depth_section, depth_verdicts  # noqa: F401
from .readers import readers_section, readers_verdicts  # noqa: F401
from .devices import scenarios_section, memory_section, memory_verdicts  # noqa: F401
from .accuracy import accuracy_section, accuracy_verdicts  # noqa: F401
from .costs import costs_section, offsets_section, instruction_verdicts  # noqa: F401
from .profile import profile_section  # noqa: F401
from .targets import verdicts, targets_section  # noqa: F401
from .page import write_markdown  # noqa: F401
