"""What a run leaves: the markdown page and, beside it, the CSV files and
the charts. Every verdict on the page is read from GOALS in common.py.

  text    how numbers, intervals and verdicts are written
  fio     the scenarios against fio and the throttled devices' accuracy
  modes   the output modes and the zero check's cost in time
  depth   the depth points and many readers
  page    the rest of the page, every verdict, and the page itself
  files   the CSV files and the charts
"""
