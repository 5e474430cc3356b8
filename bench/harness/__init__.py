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
  costs      system calls, and instructions per block from the difference of a
             short and a long run (no function of randread is named)
  intervals  medians, their 95% intervals, and verdicts read from them
  scenarios  a class per kind of scenario (against fio, output modes, depth
             point, readers point), the list of them, and the rounds that run
             one and read its results
  report     the markdown page, its CSV files and charts (report/__init__.py
             lists its modules)
  profile    bench/profile.sh: where randread's time per read goes
"""
