"""Measures randread against fio on loop devices and writes the results.

Run through bench/run.sh (python3 -m harness, with bench/ on the path). The
modules, in the order a run uses them:

  common     units, targets and small helpers
  cleanup    the undo steps run on every way out, also after a signal
  machine    what the machine is and how busy it is
  devices    loop devices, their images, the blkio throttle, huge pages for fio
  tools      running randread (in a terminal, or ended by --time) and fio, and
             reading their output (text, -v, JSON Lines)
  offsets    the offsets randread should read, against a trace of those it reads
  costs      system calls and instructions per block
  scenarios  the devices measured, each scenario's pairs, and their summary
  report     CSV files, charts and the markdown page, a module per section
"""
