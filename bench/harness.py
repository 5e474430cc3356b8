#!/usr/bin/env python3
"""Measures randread against fio on loop devices and writes the results.

Run through bench/run.sh, which installs what is needed and builds randread.
Every scenario runs randread and fio on the same loop device in interleaved
pairs; randread is driven through a pseudo-terminal and stopped by a key, as
a person would stop it. Loop devices, images and cgroups made here are
removed on every way out.
"""

import argparse
import csv
import datetime
import json
import os
import platform
import pty
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MiB = 1 << 20
GiB = 1 << 30
BLOCK = MiB

# What the harness reports against (see docs/benchmarks.md).
TARGET_RAM_RATIO = 1.00
TARGET_AVERAGE_ERROR = 0.005
TARGET_INTERVAL_ERROR = 0.01
TARGET_PEAK_RSS_KIB = 4096
TARGET_INSTRUCTIONS_PER_BLOCK = 1000

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


# ---------------------------------------------------------------- cleanup

class Cleanup:
    """Undo steps, run in reverse order, also after a signal."""

    def __init__(self):
        self.steps = []
        self.child = None  # the pid of the tool being measured, if any

    def push(self, description, undo):
        self.steps.append((description, undo))
        return len(self.steps) - 1

    def pop(self, token):
        description, undo = self.steps[token]
        self.steps[token] = (description, None)
        if undo is not None:
            Attempt(description, undo)

    def run_all(self):
        if self.child is not None:
            # The whole group: fio's job process is a child of its own.
            try:
                os.killpg(self.child, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                os.waitpid(self.child, 0)
            except ChildProcessError:
                pass
            self.child = None
        while self.steps:
            description, undo = self.steps.pop()
            if undo is not None:
                Attempt(description, undo)


def Attempt(description, action):
    try:
        action()
    except Exception as error:  # report and go on: the rest must still be undone
        print(f"cleanup: {description} failed: {error}", file=sys.stderr)


CLEANUP = Cleanup()


def EndOnSignal(number, _frame):
    raise KeyboardInterrupt(f"signal {number}")


# ---------------------------------------------------------------- helpers

def Run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs).stdout


def Note(text):
    print(text, flush=True)


def ReadFile(path):
    with open(path) as f:
        return f.read()


def WriteFile(path, text):
    with open(path, "w") as f:
        f.write(text)


# ---------------------------------------------------------------- machine

def LoadAverage():
    return float(ReadFile("/proc/loadavg").split()[0])


BUSY_NAMES = {"randread", "fio", "ninja", "make", "cc1plus", "cc1", "ld", "wine", "wine64",
              "wineserver", "valgrind", "unit_tests", "ctest", "cmake"}


def BusyProcesses():
    """Other processes that would disturb a measurement, by name."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            name = ReadFile(f"/proc/{entry}/comm").strip()
        except OSError:
            continue
        if name in BUSY_NAMES or name.startswith("wine") or name.endswith(".exe"):
            found.append(f"{name}({entry})")
    return found


def CpuTicksOfOthers():
    """Processor ticks used so far by every user process that is neither
    this harness nor one of its descendants (the tool being measured), with
    the reaped children each has collected."""
    parents, ticks = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = ReadFile(f"/proc/{entry}/stat")
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        # Kernel threads (flag PF_KTHREAD) are left out: the loop driver's
        # workers do the tools' copying.
        if int(fields[6]) & 0x00200000:
            continue
        parents[int(entry)] = int(fields[1])
        ticks[int(entry)] = sum(int(v) for v in fields[11:15])
    me = os.getpid()
    for pid in list(ticks):
        ancestor = pid
        while ancestor > 1 and ancestor != me:
            ancestor = parents.get(ancestor, 1)
        if ancestor == me:
            del ticks[pid]
    return ticks


def OtherCpuSeconds(before, after):
    total = sum(t - before.get(pid, 0) for pid, t in after.items())
    return max(0, total) / os.sysconf("SC_CLK_TCK")


def WaitForQuiet(minutes):
    deadline = time.monotonic() + minutes * 60
    while True:
        load, busy = LoadAverage(), BusyProcesses()
        if load < 0.5 and not busy:
            return
        if time.monotonic() >= deadline:
            Note(f"machine still busy after {minutes} min (load {load}, {busy}); measuring anyway")
            return
        Note(f"waiting for a quiet machine: load {load}, busy: {' '.join(busy) or 'none'}")
        time.sleep(30)


def DescribeMachine(randread):
    cpu = "unknown"
    for line in ReadFile("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    memory_kib = 0
    for line in ReadFile("/proc/meminfo").splitlines():
        if line.startswith("MemTotal:"):
            memory_kib = int(line.split()[1])
    try:
        commit = Run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"]).strip()
        if Run(["git", "-C", REPO, "status", "--porcelain", "--", "src"]).strip():
            commit += " (with uncommitted changes in src/)"
    except (subprocess.CalledProcessError, FileNotFoundError):
        commit = "unknown"
    hypervisor = ""
    try:
        hypervisor = Run(["systemd-detect-virt"]).strip()
    except (subprocess.CalledProcessError, FileNotFoundError):
        pass

    def Setting(path):
        try:
            return ReadFile(path).strip()
        except OSError:
            return "n/a"

    return {
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "cpu": cpu,
        "cores": os.cpu_count(),
        "memory": f"{memory_kib / (1 << 20):.1f} GiB",
        "kernel": platform.release(),
        "virtualisation": hypervisor or "none detected",
        "clocksource": Setting("/sys/devices/system/clocksource/clocksource0/current_clocksource"),
        "transparent hugepages": Setting("/sys/kernel/mm/transparent_hugepage/enabled"),
        "fio": Run(["fio", "--version"]).strip(),
        "randread": f"{os.path.relpath(randread, REPO)} at commit {commit}",
        "load average at start": f"{LoadAverage():.2f}",
    }


# ---------------------------------------------------------------- devices

def AttachLoop(image, sector_size=None, direct_io=False):
    argv = ["losetup", "--find", "--show", "--read-only"]
    if sector_size:
        argv += ["--sector-size", str(sector_size)]
    if direct_io:
        argv += ["--direct-io=on"]
    device = Run(argv + [image]).strip()
    CLEANUP.push(f"detach {device}", lambda: Run(["losetup", "--detach", device]))
    return device


def MakeImage(path, size_bytes, fill):
    """A sparse image, or one full of random data written through to disk."""
    CLEANUP.push(f"remove {path}", lambda: os.path.exists(path) and os.unlink(path))
    if not fill:
        with open(path, "wb") as f:
            f.truncate(size_bytes)
        return
    Note(f"  filling {path} with {size_bytes // MiB} MiB of random data ...")
    subprocess.run(["dd", "if=/dev/urandom", f"of={path}", "bs=1M",
                    f"count={size_bytes // MiB}", "conv=fsync", "status=none"], check=True)


def DeviceFacts(device):
    name = os.path.basename(device)
    sysfs = f"/sys/block/{name}"
    facts = {
        "device": device,
        "majmin": ReadFile(f"{sysfs}/dev").strip(),
        "size": int(Run(["blockdev", "--getsize64", device])),
        "logical": int(Run(["blockdev", "--getss", device])),
        "physical": int(Run(["blockdev", "--getpbsz", device])),
    }
    try:
        facts["dio"] = ReadFile(f"{sysfs}/loop/dio").strip() == "1"
    except OSError:
        facts["dio"] = False
    return facts


def BytesReadFrom(device):
    # The third field of the block layer's statistics: 512-byte sectors read.
    fields = ReadFile(f"/sys/block/{os.path.basename(device)}/stat").split()
    return int(fields[2]) * 512


# ---------------------------------------------------------------- throttle

BLKIO = "/sys/fs/cgroup/blkio"


def ThrottleAvailable():
    return os.path.exists(os.path.join(BLKIO, "blkio.throttle.read_bps_device"))


def MakeThrottle(majmin, bytes_per_second):
    path = os.path.join(BLKIO, f"randread-bench-{os.getpid()}-{bytes_per_second}")
    os.mkdir(path)
    CLEANUP.push(f"remove cgroup {path}", lambda: RemoveCgroup(path))
    WriteFile(os.path.join(path, "blkio.throttle.read_bps_device"), f"{majmin} {bytes_per_second}\n")
    return path


def RemoveCgroup(path):
    # Whatever is left in it (after an interruption) is ours; it may take a
    # moment to leave.
    for _ in range(50):
        for pid in ReadFile(os.path.join(path, "cgroup.procs")).split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            os.rmdir(path)
            return
        except OSError:
            time.sleep(0.1)
    os.rmdir(path)


def JoinCgroup(cgroup):
    """Called in the child before exec, so that every read is throttled."""
    if cgroup:
        WriteFile(os.path.join(cgroup, "cgroup.procs"), str(os.getpid()))


# ---------------------------------------------------------------- randread

LINE = re.compile(r"^(-?[0-9]+\.[0-9]+|-?nan|-?inf) MB/s$")


def ParseRandreadOutput(text):
    """The interval rates and the final average from randread's output.

    The final average is the rate line that follows the empty line; every
    rate line before it is an interval. Returns (intervals, average, other)
    where other holds any line that is neither (a failure line).
    """
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    intervals, average, other = [], None, []
    after_blank = False
    for line in lines:
        if line == "":
            after_blank = True
            continue
        match = LINE.match(line)
        if match and after_blank and average is None:
            average = float(match.group(1))
        elif match and average is None:
            intervals.append(float(match.group(1)))
        else:
            other.append(line)
        after_blank = False
    return intervals, average, other


def PeakResidentKiB(pid, previous, binary):
    try:
        # Before exec the child is a copy of this interpreter, whose memory
        # is not randread's.
        if os.readlink(f"/proc/{pid}/exe") != binary:
            return previous
        for line in ReadFile(f"/proc/{pid}/status").splitlines():
            if line.startswith("VmHWM:"):
                return max(previous, int(line.split()[1]))
    except OSError:
        pass
    return previous


def MemoryBreakdown(pid):
    """Resident memory by kind, in KiB: private (anonymous), from files (the
    program and its shared libraries), and how much lies on huge pages."""
    found = {}
    try:
        for line in ReadFile(f"/proc/{pid}/status").splitlines():
            if line.startswith(("RssAnon:", "RssFile:")):
                found[line.split(":")[0]] = int(line.split()[1])
        for line in ReadFile(f"/proc/{pid}/smaps_rollup").splitlines():
            if line.startswith("AnonHugePages:"):
                found["AnonHugePages"] = int(line.split()[1])
    except OSError:
        pass
    return found


def RunInTerminal(argv, seconds, cgroup=None, watch_memory=None):
    """Runs argv with a pseudo-terminal as its controlling terminal, types a
    key after `seconds`, and returns what it printed, when, and its cost."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            JoinCgroup(cgroup)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    CLEANUP.child = pid
    start = time.monotonic()
    key_at = start + seconds
    give_up_at = key_at + 30
    output, arrivals, peak_kib, memory = b"", [], 0, {}
    key_sent = False
    next_sample = start
    status, usage = None, None
    try:
        while True:
            now = time.monotonic()
            if watch_memory and now >= next_sample and not key_sent:
                peak_kib = PeakResidentKiB(pid, peak_kib, watch_memory)
                next_sample = now + 0.2
            if not key_sent and now >= key_at:
                if watch_memory:
                    peak_kib = PeakResidentKiB(pid, peak_kib, watch_memory)
                    memory = MemoryBreakdown(pid)
                os.write(fd, b"q")
                key_sent = True
            if now >= give_up_at:
                os.kill(pid, signal.SIGKILL)
            wait = max(0.0, min(0.05, key_at - now)) if not key_sent else 0.05
            ready, _, _ = select.select([fd], [], [], wait)
            if ready:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # EIO: the terminal's other end has closed
                    chunk = b""
                if not chunk:
                    break
                output += chunk
                arrivals.append((time.monotonic() - start, output.count(b"\n")))
        _, status, usage = os.wait4(pid, 0)
        CLEANUP.child = None
    finally:
        os.close(fd)
    return {
        "text": output.decode(errors="replace"),
        "exit": os.waitstatus_to_exitcode(status),
        "user": usage.ru_utime,
        "system": usage.ru_stime,
        "peak_kib": peak_kib,
        "memory": memory,
        "arrivals": arrivals,
        "wall": time.monotonic() - start,
    }


def RunRandread(binary, device, seconds, cgroup=None):
    before = BytesReadFrom(device)
    # Keyed half a second after `seconds`, so that `seconds` whole intervals
    # complete, as fio's time-based run covers `seconds`.
    run = RunInTerminal([binary, os.path.basename(device) + ":"], seconds + 0.5, cgroup,
                        watch_memory=os.path.realpath(binary))
    read = BytesReadFrom(device) - before
    intervals, average, other = ParseRandreadOutput(run["text"])
    if run["exit"] != 0 or average is None or other:
        raise RuntimeError(f"randread failed (exit {run['exit']}): {run['text']!r}")
    return {"tool": "randread", "mibps": average, "intervals": intervals, "bytes": read,
            "user": run["user"], "system": run["system"], "peak_kib": run["peak_kib"],
            "memory": run["memory"]}


def ThrottleCadence(binary, device, cgroup, seconds):
    """When the blocks of a throttled run complete, seen from the device's
    own statistics polled every 0.2 ms during one extra run of randread
    (the polling takes a processor, so this run is not among the pairs)."""
    completions, stop = [], threading.Event()

    def Watch():
        last = BytesReadFrom(device)
        while not stop.is_set():
            now = BytesReadFrom(device)
            if now != last:
                completions.append(time.monotonic())
                last = now
            time.sleep(0.0002)

    watcher = threading.Thread(target=Watch)
    watcher.start()
    try:
        RunRandread(binary, device, seconds, cgroup)
    finally:
        stop.set()
        watcher.join()
    gaps = [(b - a) * 1000 for a, b in zip(completions, completions[1:])]
    long_gaps = [gap for gap in gaps if gap >= 5]
    return {"completions": len(completions),
            "within_2ms": sum(1 for gap in gaps if gap < 2) / len(gaps) if gaps else 0.0,
            "long_gap_ms": statistics.median(long_gaps) if long_gaps else 0.0,
            "per_burst": len(completions) / (len(long_gaps) + 1)}


# ---------------------------------------------------------------- fio

def RunFio(device, seconds, sector, cgroup=None, log_dir=None):
    argv = ["fio", "--name=randread", f"--filename={device}", "--rw=randread", "--bs=1M",
            "--iodepth=1", "--ioengine=psync", "--direct=1", "--norandommap",
            f"--blockalign={sector}", "--readonly", "--time_based", f"--runtime={seconds}",
            "--output-format=json"]
    prefix = None
    if log_dir:
        prefix = os.path.join(log_dir, "fio")
        argv += [f"--write_bw_log={prefix}", "--log_avg_msec=1000"]
    before = BytesReadFrom(device)
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        child = subprocess.Popen(argv, stdout=stdout, stderr=stderr, start_new_session=True,
                                 preexec_fn=(lambda: JoinCgroup(cgroup)) if cgroup else None)
        CLEANUP.child = child.pid
        # wait4, not Popen.wait: its usage includes the job process that fio
        # forks and reaps.
        _, status, usage = os.wait4(child.pid, 0)
        CLEANUP.child = None
        child.returncode = os.waitstatus_to_exitcode(status)
        stdout.seek(0)
        stderr.seek(0)
        text, errors = stdout.read().decode(errors="replace"), stderr.read().decode(errors="replace")
    read = BytesReadFrom(device) - before
    if child.returncode != 0:
        raise RuntimeError(f"fio failed: {errors}")
    job = json.loads(text[text.find("{"):])["jobs"][0]["read"]
    result = {"tool": "fio", "mibps": job["bw_bytes"] / MiB, "intervals": [], "bytes": read,
              "user": usage.ru_utime, "system": usage.ru_stime, "peak_kib": 0,
              "fio_io_bytes": job["io_bytes"]}
    if prefix:
        log = prefix + "_bw.1.log"
        for line in ReadFile(log).splitlines():
            fields = [field.strip() for field in line.split(",")]
            result["intervals"].append(int(fields[1]) * 1024 / MiB)
        os.unlink(log)
    return result


# ---------------------------------------------------------------- offsets

class MersenneTwister:
    """MT19937 seeded with 5489, as randread's block placer."""

    def __init__(self):
        self.state = [5489]
        for i in range(1, 624):
            previous = self.state[-1]
            self.state.append((1812433253 * (previous ^ (previous >> 30)) + i) & 0xFFFFFFFF)
        self.index = 624

    def Draw(self):
        if self.index == 624:
            for i in range(624):
                y = (self.state[i] & 0x80000000) | (self.state[(i + 1) % 624] & 0x7FFFFFFF)
                self.state[i] = self.state[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.state[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y


def ExpectedOffsets(size, sector, count):
    generator, mask = MersenneTwister(), ~(sector - 1) & 0xFFFFFFFF
    span = float(size - BLOCK)
    offsets = []
    for _ in range(count):
        offset = int(generator.Draw() * 2.0 ** -32 * span)
        offsets.append((offset & ~0xFFFFFFFF) | (offset & 0xFFFFFFFF & mask))
    return offsets


PREAD = re.compile(r"^pread64\(\d+, .*, (\d+), (\d+)\)\s+=\s+(-?\d+)")


def TraceOffsets(binary, device, seconds, size, sector):
    """The offsets randread actually reads, seen by strace, against the ones
    its generator should give, and how they spread over the device."""
    with tempfile.TemporaryDirectory() as work:
        trace = os.path.join(work, "trace")
        RunInTerminal(["strace", "-e", "trace=pread64", "-e", "signal=none", "-s", "0", "-o",
                       trace, binary, os.path.basename(device) + ":"], seconds)
        offsets = []
        for line in ReadFile(trace).splitlines():
            match = PREAD.match(line)
            if match and int(match.group(1)) == BLOCK:
                offsets.append(int(match.group(2)))
    expected = ExpectedOffsets(size, sector, len(offsets))
    tenths = {min(9, offset * 10 // size) for offset in offsets}
    return {"blocks": len(offsets), "matches": offsets == expected,
            "lowest": min(offsets) / size, "highest": max(offsets) / size,
            "tenths": len(tenths), "aligned": all(offset % sector == 0 for offset in offsets)}


# ---------------------------------------------------------------- costs

def CountSystemCalls(binary, device, seconds):
    with tempfile.TemporaryDirectory() as work:
        summary = os.path.join(work, "summary")
        before = BytesReadFrom(device)
        RunInTerminal(["strace", "-c", "-o", summary, binary, os.path.basename(device) + ":"],
                      seconds)
        blocks = (BytesReadFrom(device) - before) // BLOCK
        calls = {}
        for line in ReadFile(summary).splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and not fields[-1] == "total":
                calls[fields[-1]] = int(fields[3])
    return {"blocks": blocks, "calls": calls}


def CountInstructions(binary, device, seconds):
    """User-space instructions inside RunThroughputLoop and what it calls, by
    callgrind, per block read."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "callgrind.out")
        before = BytesReadFrom(device)
        RunInTerminal(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                       "--toggle-collect=RunThroughputLoop*", binary,
                       os.path.basename(device) + ":"], seconds)
        blocks = (BytesReadFrom(device) - before) // BLOCK
        annotated = Run(["callgrind_annotate", "--threshold=100", out])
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
    return {"blocks": blocks, "total": total,
            "per_block": total / blocks if blocks else float("nan"),
            "functions": [(name, count / blocks) for name, count in functions[:12]] if blocks else []}


# ---------------------------------------------------------------- scenarios

def Scenarios(args, work):
    """(name, description, setup) where setup returns (device, cgroup, true rate)."""
    shm = "/dev/shm"

    def RamImage():
        return args.ram_image

    def Ram(sector):
        return lambda: (AttachLoop(RamImage(), sector_size=sector), None, None)

    def Throttled(mib_per_second):
        def Setup():
            device = AttachLoop(RamImage(), sector_size=512)
            majmin = ReadFile(f"/sys/block/{os.path.basename(device)}/dev").strip()
            return device, MakeThrottle(majmin, mib_per_second * MiB), mib_per_second
        return Setup

    def Disk():
        path = os.path.join(args.disk_dir, f"randread-bench-{os.getpid()}.img")
        MakeImage(path, args.disk_mib * MiB, fill=True)
        return AttachLoop(path, direct_io=True), None, None

    def Sparse():
        path = os.path.join(shm, f"randread-bench-{os.getpid()}-sparse.img")
        MakeImage(path, 15 << 40, fill=False)
        return AttachLoop(path, sector_size=512), None, None

    ram_note = f"{args.ram_mib} MiB image on /dev/shm"
    throttle_note = ("cgroup v1 blkio.throttle.read_bps_device on the loop device itself; each "
                     "tool is put in the cgroup before it starts")
    scenarios = [
        ("ram-512", f"RAM-backed, 512-byte sectors ({ram_note})", Ram(512)),
        ("ram-4096", f"RAM-backed, 4096-byte sectors ({ram_note})", Ram(4096)),
    ]
    if ThrottleAvailable():
        scenarios += [
            ("throttle-50", f"RAM-backed, throttled to 50 MiB/s ({throttle_note})", Throttled(50)),
            ("throttle-200", f"RAM-backed, throttled to 200 MiB/s ({throttle_note})", Throttled(200)),
        ]
    else:
        Note(f"no cgroup v1 blkio throttle at {BLKIO}: the throttled scenarios are skipped")
    scenarios += [
        ("disk", f"direct I/O loop over a {args.disk_mib} MiB image in {args.disk_dir}", Disk),
        ("sparse-15t", "15 TiB sparse image on /dev/shm", Sparse),
    ]
    if args.only:
        wanted = set(args.only.split(","))
        scenarios = [s for s in scenarios if s[0] in wanted]
    return scenarios


def RunScenario(args, name, description, setup, work):
    Note(f"{name}: {description}")
    token_base = len(CLEANUP.steps)
    device, cgroup, true_rate = setup()
    facts = DeviceFacts(device)
    sector = facts["physical"]
    Note(f"  {device}: {facts['size'] / GiB:.1f} GiB, sectors {facts['logical']}/"
         f"{facts['physical']}, direct I/O {'on' if facts['dio'] else 'off'}"
         + (f", throttled to {true_rate} MiB/s" if true_rate else ""))
    runs = []
    for pair in range(args.pairs):
        order = ["randread", "fio"] if pair % 2 == 0 else ["fio", "randread"]
        for tool in order:
            time.sleep(args.pause)
            load, busy, others = LoadAverage(), BusyProcesses(), CpuTicksOfOthers()
            if tool == "randread":
                result = RunRandread(args.randread, device, args.seconds, cgroup)
            else:
                result = RunFio(device, args.seconds, sector, cgroup,
                                log_dir=work if true_rate else None)
            result.update(scenario=name, pair=pair + 1, first=order[0] == tool, load=load,
                          busy=" ".join(busy),
                          others=OtherCpuSeconds(others, CpuTicksOfOthers()))
            runs.append(result)
            Note(f"  pair {pair + 1} {tool:8s} {result['mibps']:10.2f} MiB/s  "
                 f"cpu {result['user']:.2f}u {result['system']:.2f}s"
                 + (f"  peak {result['peak_kib']} KiB" if result["peak_kib"] else "")
                 + f"  others {result['others']:.2f} s")
    extra = {}
    if name == "sparse-15t" or (args.offsets_everywhere and not true_rate):
        extra["offsets"] = TraceOffsets(args.randread, device, min(args.seconds, 3),
                                        facts["size"], sector)
        Note(f"  offsets: {extra['offsets']}")
    if true_rate and not args.no_costs:
        extra["cadence"] = ThrottleCadence(args.randread, device, cgroup, min(args.seconds, 5))
        Note(f"  completions: {extra['cadence']}")
    if name == "ram-512" and not args.no_costs:
        extra["syscalls"] = CountSystemCalls(args.randread, device, 3)
        Note(f"  system calls: {extra['syscalls']}")
        extra["instructions"] = CountInstructions(args.randread, device, 4)
        Note(f"  instructions per block: {extra['instructions']['per_block']:.0f}")
    # This scenario's devices, images and cgroups go now.
    for token in range(len(CLEANUP.steps) - 1, token_base - 1, -1):
        CLEANUP.pop(token)
    return {"name": name, "description": description, "facts": facts, "true_rate": true_rate,
            "runs": runs, **extra}


# ---------------------------------------------------------------- summary

def Summarise(scenario):
    runs = scenario["runs"]
    by_tool = {tool: [r for r in runs if r["tool"] == tool] for tool in ("randread", "fio")}
    ratios = []
    for pair in sorted({r["pair"] for r in runs}):
        mine = [r for r in by_tool["randread"] if r["pair"] == pair]
        theirs = [r for r in by_tool["fio"] if r["pair"] == pair]
        if mine and theirs and theirs[0]["mibps"] > 0:
            ratios.append(mine[0]["mibps"] / theirs[0]["mibps"])

    def CpuPerGiB(tool, field):
        done = sum(r["bytes"] for r in by_tool[tool])
        return sum(r[field] for r in by_tool[tool]) / (done / GiB) if done else float("nan")

    summary = {
        "randread": statistics.median(r["mibps"] for r in by_tool["randread"]),
        "fio": statistics.median(r["mibps"] for r in by_tool["fio"]),
        "ratio": statistics.median(ratios),
        "ratio_low": min(ratios),
        "ratio_high": max(ratios),
        "ratios": ratios,
        "cpu": {tool: (CpuPerGiB(tool, "user"), CpuPerGiB(tool, "system")) for tool in by_tool},
        "peak_kib": max(r["peak_kib"] for r in by_tool["randread"]),
    }
    truth = scenario["true_rate"]
    if truth:
        summary["average_error"] = max(abs(r["mibps"] / truth - 1) for r in by_tool["randread"])
        later = [value / truth - 1 for r in by_tool["randread"] for value in r["intervals"][1:]]
        summary["interval_error"] = max(abs(e) for e in later) if later else float("nan")
        summary["intervals_outside"] = sum(1 for e in later if abs(e) > TARGET_INTERVAL_ERROR)
        summary["intervals_counted"] = len(later)
        summary["interval_error_median"] = statistics.median(abs(e) for e in later) if later else float("nan")
        summary["fio_average_error"] = max(abs(r["mibps"] / truth - 1) for r in by_tool["fio"])
        # fio's own per-second log, as a second view of the throttle's steadiness.
        theirs = [value / truth - 1 for r in by_tool["fio"] for value in r["intervals"][1:]]
        summary["fio_interval_error"] = max(abs(e) for e in theirs) if theirs else float("nan")
    return summary


def Verdict(met, text):
    return ("met: " if met else "NOT met: ") + text


# ---------------------------------------------------------------- output

def WriteCsv(out, scenarios):
    with open(os.path.join(out, "runs.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["scenario", "pair", "tool", "ran_first", "mib_per_s", "bytes_read",
                         "user_s", "system_s", "user_s_per_gib", "system_s_per_gib",
                         "peak_rss_kib", "load_at_start", "other_busy_processes",
                         "other_processes_cpu_s", "intervals"])
        for scenario in scenarios:
            for r in scenario["runs"]:
                gib = r["bytes"] / GiB
                writer.writerow([scenario["name"], r["pair"], r["tool"], int(r["first"]),
                                 f"{r['mibps']:.3f}", r["bytes"], f"{r['user']:.3f}",
                                 f"{r['system']:.3f}",
                                 f"{r['user'] / gib:.5f}" if gib else "",
                                 f"{r['system'] / gib:.5f}" if gib else "",
                                 r["peak_kib"] or "", f"{r['load']:.2f}", r["busy"],
                                 f"{r['others']:.2f}",
                                 " ".join(f"{v:.3f}" for v in r["intervals"])])
    with open(os.path.join(out, "summary.csv"), "w", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["scenario", "pairs", "randread_mib_per_s", "fio_mib_per_s",
                         "ratio_median", "ratio_min", "ratio_max", "randread_user_s_per_gib",
                         "randread_system_s_per_gib", "fio_user_s_per_gib",
                         "fio_system_s_per_gib", "randread_peak_rss_kib", "true_mib_per_s",
                         "randread_worst_average_error", "randread_median_interval_error",
                         "randread_worst_interval_error", "fio_worst_average_error",
                         "fio_worst_second_error"])
        for scenario in scenarios:
            s = scenario["summary"]
            writer.writerow([scenario["name"], len(s["ratios"]), f"{s['randread']:.3f}",
                             f"{s['fio']:.3f}", f"{s['ratio']:.4f}", f"{s['ratio_low']:.4f}",
                             f"{s['ratio_high']:.4f}", f"{s['cpu']['randread'][0]:.5f}",
                             f"{s['cpu']['randread'][1]:.5f}", f"{s['cpu']['fio'][0]:.5f}",
                             f"{s['cpu']['fio'][1]:.5f}", s["peak_kib"],
                             scenario["true_rate"] or "",
                             f"{s['average_error']:.5f}" if "average_error" in s else "",
                             f"{s['interval_error_median']:.5f}" if "interval_error" in s else "",
                             f"{s['interval_error']:.5f}" if "interval_error" in s else "",
                             f"{s['fio_average_error']:.5f}" if "fio_average_error" in s else "",
                             f"{s['fio_interval_error']:.5f}" if "fio_interval_error" in s else ""])


def Gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def DrawCharts(out, scenarios, work):
    charts = []
    throttled = [s for s in scenarios if s["true_rate"]]
    if throttled:
        longest = max(len(r["intervals"]) for s in throttled for r in s["runs"])
        plots = []
        for index, scenario in enumerate(throttled):
            data = os.path.join(work, f"throttle-{index}.dat")
            with open(data, "w") as f:
                for r in scenario["runs"]:
                    f.write(f"# {r['tool']} pair {r['pair']}\n")
                    for second, value in enumerate(r["intervals"], start=1):
                        f.write(f"{second} {value}\n")
                    f.write("\n\n")
            tools = [r["tool"] for r in scenario["runs"]]
            truth = scenario["true_rate"]
            # At least 3% either side; wider for a stray second, up to 10%.
            values = [v for r in scenario["runs"] for v in r["intervals"]] or [truth]
            low = max(truth * 0.9, min(truth * 0.97, min(values) - truth * 0.002))
            high = min(truth * 1.1, max(truth * 1.03, max(values) + truth * 0.002))
            lines = [f"{truth} with lines lw 2 lc rgb '#222222' title 'throttle ({truth} MiB/s)'"]
            for block, tool in enumerate(tools):
                colour = "#1f77b4" if tool == "randread" else "#ff7f0e"
                first = tools.index(tool) == block
                lines.append(f"'{data}' index {block} with linespoints pt 7 ps 0.5 lc rgb '{colour}' "
                             + (f"title '{tool}'" if first else "notitle"))
            plots.append(
                f"set title '{scenario['name']}: each second, every run'\n"
                f"set yrange [{low}:{high}]\n"
                f"set format y '%.1f'\n"
                f"set y2range [{(low / truth - 1) * 100}:{(high / truth - 1) * 100}]\n"
                "set y2tics ('-1%%' -1, '0' 0, '+1%%' 1)\nset grid y2tics\n"
                "plot " + ", \\\n     ".join(lines) + "\n")
        path = os.path.join(out, "throttle.png")
        Gnuplot(f"set terminal pngcairo size 900,{360 * len(plots)} font 'sans,10'\n"
                f"set output '{path}'\n"
                f"set multiplot layout {len(plots)},1\n"
                "set xlabel 'second of the run'\nset ylabel 'MiB/s'\nset key bottom right\n"
                f"set xtics 1\nset xrange [0.5:{longest + 0.5}]\n"
                + "".join(plots) + "unset multiplot\n")
        charts.append(("throttle.png", "Per-second rates on the throttled devices"))
    data = os.path.join(work, "ratios.dat")
    with open(data, "w") as f:
        for index, scenario in enumerate(scenarios):
            for ratio in scenario["summary"]["ratios"]:
                f.write(f"{index} {ratio} {scenario['summary']['ratio']}\n")
    labels = ", ".join(f"'{s['name']}' {i}" for i, s in enumerate(scenarios))
    path = os.path.join(out, "ratios.png")
    Gnuplot(f"set terminal pngcairo size 900,420 font 'sans,10'\nset output '{path}'\n"
            "set title 'randread / fio throughput, each pair (dots) and the median (bar)'\n"
            f"set xtics ({labels})\nset xrange [-0.5:{len(scenarios) - 0.5}]\n"
            "set ylabel 'randread / fio'\nset grid y\nset key top left\n"
            "plot 1 with lines lc rgb '#222222' dt 2 title 'parity', \\\n"
            f"     '{data}' using 1:3:(0.3) with xerrorbars pt -1 lw 3 lc rgb '#1f77b4' title 'median', \\\n"
            f"     '{data}' using 1:2 with points pt 7 ps 0.8 lc rgb '#ff7f0e' title 'pair'\n")
    charts.append(("ratios.png", "randread/fio throughput ratio per scenario"))
    return charts


def Fmt(value, digits=2):
    return f"{value:.{digits}f}"


def WriteMarkdown(out, doc, machine, scenarios, args, charts, load_end):
    reading = ""
    if os.path.exists(doc):
        existing = ReadFile(doc)
        begin, end = existing.find("<!-- reading:begin -->"), existing.find("<!-- reading:end -->")
        if begin >= 0 and end > begin:
            reading = existing[begin:end + len("<!-- reading:end -->")]
    if not reading:
        reading = "<!-- reading:begin -->\n(No reading written yet.)\n<!-- reading:end -->"
    rel = os.path.relpath(out, os.path.dirname(doc))
    lines = ["# Benchmarks: randread against fio", "",
             "Made by `sudo bash bench/run.sh`"
             + (" --quick" if args.quick else "") + " (the harness in bench/); "
             "everything between this line and the reading below is rewritten by each run.", "",
             "## Machine", ""]
    runs = [r for s in scenarios for r in s["runs"]]
    disturbed = sorted({r["busy"] for r in runs if r["busy"]})
    machine = dict(machine, **{
        "load average at end": f"{load_end:.2f}",
        "highest load average before a run": f"{max((r['load'] for r in runs), default=0):.2f}",
        "other busy processes seen before a run": ", ".join(disturbed) or "none",
        "processor time used by other processes during a run": "at most "
        f"{max((r['others'] for r in runs), default=0):.2f} s, in all "
        f"{sum(r['others'] for r in runs):.1f} s over {len(runs)} runs"})
    lines += [f"- {key}: {value}" for key, value in machine.items()]
    lines += ["", f"Each scenario: {args.pairs} pairs of randread and fio on the same loop device, "
              f"{args.seconds} s each, the order alternating from pair to pair. randread's rate is "
              "its own final line (the average over its completed intervals); fio's is its "
              "`bw_bytes`. fio's job: `--rw=randread --bs=1M --iodepth=1 --ioengine=psync "
              "--direct=1 --norandommap --blockalign=<physical sector size> --readonly "
              f"--time_based --runtime={args.seconds}`. CPU time is the tool's own (user and "
              "system, from wait4) per GiB that the device delivered (its statistics in /sys); "
              "the loop driver's worker thread, which copies the data, is charged to neither. "
              "Peak RSS is randread's VmHWM.", "",
              "## Results", "",
              "| scenario | randread MiB/s | fio MiB/s | randread/fio median (min–max) "
              "| CPU s/GiB randread user+sys | CPU s/GiB fio user+sys | randread peak RSS |",
              "|---|---:|---:|---|---|---|---:|"]
    for scenario in scenarios:
        s = scenario["summary"]
        ru, rs = s["cpu"]["randread"]
        fu, fs = s["cpu"]["fio"]
        lines.append(f"| {scenario['name']} | {Fmt(s['randread'], 1)} | {Fmt(s['fio'], 1)} | "
                     f"{Fmt(s['ratio'], 3)} ({Fmt(s['ratio_low'], 3)}–{Fmt(s['ratio_high'], 3)}) | "
                     f"{ru:.4f} + {rs:.4f} | {fu:.4f} + {fs:.4f} | "
                     f"{s['peak_kib'] / 1024:.2f} MiB |")
    lines += ["", "Scenarios:", ""]
    for scenario in scenarios:
        f = scenario["facts"]
        lines.append(f"- {scenario['name']}: {scenario['description']}; {f['size'] / GiB:,.1f} GiB, "
                     f"logical/physical sector {f['logical']}/{f['physical']}, loop direct I/O "
                     f"{'on' if f['dio'] else 'off'}.")
    memories = [(s["name"], r["memory"]) for s in scenarios for r in s["runs"]
                if r["tool"] == "randread" and r.get("memory")]
    if memories:
        name, memory = memories[-1]
        lines += ["", f"randread's resident memory just before the key, last run on {name}: "
                  f"{memory.get('RssAnon', 0)} KiB private (the 1 MiB block buffer, heap and "
                  f"stack; {memory.get('AnonHugePages', 0)} KiB of it on huge pages) and "
                  f"{memory.get('RssFile', 0)} KiB mapped from files (the program and the C and "
                  "C++ runtime libraries, shared with every other process that uses them)."]
    throttled = [s for s in scenarios if s["true_rate"]]
    if throttled:
        lines += ["", "## Accuracy on the throttled devices", "",
                  "| scenario | true MiB/s | randread averages | worst average error "
                  "| intervals after the first: median error, worst error | outside 1% "
                  "| fio: worst average error, worst second after the first |",
                  "|---|---:|---|---:|---:|---:|---:|"]
        for scenario in throttled:
            s = scenario["summary"]
            averages = ", ".join(Fmt(r["mibps"], 2) for r in scenario["runs"]
                                 if r["tool"] == "randread")
            lines.append(f"| {scenario['name']} | {scenario['true_rate']} | {averages} | "
                         f"{s['average_error'] * 100:.3f}% | {s['interval_error_median'] * 100:.3f}%, "
                         f"{s['interval_error'] * 100:.3f}% | "
                         f"{s['intervals_outside']} of {s['intervals_counted']} | "
                         f"{s['fio_average_error'] * 100:.3f}%, {s['fio_interval_error'] * 100:.3f}% |")
    cadence = [s for s in throttled if "cadence" in s]
    if cadence:
        lines += ["", "When the blocks complete on the throttled devices (one extra run of randread "
                  "each, the device's statistics polled every 0.2 ms): "
                  + "; ".join(f"{s['name']}: {s['cadence']['within_2ms'] * 100:.0f}% of the blocks "
                              f"within 2 ms of the one before, in bursts of about "
                              f"{s['cadence']['per_burst']:.1f} blocks every "
                              f"{s['cadence']['long_gap_ms']:.0f} ms" for s in cadence) + "."]
    costs = next((s for s in scenarios if "instructions" in s), None)
    if costs:
        calls = costs["syscalls"]
        ins = costs["instructions"]
        per_block = {name: count / calls["blocks"] for name, count in calls["calls"].items()}
        lines += ["", "## The loop's own cost", "",
                  f"System calls in a {3} s run on {costs['name']} under `strace -c` "
                  f"({calls['blocks']} blocks): "
                  + ", ".join(f"{name} {count}" for name, count in sorted(calls["calls"].items(),
                                                                           key=lambda kv: -kv[1]))
                  + f". Per block: pread64 {per_block.get('pread64', 0):.3f}, poll "
                  f"{per_block.get('poll', 0):.4f}, clock_gettime "
                  f"{per_block.get('clock_gettime', 0):.4f}.", "",
                  f"User-space instructions inside RunThroughputLoop and everything it calls "
                  f"(callgrind, `--toggle-collect=RunThroughputLoop*`, {ins['blocks']} blocks): "
                  f"{ins['total']:,} in all, **{ins['per_block']:.0f} per block**. Under valgrind "
                  "the clock is read through a system call, not the vDSO, so the vDSO's own "
                  "instructions are not in this count. The largest shares per block:", "",
                  "| function | instructions per block |", "|---|---:|"]
        lines += [f"| `{name}` | {per:.1f} |" for name, per in ins["functions"]]
    offsets = [s for s in scenarios if "offsets" in s]
    for scenario in offsets:
        o = scenario["offsets"]
        lines += ["", f"Offsets on {scenario['name']} (strace of the reads, {o['blocks']} blocks): "
                  f"the same as the generator's: {'yes' if o['matches'] else 'NO'}; all aligned to "
                  f"the sector: {'yes' if o['aligned'] else 'NO'}; lowest at {o['lowest']:.4f} and "
                  f"highest at {o['highest']:.4f} of the device; {o['tenths']} of its 10 tenths "
                  "reached."]
    ram = [s for s in scenarios if s["name"].startswith("ram-")]
    lines += ["", "## Targets", ""]
    for scenario in ram:
        s = scenario["summary"]
        lines.append("- " + Verdict(s["ratio"] >= TARGET_RAM_RATIO,
                                    f"{scenario['name']} throughput ≥ {TARGET_RAM_RATIO:.2f} of fio's: "
                                    f"median {s['ratio']:.3f}"))
    for scenario in throttled:
        s = scenario["summary"]
        lines.append("- " + Verdict(s["average_error"] <= TARGET_AVERAGE_ERROR,
                                    f"{scenario['name']} average within 0.5%: worst "
                                    f"{s['average_error'] * 100:.3f}%"))
        lines.append("- " + Verdict(s["interval_error"] <= TARGET_INTERVAL_ERROR,
                                    f"{scenario['name']} every interval after the first within 1%: "
                                    f"worst {s['interval_error'] * 100:.3f}%"))
    if scenarios:
        peak = max(s["summary"]["peak_kib"] for s in scenarios)
        lines.append("- " + Verdict(peak <= TARGET_PEAK_RSS_KIB,
                                    f"peak RSS ≤ 4 MiB on every device: at most {peak / 1024:.2f} MiB"))
    if costs:
        per = costs["instructions"]["per_block"]
        lines.append("- " + Verdict(per <= TARGET_INSTRUCTIONS_PER_BLOCK,
                                    f"≤ 1,000 user-space instructions per block: {per:.0f}"))
    lines += ["", "## Charts", ""]
    lines += [f"![{title}]({rel}/{name})" for name, title in charts]
    lines += ["", f"Data: [{rel}/summary.csv]({rel}/summary.csv) (one row per scenario), "
              f"[{rel}/runs.csv]({rel}/runs.csv) (one row per run, with its per-second rates).",
              "", "## Reading", "", reading, ""]
    WriteFile(doc, "\n".join(lines))


# ---------------------------------------------------------------- main

def Main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--randread", required=True, help="the randread binary to measure")
    parser.add_argument("--quick", action="store_true",
                        help="2 pairs of 3 s, results into out/bench-quick/")
    parser.add_argument("--pairs", type=int, help="pairs per scenario (default 5)")
    parser.add_argument("--seconds", type=int, help="length of each run (default 10)")
    parser.add_argument("--only", help="comma-separated scenario names")
    parser.add_argument("--out", help="directory for CSV files and charts")
    parser.add_argument("--doc", help="the markdown page to write")
    parser.add_argument("--ram-mib", type=int, default=2048)
    parser.add_argument("--disk-mib", type=int, default=2048)
    parser.add_argument("--disk-dir", default="/var/tmp")
    parser.add_argument("--pause", type=float, default=0.5, help="seconds between runs")
    parser.add_argument("--wait-quiet", type=float, default=0,
                        help="wait up to this many minutes for a quiet machine first")
    parser.add_argument("--no-costs", action="store_true", help="skip strace and callgrind")
    parser.add_argument("--offsets-everywhere", action="store_true")
    args = parser.parse_args()
    args.randread = os.path.abspath(args.randread)
    args.pairs = args.pairs or (2 if args.quick else 5)
    args.seconds = args.seconds or (3 if args.quick else 10)
    default_out = os.path.join(REPO, "out", "bench-quick") if args.quick else os.path.join(
        REPO, "docs", "benchmarks")
    args.out = os.path.abspath(args.out or default_out)
    args.doc = os.path.abspath(args.doc or (os.path.join(args.out, "benchmarks.md") if args.quick
                                            else os.path.join(REPO, "docs", "benchmarks.md")))
    if os.geteuid() != 0:
        sys.exit("needs root: loop devices and cgroups")
    for tool in ("fio", "losetup", "gnuplot", "strace", "valgrind"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is missing: run through bench/run.sh, which installs it")
    # SIGINT too: a harness started in the background inherits it ignored.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, EndOnSignal)
    os.makedirs(args.out, exist_ok=True)

    if args.wait_quiet:
        WaitForQuiet(args.wait_quiet)
    load, busy = LoadAverage(), BusyProcesses()
    if load >= 0.5 or busy:
        Note(f"warning: the machine is not quiet (load {load}, busy: {' '.join(busy) or 'none'}); "
             "the numbers will show it")
    machine = DescribeMachine(args.randread)
    if busy:
        machine["other busy processes at start"] = " ".join(busy)
    started = time.monotonic()
    results = []
    work = tempfile.mkdtemp(prefix="randread-bench-")
    CLEANUP.push(f"remove {work}", lambda: shutil.rmtree(work, ignore_errors=True))
    try:
        scenarios = Scenarios(args, work)
        if any(name.startswith(("ram-", "throttle-")) for name, _, _ in scenarios):
            args.ram_image = os.path.join("/dev/shm", f"randread-bench-{os.getpid()}.img")
            MakeImage(args.ram_image, args.ram_mib * MiB, fill=True)
        for name, description, setup in scenarios:
            scenario = RunScenario(args, name, description, setup, work)
            scenario["summary"] = Summarise(scenario)
            results.append(scenario)
        load_end = LoadAverage()
        WriteCsv(args.out, results)
        charts = DrawCharts(args.out, results, work)
        WriteMarkdown(args.out, args.doc, machine, results, args, charts, load_end)
    except KeyboardInterrupt:
        Note("interrupted: cleaning up")
        raise SystemExit(130)
    finally:
        CLEANUP.run_all()
    Note(f"done in {time.monotonic() - started:.0f} s: {args.doc}")


if __name__ == "__main__":
    Main()
