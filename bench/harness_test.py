#!/usr/bin/env python3
"""Checks the parts of the benchmark harness (the package bench/harness/)
whose mistakes would go unseen in its results: reading randread's output
from a terminal and from the saved runs in tests/fixtures/, undoing what a
run made in the right order, and predicting the offsets that randread reads
(which the harness compares with a trace)."""

import contextlib
import io
import os
import sys
import unittest

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
from harness.cleanup import Cleanup  # noqa: E402
from harness.common import BLOCK  # noqa: E402
from harness.offsets import MersenneTwister, expected_offsets  # noqa: E402
from harness.tools import parse_randread_output  # noqa: E402


class ParseRandreadOutputTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (name, text as a terminal gives it, intervals, average, other lines)
            ("run ended by a key", "5172.000000 MB/s\r\n3322.500000 MB/s\r\n\r\n4247.250000 MB/s\r\n",
             [5172.0, 3322.5], 4247.25, []),
            ("key within the first second", "\r\n0.000000 MB/s\r\n", [], 0.0, []),
            ("failure after an interval", "49.970000 MB/s\r\nReadFile() failed: 5\r\n",
             [49.97], None, ["ReadFile() failed: 5"]),
            ("plain newlines", "1.500000 MB/s\n\n1.500000 MB/s\n", [1.5], 1.5, []),
        ]
        for name, text, intervals, average, other in cases:
            with self.subTest(name):
                self.assertEqual(parse_randread_output(text), (intervals, average, other))


class FixtureLogsTest(unittest.TestCase):
    """The saved runs in tests/fixtures/, which scripts/plot-run.sh and the
    C++ tests' support read too."""

    FIXTURES = os.path.join(os.path.dirname(BENCH), "tests", "fixtures")

    def test_saved_runs(self):
        cases = [
            # (log, how its lines end, intervals, average, other lines)
            ("run-by-key.log", "\r\n",
             [2228.0, 2177.0, 2261.0, 2449.0, 2393.0, 2398.0, 2175.0, 2217.0, 2326.0, 2274.0],
             2289.8, []),
            ("run-failed.log", "\n", [143.25, 151.0, 148.8125, 97.4375], None,
             ["DetectSectorSize() error: 25", "ReadFile() failed: 5"]),
        ]
        for log, ending, intervals, average, other in cases:
            with self.subTest(log):
                # newline="": the carriage returns reach the parser as saved.
                with open(os.path.join(self.FIXTURES, log), newline="") as f:
                    text = f.read()
                lines = text.splitlines(keepends=True)
                self.assertTrue(lines)
                self.assertTrue(all(line.endswith(ending) and not line[:-len(ending)].endswith("\r")
                                    for line in lines), f"{log}: not every line ends in {ending!r}")
                self.assertEqual(parse_randread_output(text), (intervals, average, other))


class ExpectedOffsetsTest(unittest.TestCase):
    def test_generator_is_mt19937(self):
        # The C++ standard's check value for the default-seeded mt19937.
        generator = MersenneTwister()
        for _ in range(9999):
            generator.draw()
        self.assertEqual(generator.draw(), 4123659995)

    def test_offsets_are_aligned_and_leave_room_for_a_block(self):
        for size, sector in [(64 << 20, 512), (64 << 20, 4096), (15 << 40, 512)]:
            with self.subTest(size=size, sector=sector):
                offsets = expected_offsets(size, sector, 2000)
                self.assertTrue(all(o % sector == 0 for o in offsets))
                self.assertTrue(all(0 <= o <= size - BLOCK for o in offsets))
                self.assertGreater(max(offsets), (size - BLOCK) * 0.99)

    def test_first_offset_on_15_tib(self):
        # Seen in strace of randread on a 15 TiB loop device with 512-byte sectors.
        self.assertEqual(expected_offsets(15 << 40, 512, 3),
                         [13436971735552, 2234377977344, 14938930508288])


class CleanupTest(unittest.TestCase):
    def test_a_scenario_undoes_its_own_steps_newest_first_and_the_rest_wait(self):
        done = []
        cleanup = Cleanup()
        cleanup.push("work directory", lambda: done.append("work"))
        mark = cleanup.mark()
        cleanup.push("image", lambda: done.append("image"))
        cleanup.push("loop device", lambda: done.append("loop"))
        cleanup.undo_since(mark)
        self.assertEqual(done, ["loop", "image"])
        cleanup.run_all()
        self.assertEqual(done, ["loop", "image", "work"])
        cleanup.run_all()
        self.assertEqual(done, ["loop", "image", "work"])

    def test_a_failing_step_does_not_stop_the_others(self):
        done = []

        def fail():
            raise OSError("busy")

        cleanup = Cleanup()
        cleanup.push("first", lambda: done.append("first"))
        cleanup.push("second", fail)
        cleanup.push("third", lambda: done.append("third"))
        with contextlib.redirect_stderr(io.StringIO()) as errors:
            cleanup.run_all()
        self.assertEqual(done, ["third", "first"])
        self.assertEqual(errors.getvalue(), "cleanup: second failed: busy\n")


if __name__ == "__main__":
    unittest.main()
