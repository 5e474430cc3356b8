#!/usr/bin/env python3
"""Checks the parts of the benchmark harness (the package bench/harness/)
whose mistakes would go unseen in its results: reading randread's output
(text, -v and JSON Lines) from a terminal and from the saved runs in
tests/fixtures/, the order of the tools in each round and the ratios taken
within a round, undoing what a run made in the right order (the huge pages
too), and predicting the offsets that randread reads (which the harness
compares with a trace)."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
from harness.cleanup import Cleanup  # noqa: E402
from harness.common import BLOCK  # noqa: E402
from harness.devices import reserve_huge_pages  # noqa: E402
from harness.offsets import MersenneTwister, expected_offsets  # noqa: E402
from harness.scenarios import round_order, summarise  # noqa: E402
from harness.tools import parse_randread_json, parse_randread_output  # noqa: E402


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


    def test_verbose_cases(self):
        latency = "  latency ms min 0.144 p50 0.276 p90 0.371 p99 4.620 max 7.580"
        device = ("device /dev/loop5, 256.0 MiB, sectors 512 B logical, 512 B physical, not "
                  "rotational, loop device over /dev/shm/a.img without direct I/O")
        statistics = ("confidence unknown: fewer than 3 intervals\r\n"
                      "latency ms min 0.144 p50 0.276 p90 0.379 p99 4.686 max 7.852\r\n"
                      "MiB/s by sixteenth of the device: 1677.7 1763.6\r\n"
                      "zero-filled blocks 0.0% (0 of 4196)\r\n"
                      "note: The loop device reads its backing file without direct I/O.\r\n")
        cases = [
            # (name, text, verbose, intervals, average, other lines)
            ("a -v run", f"{device}\r\n2129.000000 MB/s{latency}\r\n2067.000000 MB/s{latency}, "
             f"3 zero-filled blocks\r\n\r\n2098.000000 MB/s\r\n{statistics}", True,
             [2129.0, 2067.0], 2098.0, []),
            ("a -v run's lines are not a plain run's", f"2129.000000 MB/s{latency}\n\n2129.0 MB/s\n",
             False, [], 2129.0, [f"2129.000000 MB/s{latency}"]),
            ("-v, a failure before the first interval", f"DetectSectorSize() error: 25\n{device}\n"
             f"1.500000 MB/s{latency}\n\n1.500000 MB/s\n", True, [1.5], 1.5,
             ["DetectSectorSize() error: 25"]),
            ("-v, a failure after an interval", f"{device}\n49.970000 MB/s{latency}\n"
             "ReadFile() failed: 5\n", True, [49.97], None, ["ReadFile() failed: 5"]),
            ("-v, the device line only first", f"1.500000 MB/s{latency}\n{device}\n\n1.5 MB/s\n",
             True, [1.5], 1.5, [device]),
        ]
        for name, text, verbose, intervals, average, other in cases:
            with self.subTest(name):
                self.assertEqual(parse_randread_output(text, verbose=verbose),
                                 (intervals, average, other))


class ParseRandreadJsonTest(unittest.TestCase):
    FIXTURES = os.path.join(os.path.dirname(BENCH), "tests", "fixtures")

    def test_saved_runs(self):
        failure = '{"event":"failure","step":"ReadFile","code":5,"message":"ReadFile() failed: 5"}'
        cases = [
            # (log, intervals, average, other lines)
            ("run-by-time.jsonl", [2956.0, 1994.0, 1033.0, 992.0], 1743.75, []),
            ("run-failed.jsonl", [5972.111553784861, 2728.0], None, [failure]),
        ]
        for log, intervals, average, other in cases:
            with self.subTest(log):
                with open(os.path.join(self.FIXTURES, log)) as f:
                    self.assertEqual(parse_randread_json(f.read()), (intervals, average, other))

    def test_lines_that_are_not_a_run(self):
        text = ('{"event":"interval","mib_per_s":2.5}\nnot json\n[1]\n'
                '{"event":"summary","mib_per_s":2.5,"latency_ms":{"p50":0.3}}\n'
                '{"event":"interval","mib_per_s":9.0}\n')
        self.assertEqual(parse_randread_json(text),
                         ([2.5], 2.5, ["not json", "[1]", '{"event":"interval","mib_per_s":9.0}']))


class RoundsTest(unittest.TestCase):
    def test_two_tools_alternate_and_three_take_turns_first(self):
        self.assertEqual([round_order(["randread", "fio"], i) for i in range(3)],
                         [["randread", "fio"], ["fio", "randread"], ["randread", "fio"]])
        three = [round_order(["a", "b", "c"], i) for i in range(3)]
        for position in range(3):
            self.assertEqual(sorted(order[position] for order in three), ["a", "b", "c"])

    @staticmethod
    def made(tool, pair, mibps, peak=0):
        return {"tool": tool, "pair": pair, "mibps": mibps, "bytes": 1 << 30, "user": 0.5,
                "system": 1.0, "peak_kib": peak, "intervals": []}

    def test_ratios_are_taken_within_a_round(self):
        # The machine slowed down in round 2: each round's ratio is 2 and 1.25;
        # a ratio of the medians would be (100+10)/2 over (50+8)/2.
        runs = [self.made("randread", 1, 100.0, 5000), self.made("fio", 1, 50.0),
                self.made("fio-shmhuge", 1, 200.0), self.made("fio", 2, 8.0),
                self.made("fio-shmhuge", 2, 5.0), self.made("randread", 2, 10.0, 6000),
                self.made("fio", 3, 9.0)]  # a round left unfinished
        summary = summarise({"tools": ["randread", "fio", "fio-shmhuge"], "runs": runs,
                             "true_rate": None})
        self.assertEqual(summary["ratios"], [2.0, 1.25])
        self.assertEqual(summary["ratio"], 1.625)
        self.assertEqual(summary["fio"], 9.0)
        self.assertEqual(summary["shmhuge"]["ratios"], [0.5, 2.0])
        self.assertEqual(summary["shmhuge"]["mibps"], 102.5)
        self.assertEqual(summary["peak_kib"], 6000)

    def test_output_options_against_the_plain_run(self):
        runs = [self.made("randread-time", 1, 100.0, 5000), self.made("randread-v", 1, 99.0, 5100),
                self.made("randread-json", 1, 97.0, 5200), self.made("randread-v", 2, 50.0),
                self.made("randread-json", 2, 51.0), self.made("randread-time", 2, 50.0)]
        summary = summarise({"tools": ["randread-time", "randread-v", "randread-json"],
                             "runs": runs, "true_rate": None})
        variants = summary["variants"]
        self.assertEqual(list(variants), ["randread-time", "randread-v", "randread-json"])
        self.assertEqual(variants["randread-time"]["ratios"], [1.0, 1.0])
        self.assertEqual(variants["randread-v"]["ratios"], [0.99, 1.0])
        self.assertAlmostEqual(variants["randread-json"]["ratio"], (0.97 + 1.02) / 2)
        self.assertEqual(variants["randread-json"]["ratio_low"], 0.97)
        self.assertEqual(summary["peak_kib"], 5200)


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

    def test_the_huge_pages_go_back_to_what_they_were(self):
        with tempfile.NamedTemporaryFile("w+") as setting:
            setting.write("3\n")
            setting.flush()
            cleanup = Cleanup()
            self.assertEqual(reserve_huge_pages(cleanup, 8, path=setting.name), (3, 11))
            with open(setting.name) as f:
                self.assertEqual(f.read(), "11\n")
            cleanup.run_all()
            with open(setting.name) as f:
                self.assertEqual(f.read(), "3\n")


if __name__ == "__main__":
    unittest.main()
