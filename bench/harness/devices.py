"""Loop devices and their images, the cgroup v1 blkio throttle, the huge
pages reserved for fio's huge-page buffers, and the hugetlbfs mount for the
peak reader's.

Whatever is made here is pushed on the Cleanup passed in, to be undone on
every way out.
"""

import os
import signal
import subprocess
import tempfile
import time

from .common import MIB, note, read_file, run, write_file


def attach_loop(cleanup, image, sector_size=None, direct_io=False):
    argv = ["losetup", "--find", "--show", "--read-only"]
    if sector_size:
        argv += ["--sector-size", str(sector_size)]
    if direct_io:
        argv += ["--direct-io=on"]
    device = run(argv + [image]).strip()
    cleanup.push(f"detach {device}", lambda: run(["losetup", "--detach", device]))
    return device


def make_image(cleanup, path, size_bytes, fill):
    """A sparse image, or one full of random data written through to disk."""
    cleanup.push(f"remove {path}", lambda: os.path.exists(path) and os.unlink(path))
    if not fill:
        with open(path, "wb") as f:
            f.truncate(size_bytes)
        return
    note(f"  filling {path} with {size_bytes // MIB} MiB of random data ...")
    subprocess.run(["dd", "if=/dev/urandom", f"of={path}", "bs=1M",
                    f"count={size_bytes // MIB}", "conv=fsync", "status=none"], check=True)


def device_facts(device):
    name = os.path.basename(device)
    sysfs = f"/sys/block/{name}"
    facts = {
        "device": device,
        "majmin": read_file(f"{sysfs}/dev").strip(),
        "size": int(run(["blockdev", "--getsize64", device])),
        "logical": int(run(["blockdev", "--getss", device])),
        "physical": int(run(["blockdev", "--getpbsz", device])),
    }
    try:
        facts["dio"] = read_file(f"{sysfs}/loop/dio").strip() == "1"
    except OSError:
        facts["dio"] = False
    return facts


def bytes_read_from(device):
    # The third field of the block layer's statistics: 512-byte sectors read.
    fields = read_file(f"/sys/block/{os.path.basename(device)}/stat").split()
    return int(fields[2]) * 512


# ---- throttle

BLKIO = "/sys/fs/cgroup/blkio"


def throttle_available():
    return os.path.exists(os.path.join(BLKIO, "blkio.throttle.read_bps_device"))


def make_throttle(cleanup, majmin, bytes_per_second):
    path = os.path.join(BLKIO, f"randread-bench-{os.getpid()}-{bytes_per_second}")
    os.mkdir(path)
    cleanup.push(f"remove cgroup {path}", lambda: remove_cgroup(path))
    write_file(os.path.join(path, "blkio.throttle.read_bps_device"), f"{majmin} {bytes_per_second}\n")
    return path


def remove_cgroup(path):
    # Whatever is left in it (after an interruption) is ours; it may take a
    # moment to leave.
    for _ in range(50):
        for pid in read_file(os.path.join(path, "cgroup.procs")).split():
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


def join_cgroup(cgroup):
    """Called in the child before exec, so that every read is throttled."""
    if cgroup:
        write_file(os.path.join(cgroup, "cgroup.procs"), str(os.getpid()))


# ---- huge pages

NR_HUGEPAGES = "/proc/sys/vm/nr_hugepages"


def reserve_huge_pages(cleanup, count, path=NR_HUGEPAGES):
    """Reserves `count` more huge pages than are reserved now (for fio's
    --iomem=shmhuge), the old number put back on every way out. Returns the
    numbers before and after; raises OSError when the kernel gives fewer."""
    before = int(read_file(path))
    # Pushed first: an interruption between the two writes still restores.
    cleanup.push(f"put {path} back to {before}", lambda: write_file(path, f"{before}\n"))
    write_file(path, f"{before + count}\n")
    after = int(read_file(path))
    if after < before + count:
        raise OSError(f"asked for {before + count} huge pages in {path}, the kernel gave {after}")
    return before, after


def mount_huge_page_files(cleanup):
    """A hugetlbfs mount for the peak reader's huge-page buffers (its -H
    takes a file there), unmounted and removed on the way out."""
    path = tempfile.mkdtemp(prefix="randread-bench-hugetlbfs-")

    def undo():
        subprocess.run(["umount", path], check=False)
        os.rmdir(path)

    run(["mount", "-t", "hugetlbfs", "none", path])
    cleanup.push(f"unmount {path}", undo)
    return path
