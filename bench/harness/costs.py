"""What randread's loop costs per block: system calls (strace -c) and
user-space instructions (callgrind)."""

import os
import re
import tempfile

from .common import BLOCK, read_file, run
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


# The lengths of the two runs whose counts are subtracted, in seconds.
INSTRUCTION_RUNS = (3, 6)


def count_instructions(cleanup, binary, device, block=BLOCK, argv=None, lengths=INSTRUCTION_RUNS,
                       top=12):
    """User-space instructions per block read, by callgrind, of the whole
    program: a short and a long run, their counts' difference over the
    difference of the blocks the device delivered, so that what starting
    and ending cost cancels out and no function of the program need be
    named. argv(seconds) is the program's command line for a run of that
    length (by default a plain run on the device, ended by a key); the
    largest shares per block are each function's own count, subtracted in
    the same way."""
    argv = argv or (lambda seconds: [binary, os.path.basename(device) + ":"])
    counted = [callgrind(cleanup, argv(seconds), device, seconds) for seconds in lengths]
    (short_blocks, short_total, short), (long_blocks, long_total, long) = counted
    blocks = (long_blocks - short_blocks) // block
    if blocks <= 0:
        raise RuntimeError(f"the {lengths[1]} s run under callgrind read no more than the "
                           f"{lengths[0]} s one")
    functions = sorted(((name, count - short.get(name, 0)) for name, count in long.items()),
                       key=lambda kv: -kv[1])
    total = long_total - short_total
    return {"blocks": blocks, "total": total, "per_block": total / blocks,
            "functions": [(name, count / blocks) for name, count in functions[:top]],
            "lengths": lengths}


ROW = re.compile(r"^\s*([\d,]+)\s+(?:\(\s*[\d.]+%\)\s+)?(\S.*)$")


def parse_annotated(text):
    """callgrind_annotate's program total and each function's own count
    (its table of functions ends at the first empty line)."""
    total, functions, in_table = 0, {}, False
    for line in text.splitlines():
        if line.startswith("Ir") and "file:function" in line:
            in_table = True
            continue
        if in_table and functions and not line.strip():
            break
        match = ROW.match(line)
        if not match or line.strip().startswith("-"):
            continue
        count = int(match.group(1).replace(",", ""))
        if "PROGRAM TOTALS" in match.group(2):
            total = count
        elif in_table:
            name = re.sub(r"^\S*?:", "", re.sub(r"\s+\[.*\]$", "", match.group(2)), count=1)
            functions[name] = functions.get(name, 0) + count
    return total, functions


def callgrind(cleanup, argv, device, seconds):
    """One run under callgrind, through a pseudo-terminal, keyed after
    `seconds` (a run ended by --time ends itself before): the bytes the
    device delivered meanwhile, the program's total and its functions'."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "callgrind.out")
        before = bytes_read_from(device)
        run_in_terminal(cleanup, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                  *argv], seconds)
        read = bytes_read_from(device) - before
        annotated = run(["callgrind_annotate", "--threshold=100", "--auto=no", out])
        total, functions = parse_annotated(annotated)
    if not total:
        raise RuntimeError(f"callgrind counted no instructions: {' '.join(argv)}")
    return read, total, functions
