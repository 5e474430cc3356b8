"""What the machine is, and how busy it is before and during a run."""

import datetime
import os
import platform
import subprocess
import time

from .common import REPO, note, read_file, run


def load_average():
    return float(read_file("/proc/loadavg").split()[0])


BUSY_NAMES = {"randread", "fio", "ninja", "make", "cc1plus", "cc1", "ld", "wine", "wine64",
              "wineserver", "valgrind", "unit_tests", "ctest", "cmake"}


def busy_processes():
    """Other processes that would disturb a measurement, by name."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            name = read_file(f"/proc/{entry}/comm").strip()
        except OSError:
            continue
        if name in BUSY_NAMES or name.startswith("wine") or name.endswith(".exe"):
            found.append(f"{name}({entry})")
    return found


def cpu_ticks_of_others():
    """Processor ticks used so far by every user process that is neither
    this harness nor one of its descendants (the tool being measured), with
    the reaped children each has collected."""
    parents, ticks = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = read_file(f"/proc/{entry}/stat")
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


def other_cpu_seconds(before, after):
    total = sum(t - before.get(pid, 0) for pid, t in after.items())
    return max(0, total) / os.sysconf("SC_CLK_TCK")


def wait_for_quiet(minutes, load_limit=0.5):
    """Waits, polling every 30 s, until the 1-minute load average is below
    load_limit and no process that would disturb a measurement is busy, or
    for at most `minutes`."""
    deadline = time.monotonic() + minutes * 60
    while True:
        load, busy = load_average(), busy_processes()
        if load < load_limit and not busy:
            return
        if time.monotonic() >= deadline:
            note(f"machine still busy after {minutes} min (load {load}, {busy}); measuring anyway")
            return
        note(f"waiting for a quiet machine: load {load}, busy: {' '.join(busy) or 'none'}")
        time.sleep(30)


def describe_machine(randread):
    cpu = "unknown"
    for line in read_file("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    memory_kib = 0
    for line in read_file("/proc/meminfo").splitlines():
        if line.startswith("MemTotal:"):
            memory_kib = int(line.split()[1])
    try:
        commit = run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"]).strip()
        if run(["git", "-C", REPO, "status", "--porcelain", "--", "src"]).strip():
            commit += " (with uncommitted changes in src/)"
    except (subprocess.CalledProcessError, FileNotFoundError):
        commit = "unknown"
    hypervisor = ""
    try:
        hypervisor = run(["systemd-detect-virt"]).strip()
    except (subprocess.CalledProcessError, FileNotFoundError):
        pass

    def setting(path):
        try:
            return read_file(path).strip()
        except OSError:
            return "n/a"

    return {
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "cpu": cpu,
        "cores": os.cpu_count(),
        "memory": f"{memory_kib / (1 << 20):.1f} GiB",
        "kernel": platform.release(),
        "virtualisation": hypervisor or "none detected",
        "clocksource": setting("/sys/devices/system/clocksource/clocksource0/current_clocksource"),
        "transparent hugepages": setting("/sys/kernel/mm/transparent_hugepage/enabled"),
        "fio": run(["fio", "--version"]).strip(),
        "randread": f"{os.path.relpath(randread, REPO)} at commit {commit}",
        "load average at start": f"{load_average():.2f}",
    }
