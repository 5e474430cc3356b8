#!/usr/bin/env python3
"""Checks the parts of the benchmark harness whose mistakes would go unseen
in its results: reading randread's output from a terminal, and predicting
the offsets that randread reads (which the harness compares with a trace)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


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
                self.assertEqual(harness.ParseRandreadOutput(text), (intervals, average, other))


class ExpectedOffsetsTest(unittest.TestCase):
    def test_generator_is_mt19937(self):
        # The C++ standard's check value for the default-seeded mt19937.
        generator = harness.MersenneTwister()
        for _ in range(9999):
            generator.Draw()
        self.assertEqual(generator.Draw(), 4123659995)

    def test_offsets_are_aligned_and_leave_room_for_a_block(self):
        for size, sector in [(64 << 20, 512), (64 << 20, 4096), (15 << 40, 512)]:
            with self.subTest(size=size, sector=sector):
                offsets = harness.ExpectedOffsets(size, sector, 2000)
                self.assertTrue(all(o % sector == 0 for o in offsets))
                self.assertTrue(all(0 <= o <= size - harness.BLOCK for o in offsets))
                self.assertGreater(max(offsets), (size - harness.BLOCK) * 0.99)

    def test_first_offset_on_15_tib(self):
        # Seen in strace of randread on a 15 TiB loop device with 512-byte sectors.
        self.assertEqual(harness.ExpectedOffsets(15 << 40, 512, 3),
                         [13436971735552, 2234377977344, 14938930508288])


if __name__ == "__main__":
    unittest.main()
