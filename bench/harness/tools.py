"""The two tools measured: randread, driven through a pseudo-terminal and
stopped by a key, and fio; and the reading of what each prints.

randread is also run with --time, without a terminal, to compare its
output options (-v, --json) with a plain run measured the same way.

The runners record the pid of the running tool in the Cleanup passed in, so
that an interruption ends it.
"""

import json
import os
import pty
import re
import select
import signal
import statistics
import subprocess
import tempfile
import threading
import time

from .common import MIB, read_file
from .devices import bytes_read_from, join_cgroup

# ---- randread

LINE = re.compile(r"^(-?[0-9]+\.[0-9]+|-?nan|-?inf) MB/s$")
# With -v an interval line carries its latencies (and more) after two spaces.
VERBOSE_LINE = re.compile(r"^(-?[0-9]+\.[0-9]+|-?nan|-?inf) MB/s(?:  \S.*)?$")


def parse_randread_output(text, verbose=False):
    """The interval rates and the final average from randread's output.

    The final average is the rate line that follows the empty line; every
    rate line before it is an interval. Returns (intervals, average, other)
    where other holds any line that is neither (a failure line). With
    verbose (-v), the device line before the first interval and the
    statistics lines after the average are not other.
    """
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    intervals, average, other = [], None, []
    pattern = VERBOSE_LINE if verbose else LINE
    after_blank, seen_blank = False, False
    for line in lines:
        if line == "":
            after_blank = seen_blank = True
            continue
        match = pattern.match(line)
        if verbose and average is not None:
            pass  # the run's statistics, after the average
        elif verbose and line.startswith("device ") and not intervals and not seen_blank:
            pass  # the description of the device, before the first interval
        elif match and after_blank and average is None:
            average = float(match.group(1))
        elif match and average is None:
            intervals.append(float(match.group(1)))
        else:
            other.append(line)
        after_blank = False
    return intervals, average, other


def parse_randread_json(text):
    """The interval rates and the summary's average from randread --json
    (JSON Lines), as parse_randread_output gives them from text; other holds
    every line that is not a start, interval, note or summary object (a
    failure object, or anything that is not JSON)."""
    intervals, average, other = [], None, []
    for line in text.splitlines():
        if not line:
            continue
        try:
            event = json.loads(line)
        except ValueError:
            other.append(line)
            continue
        kind = event.get("event") if isinstance(event, dict) else None
        if kind == "interval" and average is None:
            intervals.append(float(event["mib_per_s"]))
        elif kind == "summary" and average is None:
            average = float(event["mib_per_s"])
        elif kind not in ("start", "note"):
            other.append(line)
    return intervals, average, other


def peak_resident_kib(pid, previous, binary):
    try:
        # Before exec the child is a copy of this interpreter, whose memory
        # is not randread's.
        if os.readlink(f"/proc/{pid}/exe") != binary:
            return previous
        for line in read_file(f"/proc/{pid}/status").splitlines():
            if line.startswith("VmHWM:"):
                return max(previous, int(line.split()[1]))
    except OSError:
        pass
    return previous


def memory_breakdown(pid):
    """Resident memory by kind, in KiB: private (anonymous), from files (the
    program and its shared libraries), and how much lies on huge pages."""
    found = {}
    try:
        for line in read_file(f"/proc/{pid}/status").splitlines():
            if line.startswith(("RssAnon:", "RssFile:")):
                found[line.split(":")[0]] = int(line.split()[1])
        for line in read_file(f"/proc/{pid}/smaps_rollup").splitlines():
            if line.startswith("AnonHugePages:"):
                found["AnonHugePages"] = int(line.split()[1])
    except OSError:
        pass
    return found


def run_in_terminal(cleanup, argv, seconds, cgroup=None, watch_memory=None):
    """Runs argv with a pseudo-terminal as its controlling terminal, types a
    key after `seconds`, and returns what it printed, when, and its cost."""
    pid, fd = pty.fork()
    if pid == 0:
        try:
            join_cgroup(cgroup)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    cleanup.child = pid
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
                peak_kib = peak_resident_kib(pid, peak_kib, watch_memory)
                next_sample = now + 0.2
            if not key_sent and now >= key_at:
                if watch_memory:
                    peak_kib = peak_resident_kib(pid, peak_kib, watch_memory)
                    memory = memory_breakdown(pid)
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
        cleanup.child = None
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


def run_child(cleanup, argv, cgroup=None, watch=None, give_up_after=None, errors_apart=False):
    """Runs argv without a terminal (standard input /dev/null, its output to
    a file), in a session of its own and in `cgroup`, calling watch(pid)
    every 0.2 s while it runs and killing it after give_up_after seconds.
    Returns its exit code, its output (with standard error, unless
    errors_apart), its resource usage (wait4, which counts the children it
    reaped) and its standard error kept apart."""
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout,
                                 stderr=stderr if errors_apart else subprocess.STDOUT,
                                 start_new_session=True,
                                 preexec_fn=(lambda: join_cgroup(cgroup)) if cgroup else None)
        cleanup.child = child.pid
        give_up_at = time.monotonic() + give_up_after if give_up_after else None
        while True:
            pid, status, usage = os.wait4(child.pid, 0 if watch is None else os.WNOHANG)
            if pid:
                break
            watch(child.pid)
            if give_up_at and time.monotonic() >= give_up_at:
                os.kill(child.pid, signal.SIGKILL)
            time.sleep(0.2)
        cleanup.child = None
        found = []
        for f in (stdout, stderr):
            f.seek(0)
            found.append(f.read().decode(errors="replace"))
    return os.waitstatus_to_exitcode(status), found[0], usage, found[1]


def pinned(argv, cpu):
    """argv run on processor cpu alone (taskset -c), or as it is for None."""
    return argv if cpu is None else ["taskset", "-c", str(cpu), *argv]


def run_randread(cleanup, binary, device, seconds, cgroup=None, cpu=None):
    before = bytes_read_from(device)
    # Keyed half a second after `seconds`, so that `seconds` whole intervals
    # complete, as fio's time-based run covers `seconds`.
    result = run_in_terminal(cleanup, pinned([binary, os.path.basename(device) + ":"], cpu),
                             seconds + 0.5,
                             cgroup, watch_memory=os.path.realpath(binary))
    read = bytes_read_from(device) - before
    intervals, average, other = parse_randread_output(result["text"])
    if result["exit"] != 0 or average is None or other:
        raise RuntimeError(f"randread failed (exit {result['exit']}): {result['text']!r}")
    return {"tool": "randread", "mibps": average, "intervals": intervals, "bytes": read,
            "user": result["user"], "system": result["system"], "peak_kib": result["peak_kib"],
            "memory": result["memory"]}


# The options measured against a plain run, each ended by --time: the tool
# names the harness records, and the arguments they add.
TIMED_VARIANTS = {"randread-time": [], "randread-v": ["-v"], "randread-json": ["--json"]}


def depth_options(block, depth):
    """randread's arguments for one depth point (its rate from JSON)."""
    return ["-b", str(block), "-q", str(depth), "--json"]


def readers_options(block, depth, readers):
    """randread's arguments for one point of the readers scenario."""
    return ["-j", str(readers), *depth_options(block, depth)]


def run_randread_timed(cleanup, binary, device, seconds, tool, cgroup=None, options=None,
                       cpu=None):
    """randread ended by --time, without a terminal (standard input
    /dev/null, standard output a file), with `options`, or else those that
    `tool` names in TIMED_VARIANTS. Its rate is the average line (text, -v)
    or the summary's mib_per_s (--json): both are the bytes of the
    completed intervals over their time."""
    options = TIMED_VARIANTS[tool] if options is None else options
    argv = [binary, "--time", str(seconds), *options, os.path.basename(device) + ":"]
    before = bytes_read_from(device)
    watched, seen = os.path.realpath(binary), {"peak_kib": 0, "memory": {}}

    def watch(pid):
        seen["peak_kib"] = peak_resident_kib(pid, seen["peak_kib"], watched)
        seen["memory"] = memory_breakdown(pid) or seen["memory"]

    code, text, usage, _ = run_child(cleanup, pinned(argv, cpu), cgroup, watch=watch,
                                     give_up_after=seconds + 30)
    read = bytes_read_from(device) - before
    if "--json" in options:
        intervals, average, other = parse_randread_json(text)
    else:
        intervals, average, other = parse_randread_output(text, verbose="-v" in options)
    if code != 0 or average is None or other or len(intervals) != seconds:
        raise RuntimeError(f"{' '.join(argv)} failed (exit {code}): {text[-2000:]!r}")
    return {"tool": tool, "mibps": average, "intervals": intervals, "bytes": read,
            "user": usage.ru_utime, "system": usage.ru_stime, **seen}


def throttle_cadence(cleanup, binary, device, cgroup, seconds):
    """When the blocks of a throttled run complete, seen from the device's
    own statistics polled every 0.2 ms during one extra run of randread
    (the polling takes a processor, so this run is not among the pairs)."""
    completions, stop = [], threading.Event()

    def watch():
        last = bytes_read_from(device)
        while not stop.is_set():
            now = bytes_read_from(device)
            if now != last:
                completions.append(time.monotonic())
                last = now
            time.sleep(0.0002)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        run_randread(cleanup, binary, device, seconds, cgroup)
    finally:
        stop.set()
        watcher.join()
    gaps = [(b - a) * 1000 for a, b in zip(completions, completions[1:])]
    long_gaps = [gap for gap in gaps if gap >= 5]
    return {"completions": len(completions),
            "within_2ms": sum(1 for gap in gaps if gap < 2) / len(gaps) if gaps else 0.0,
            "long_gap_ms": statistics.median(long_gaps) if long_gaps else 0.0,
            "per_burst": len(completions) / (len(long_gaps) + 1)}


# ---- fio

HUGE_PAGES_FREE = "HugePages_Free:"


def huge_pages_free():
    for line in read_file("/proc/meminfo").splitlines():
        if line.startswith(HUGE_PAGES_FREE):
            return int(line.split()[1])
    return 0


def fio_candidates(block, depth, huge_pages):
    """fio's configurations tried at one depth point, by the name the
    harness records: each engine fio offers for this, the synchronous one
    only at depth 1. None with a submission polling thread: pinned to the
    reader's processor, the thread would spin on it, and unpinned it takes
    the other processor from the loop device's worker. With huge_pages, blocks of 64 KiB and more read into
    huge-page buffers (--iomem=shmhuge): a block on ordinary pages reaches
    the loop device split in two there."""
    batch = max(1, depth // 4)
    uring = ["--ioengine=io_uring"]
    found = {}
    if depth == 1:
        found["fio-psync"] = ["--ioengine=psync"]
    found["fio-libaio"] = ["--ioengine=libaio"]
    found["fio-io_uring"] = uring
    found["fio-io_uring-batched"] = uring + [
        "--fixedbufs", "--registerfiles", f"--iodepth_batch_submit={batch}",
        f"--iodepth_batch_complete_min={batch}"]
    if huge_pages and block >= 64 * 1024:
        found = {name: options + ["--iomem=shmhuge"] for name, options in found.items()}
    return found


def fio_argv(device, seconds, sector, iomem=None, block=MIB, depth=1, options=None,
             log_prefix=None):
    """fio's command line for run_fio. A job with `options` draws its
    offsets from seeds of the system's random source (--randrepeat=0), so
    that no two runs, and no two of its jobs (--numjobs), read one
    sequence."""
    argv = ["fio", "--name=randread", f"--filename={device}", "--rw=randread"]
    if options is None:
        argv += ["--bs=1M", "--iodepth=1", "--ioengine=psync"]
    else:
        argv += [f"--bs={block}", f"--iodepth={depth}", *options, "--randrepeat=0"]
    argv += ["--direct=1", "--norandommap", f"--blockalign={sector}", "--readonly",
             "--time_based", f"--runtime={seconds}", "--output-format=json"]
    if iomem:
        argv.append(f"--iomem={iomem}")
    if log_prefix:
        argv += [f"--write_bw_log={log_prefix}", "--log_avg_msec=1000"]
    return argv


def readers_fio_job(options, readers):
    """A fio configuration's options run as `readers` jobs reported as one
    (their reads, bytes and processor time summed; the rate over the
    longest job's time)."""
    return [*options, f"--numjobs={readers}", "--group_reporting"]


def run_fio(cleanup, device, seconds, sector, cgroup=None, log_dir=None, iomem=None,
            block=MIB, depth=1, options=None, cpu=None):
    """fio's job: 1 MiB blocks at depth 1 through psync, or the `options`
    given (the engine and its settings) at `block` and `depth`; its buffers
    from `iomem` (fio's --iomem) if given. For huge-page buffers, the huge
    pages that fio held (the drop in HugePages_Free, polled every 0.1 s)
    are recorded as huge_pages."""
    prefix = os.path.join(log_dir, "fio") if log_dir else None
    argv = fio_argv(device, seconds, sector, iomem, block, depth, options, prefix)
    huge = any(a.startswith("--iomem=shmhuge") for a in argv)
    held, stop = [0], threading.Event()

    def watch():
        free_before = huge_pages_free()
        while not stop.wait(0.1):
            held[0] = max(held[0], free_before - huge_pages_free())

    watcher = threading.Thread(target=watch)
    if huge:
        watcher.start()
    try:
        result = run_fio_job(cleanup, pinned(argv, cpu), device, cgroup, prefix)
    finally:
        stop.set()
        if huge:
            watcher.join()
    result["huge_pages"] = held[0] if huge else 0
    return result


def fio_job_cost(report):
    """The job's own processor seconds, user and system (fio's usr_cpu and
    sys_cpu, percent of its run time), and its reads, from fio's JSON report
    of one job. Jobs reported as one group (--group_reporting) give their
    run times summed, so that these are the jobs' sums."""
    if len(report["jobs"]) != 1:
        raise RuntimeError(f"fio reported {len(report['jobs'])} jobs, not one group")
    job = report["jobs"][0]
    user, system = (job[key] / 100 * job["job_runtime"] / 1000 for key in ("usr_cpu", "sys_cpu"))
    return user, system, job["read"]["total_ios"]


def run_fio_job(cleanup, argv, device, cgroup, prefix):
    before = bytes_read_from(device)
    # wait4's usage includes the job process that fio forks and reaps.
    code, text, usage, errors = run_child(cleanup, argv, cgroup, errors_apart=True)
    read = bytes_read_from(device) - before
    if code != 0:
        raise RuntimeError(f"fio failed: {errors}")
    report = json.loads(text[text.find("{"):])
    job = report["jobs"][0]["read"]
    job_user, job_system, reads = fio_job_cost(report)
    result = {"tool": "fio", "mibps": job["bw_bytes"] / MIB, "intervals": [], "bytes": read,
              "user": usage.ru_utime, "system": usage.ru_stime, "peak_kib": 0,
              "fio_io_bytes": job["io_bytes"], "memory": {}, "job_cpu": job_user + job_system,
              "job_user": job_user, "job_system": job_system, "reads": reads}
    if prefix:
        log = prefix + "_bw.1.log"
        for line in read_file(log).splitlines():
            fields = [field.strip() for field in line.split(",")]
            result["intervals"].append(int(fields[1]) * 1024 / MIB)
        os.unlink(log)
    return result


# ---- the peak reader

PEAK_LINE = re.compile(r"^IOPS=([0-9.]+)([KM]?), ")


def peak_options(block, depth, seconds):
    """The peak reader's arguments at one depth point: submit and reap in
    batches of a quarter of the depth (as fio's batched job), no polling
    (loop devices refuse it), latencies tracked (randread tracks them)."""
    batch = max(1, depth // 4)
    return [f"-d{depth}", f"-s{batch}", f"-c{batch}", f"-b{block}", "-p0", "-t1", f"-r{seconds}"]


def parse_peak_output(text):
    """The peak reader's per-second rates, in reads per second. Its
    "Maximum IOPS" line is the best second, not the average, and is not
    among them."""
    scale = {"": 1, "K": 1e3, "M": 1e6}
    return [float(m.group(1)) * scale[m.group(2)]
            for m in map(PEAK_LINE.match, text.splitlines()) if m]


def run_peak(cleanup, binary, device, seconds, block, depth, cgroup=None, cpu=None,
             huge_dir=None):
    """The peak reader at one depth point. Its rate is the average of its
    per-second lines; its processor time is its own (wait4). With huge_dir
    (a hugetlbfs mount) its buffers lie on huge pages, in a file made there
    for the run and removed after it, so that its pages go back."""
    argv = [binary, *peak_options(block, depth, seconds)]
    buffers = None
    if huge_dir:
        buffers = os.path.join(huge_dir, "io_uring-peak-buffers")
        huge = 2 * MIB
        with open(buffers, "w") as f:
            os.ftruncate(f.fileno(), (block * depth + huge - 1) // huge * huge)
        argv += ["-H", buffers]
    try:
        return run_peak_reader(cleanup, pinned([*argv, device], cpu), device, block, cgroup)
    finally:
        if buffers:
            os.unlink(buffers)


def run_peak_reader(cleanup, argv, device, block, cgroup):
    before = bytes_read_from(device)
    code, text, usage, _ = run_child(cleanup, argv, cgroup)
    read = bytes_read_from(device) - before
    rates = parse_peak_output(text)
    if code != 0 or not rates:
        raise RuntimeError(f"{' '.join(argv)} failed (exit {code}): {text[-2000:]!r}")
    iops = statistics.mean(rates)
    return {"tool": "io_uring-peak", "mibps": iops * block / MIB,
            "intervals": [rate * block / MIB for rate in rates], "bytes": read,
            "user": usage.ru_utime, "system": usage.ru_stime, "peak_kib": 0, "memory": {},
            "huge_buffers": "-H" in argv}
