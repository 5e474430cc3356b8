"""The offsets randread should read, from its generator, against the ones it
does read, seen by strace."""

import os
import re
import tempfile

from .common import BLOCK, read_file
from .tools import run_in_terminal


class MersenneTwister:
    """MT19937 seeded with 5489, as randread's block placer."""

    def __init__(self):
        self.state = [5489]
        for i in range(1, 624):
            previous = self.state[-1]
            self.state.append((1812433253 * (previous ^ (previous >> 30)) + i) & 0xFFFFFFFF)
        self.index = 624

    def draw(self):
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


def expected_offsets(size, sector, count):
    generator, mask = MersenneTwister(), ~(sector - 1) & 0xFFFFFFFF
    span = float(size - BLOCK)
    offsets = []
    for _ in range(count):
        offset = int(generator.draw() * 2.0 ** -32 * span)
        offsets.append((offset & ~0xFFFFFFFF) | (offset & 0xFFFFFFFF & mask))
    return offsets


PREAD = re.compile(r"^pread64\(\d+, .*, (\d+), (\d+)\)\s+=\s+(-?\d+)")


def trace_offsets(cleanup, binary, device, seconds, size, sector):
    """The offsets randread actually reads, seen by strace, against the ones
    its generator should give, and how they spread over the device."""
    with tempfile.TemporaryDirectory() as work:
        trace = os.path.join(work, "trace")
        run_in_terminal(cleanup, ["strace", "-e", "trace=pread64", "-e", "signal=none", "-s", "0",
                                  "-o", trace, binary, os.path.basename(device) + ":"], seconds)
        offsets = []
        for line in read_file(trace).splitlines():
            match = PREAD.match(line)
            if match and int(match.group(1)) == BLOCK:
                offsets.append(int(match.group(2)))
    expected = expected_offsets(size, sector, len(offsets))
    tenths = {min(9, offset * 10 // size) for offset in offsets}
    return {"blocks": len(offsets), "matches": offsets == expected,
            "lowest": min(offsets) / size, "highest": max(offsets) / size,
            "tenths": len(tenths), "aligned": all(offset % sector == 0 for offset in offsets)}
