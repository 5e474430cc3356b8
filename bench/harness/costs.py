"""What randread's loop costs per block: system calls (strace -c) and
user-space instructions (callgrind)."""

import os
import re
import tempfile

from .common import BLOCK, LOOP_FUNCTION, read_file, run
from .devices import bytes_read_from
from .tools import run_in_terminal


def count_system_calls(cleanup, binary, device, seconds):
    with tempfile.TemporaryDirectory() as work:
        summary = os.path.join(work, "summary")
        before = bytes_read_from(device)
        run_in_terminal(cleanup, ["strace", "-c", "-o", summary, binary,
                                  os.path.basename(device) + ":"], seconds)
        blocks = (bytes_read_from(device) - before) // BLOCK
        calls = {}
        for line in read_file(summary).splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and not fields[-1] == "total":
                calls[fields[-1]] = int(fields[3])
    return {"blocks": blocks, "calls": calls}


def count_instructions(cleanup, binary, device, seconds):
    """User-space instructions inside the loop's function (LOOP_FUNCTION)
    and what it calls, by callgrind, per block read."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "callgrind.out")
        before = bytes_read_from(device)
        run_in_terminal(cleanup, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                  f"--toggle-collect={LOOP_FUNCTION}*", binary,
                                  os.path.basename(device) + ":"], seconds)
        blocks = (bytes_read_from(device) - before) // BLOCK
        annotated = run(["callgrind_annotate", "--threshold=100", out])
    total, functions = 0, []
    row = re.compile(r"^\s*([\d,]+)\s+(?:\(\s*[\d.]+%\)\s+)?(\S.*)$")
    in_table = False
    for line in annotated.splitlines():
        if line.startswith("Ir") and "file:function" in line:
            in_table = True
            continue
        if line.strip().startswith("-") or not line.strip():
            continue
        match = row.match(line)
        if not match:
            continue
        count = int(match.group(1).replace(",", ""))
        if "PROGRAM TOTALS" in match.group(2):
            total = count
        elif in_table:
            name = re.sub(r"\s+\[.*\]$", "", match.group(2))
            name = re.sub(r"^\S*?:", "", name, count=1)
            functions.append((name, count))
    if not total:
        # A renamed loop function would count nothing.
        raise RuntimeError(f"callgrind counted no instructions inside {LOOP_FUNCTION}")
    return {"blocks": blocks, "total": total,
            "per_block": total / blocks if blocks else float("nan"),
            "functions": [(name, count / blocks) for name, count in functions[:12]] if blocks else []}
