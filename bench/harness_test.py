#!/usr/bin/env python3
"""Checks the parts of the benchmark harness (the package bench/harness/)
whose mistakes would go unseen in its results: reading randread's output
(text, -v and JSON Lines) from a terminal and from the saved runs in
tests/fixtures/, the order of the tools in each round and the ratios taken
within a round, undoing what a run made in the right order (the huge pages
too), and predicting the offsets that randread reads (which the harness
compares with a trace), fio's candidate configurations at each depth point
and the reading of their cost, the summaries of the output modes and depth
scenarios, and the page's sections and verdicts against the goals in
common.py, on made-up results; and the readers scenario's fio job (its jobs
and their seeds), its processors, and its ratios and processor time per
read from sample outputs."""

import contextlib
import csv
import io
import os
import sys
import tempfile
import types
import unittest
from unittest import mock

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
from harness.cleanup import Cleanup  # noqa: E402
from harness.report import depth, files, fio, modes, page  # noqa: E402
from harness.common import BLOCK, GOALS, MIB  # noqa: E402
from harness.devices import reserve_huge_pages  # noqa: E402
from harness.offsets import MersenneTwister, expected_offsets  # noqa: E402
from harness.profile import parse_objects, parse_perf_report, parse_perf_stat  # noqa: E402
from harness.intervals import (CANNOT_TELL, MET, NOT_MET, at_least, at_most,  # noqa: E402
                               is_wide, median_interval, within)
from harness.costs import count_instructions, parse_annotated  # noqa: E402
from harness.scenarios import (AgainstFio, DepthPoint, OutputModes, ReadersPoint,  # noqa: E402
                               count_reads, readers_fio, round_order, round_plan,
                               wants_more_rounds)
from harness.tools import (fio_argv, fio_candidates, fio_job_cost,  # noqa: E402
                           parse_peak_output, parse_randread_json, parse_randread_output,
                           peak_options, readers_options)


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
        summary = AgainstFio("ram-512", ["randread", "fio", "fio-shmhuge"], runs=runs).summarise()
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
        summary = OutputModes("modes-random", ["randread-time", "randread-v", "randread-json"],
                              runs=runs).summarise()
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


def made_run(tool, pair, mibps, peak=0, **more):
    run = {"tool": tool, "pair": pair, "mibps": mibps, "bytes": 1 << 30, "user": 0.5,
           "system": 1.0, "peak_kib": peak, "intervals": [], "load": 0.1, "busy": "",
           "others": 0.0, "first": False, "processor": pair % 2}
    run.update(more)
    return run


class MedianIntervalTest(unittest.TestCase):
    def test_known_samples(self):
        cases = [
            # (samples, median, low, high, confidence): with n sorted, the k-th
            # lowest and highest hold the median with 1 - 2 P(Binomial(n, 1/2) < k).
            ([3.0], 3.0, 3.0, 3.0, 0.0),
            ([5, 1, 4, 2, 3], 3, 1, 5, 1 - 2 / 32),
            ([6, 5, 4, 3, 2, 1], 3.5, 1, 6, 1 - 2 / 64),
            (list(range(1, 10)), 5, 2, 8, 1 - 2 * 10 / 512),
            (list(range(1, 11)), 5.5, 2, 9, 1 - 2 * 11 / 1024),
            (list(range(12, 0, -1)), 6.5, 3, 10, 1 - 2 * 79 / 4096),
            # 17 rounds: P(B < 5) = 3214/131072 = 0.0245, P(B < 6) = 0.0717.
            ([x / 10 for x in range(17)], 0.8, 0.4, 1.2, 1 - 2 * 3214 / 131072),
        ]
        for samples, median, low, high, confidence in cases:
            with self.subTest(n=len(samples)):
                found = median_interval(samples)
                self.assertEqual(found[:3], (median, low, high))
                self.assertAlmostEqual(found[3], confidence)
        self.assertTrue(all(v != v for v in median_interval([])[:3]))

    def test_verdicts_from_the_interval(self):
        cases = [
            # (low, high, goal, at least, at most)
            (1.01, 1.10, 1.00, MET, NOT_MET),
            (1.00, 1.10, 1.00, MET, CANNOT_TELL),
            (0.95, 1.05, 1.00, CANNOT_TELL, CANNOT_TELL),
            (0.90, 0.99, 1.00, NOT_MET, MET),
            (0.90, 1.00, 1.00, CANNOT_TELL, MET),
        ]
        for low, high, goal, least, most in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(at_least(low, high, goal), least)
                self.assertEqual(at_most(low, high, goal), most)
        # Below 95% (fewer than 6 rounds) nothing can be told.
        for rule in (at_least, at_most):
            self.assertEqual(rule(1.1, 1.2, 1.0, confidence=0.9375), CANNOT_TELL)
            self.assertEqual(rule(0.8, 0.9, 1.0, confidence=0.9375), CANNOT_TELL)
        self.assertEqual(within(0.99, 1.01, 1.0, 0.02, confidence=0.5), CANNOT_TELL)
        for low, high, met in [(0.99, 1.01, MET), (0.97, 1.01, CANNOT_TELL),
                               (1.03, 1.05, NOT_MET), (0.90, 0.97, NOT_MET)]:
            self.assertEqual(within(low, high, 1.0, 0.02), met, (low, high))

    def test_wide_scatter(self):
        # 6 rounds: the interval is the lowest and the highest.
        self.assertFalse(is_wide([1.0, 1.02, 0.98, 1.01, 0.99, 1.03]))
        self.assertTrue(is_wide([1.0, 1.02, 0.88, 1.01, 0.99, 1.03]))
        self.assertTrue(is_wide([1.0]))
        # 12 rounds: the 3rd and 10th, so one stray round each side is not wide.
        self.assertFalse(is_wide([0.5, 1.0, 1.01, 1.02, 1.03, 1.04, 1.0, 0.99, 0.98, 0.97, 1.0,
                                  1.6]))


class RoundPlanTest(unittest.TestCase):
    def test_each_order_runs_on_each_processor(self):
        plans = [round_plan(["randread", "fio"], i, [0, 1]) for i in range(4)]
        self.assertEqual(plans, [(["randread", "fio"], 0), (["randread", "fio"], 1),
                                 (["fio", "randread"], 0), (["fio", "randread"], 1)])
        three = {(tuple(order), cpu) for order, cpu in
                 (round_plan(["a", "b", "c"], i, [2, 5]) for i in range(6))}
        self.assertEqual(len(three), 6)
        self.assertEqual(round_plan(["a", "b"], 3, None), (["b", "a"], None))

    def test_rounds_are_added_where_a_deciding_ratio_scatters(self):
        def runs(randread, fio, peak):
            found = []
            for pair, (mine, theirs, top) in enumerate(zip(randread, fio, peak), start=1):
                found += [made_run("randread-depth", pair, mine), made_run("fio-libaio", pair, theirs),
                          made_run("io_uring-peak", pair, top)]
            return found
        point = DepthPoint("depth-4k-q32", 4096, 32, {"fio-libaio": []}, peak=True)
        tools = point.tools
        self.assertEqual(tools, ["randread-depth", "fio-libaio", "io_uring-peak"])
        steady = [100, 101, 99, 100, 102, 98]
        self.assertFalse(wants_more_rounds(point, runs(steady, steady, steady), tools))
        self.assertTrue(wants_more_rounds(point, runs(steady, steady, [100, 130, 99, 100, 102, 98]),
                                          tools))
        self.assertTrue(wants_more_rounds(point, runs(steady, [100, 101, 80, 100, 102, 98], steady),
                                          tools))
        # Elsewhere each randread run against each fio run of its round: the
        # peak reader's scatter does not count there.
        plain = AgainstFio("ram-512", ["randread-depth", "fio-libaio", "io_uring-peak"])
        self.assertFalse(wants_more_rounds(plain, runs(steady, steady, [100, 130, 99, 100, 102,
                                                                      98]), tools))


class PeakReaderTest(unittest.TestCase):
    def test_options_at_each_point(self):
        self.assertEqual(peak_options(4096, 32, 3),
                         ["-d32", "-s8", "-c8", "-b4096", "-p0", "-t1", "-r3"])
        self.assertEqual(peak_options(4096, 1, 3)[:3], ["-d1", "-s1", "-c1"])
        self.assertEqual(peak_options(MIB, 8, 5)[:4], ["-d8", "-s2", "-c2", "-b1048576"])

    def test_per_second_lines_not_the_maximum(self):
        text = ("submitter=0, tid=10005, file=/dev/loop0, nfiles=1, node=-1\n"
                "polled=0, fixedbufs=1, register_files=1, buffered=0, QD=32\n"
                "Engine=io_uring, sq_ring=32, cq_ring=32\n"
                "IOPS=492.01K, BW=1921MiB/s, IOS/call=8/7\n"
                "IOPS=573.59K, BW=2.24GiB/s, IOS/call=8/8\n"
                "IOPS=85137, BW=332MiB/s, IOS/call=1/1\n"
                "IOPS=1.25M, BW=4.77GiB/s, IOS/call=8/8\n"
                "Exiting on timeout\nMaximum IOPS=1.25M\n")
        self.assertEqual(parse_peak_output(text), [492010.0, 573590.0, 85137.0, 1250000.0])
        self.assertEqual(parse_peak_output("Maximum IOPS=573.59K\n"), [])


class ProfileTest(unittest.TestCase):
    """Reading perf's reports for the page's section on where the time goes."""

    def test_perf_reports(self):
        flat = ("# Overhead  Shared Object      Symbol\n#\n"
                "    11.90%  liburing.so.2.3    [.] 0x0000000000002b95\n"
                "     5.40%  [kernel.kallsyms]  [k] io_import_reg_buf\n"
                "     1.20%  randread           [.] QueuedReader::ReadNext()\n\n")
        self.assertEqual([(round(share, 6), *rest) for share, *rest in parse_perf_report(flat)], [
            (0.119, "liburing.so.2.3", "0x0000000000002b95", "user"),
            (0.054, "[kernel.kallsyms]", "io_import_reg_buf", "kernel"),
            (0.012, "randread", "QueuedReader::ReadNext()", "user")])
        objects = "#\n    77.88%  [kernel.kallsyms]   \n    12.35%  randread            \n"
        self.assertEqual({name: round(share, 6) for name, share in parse_objects(objects).items()},
                         {"[kernel.kallsyms]": 0.7788, "randread": 0.1235})
        stat = ("# started on Mon Dec 14\n\n162.35,msec,task-clock,162350000,100.00,0.95,CPUs\n"
                "2670,,context-switches,162350000,100.00,16.4,K/sec\n"
                "<not supported>,,instructions,0,100.00,,\n")
        self.assertEqual(parse_perf_stat(stat), {"task-clock": 162.35, "context-switches": 2670})

    def test_the_page_holds_the_profile_or_says_how_to_make_it(self):
        with tempfile.TemporaryDirectory() as work:
            self.assertIn("`sudo bash bench/profile.sh`", page.profile_section(work)[-1])
            with open(os.path.join(work, "profile.md"), "w") as f:
                f.write("## Where randread's time per read goes\n\nmeasured\n")
            self.assertEqual(page.profile_section(work),
                             ["", "## Where randread's time per read goes", "", "measured"])


class InstructionsTest(unittest.TestCase):
    """Instructions per block: a long run's count less a short one's, over the
    blocks the long one read beyond the short one, so that no function of
    the program need be named."""

    ANNOTATED = """--------------------------------------------------------------------------------
Ir
--------------------------------------------------------------------------------
{total} (100.0%)  PROGRAM TOTALS

--------------------------------------------------------------------------------
Ir                 file:function
--------------------------------------------------------------------------------
{loop} (60.00%)  ./src/measure/throughput_loop.cpp:Loop(int) [/build/randread]
{start} (20.00%)  ./elf/./elf/dl-lookup.c:do_lookup_x [/usr/lib/ld-linux-x86-64.so.2]
 2,000 ( 1.00%)  ???:memcmp [/usr/lib/libc.so.6]
 1,000 ( 0.50%)  ./string/memcmp.S:memcmp [/usr/lib/libc.so.6]

 5,000 ( 2.00%)      if (zeroFilled) {{
"""

    def test_the_table_of_functions(self):
        text = self.ANNOTATED.format(total="1,000,000", loop="600,000", start="200,000")
        self.assertEqual(parse_annotated(text), (1000000, {"Loop(int)": 600000,
                                                           "do_lookup_x": 200000,
                                                           "memcmp": 3000}))

    def test_start_and_end_cancel_out(self):
        # Both runs start alike (200,000 in the loader); the long one reads 1,000
        # blocks more, at 500 instructions each in the loop.
        counts = {3: (300 * MIB, "900,000", "300,000"), 6: (1300 * MIB, "1,400,000", "800,000")}
        runs = []

        def callgrind(cleanup, argv, device, seconds):
            runs.append((argv, seconds))
            read, total, loop = counts[seconds]
            return (read, *parse_annotated(self.ANNOTATED.format(total=total, loop=loop,
                                                                 start="200,000")))
        with mock.patch("harness.costs.callgrind", callgrind):
            counted = count_instructions(Cleanup(), "/bin/randread", "/dev/loop7")
        self.assertEqual(runs, [(["/bin/randread", "loop7:"], 3), (["/bin/randread", "loop7:"], 6)])
        self.assertEqual((counted["blocks"], counted["per_block"]), (1000, 500.0))
        self.assertEqual(counted["functions"][:2], [("Loop(int)", 500.0), ("do_lookup_x", 0.0)])
        counts[6] = (300 * MIB + 4096, "950,000", "350,000")
        with mock.patch("harness.costs.callgrind", callgrind):
            with self.assertRaisesRegex(RuntimeError, "read no more"):
                count_instructions(Cleanup(), "/bin/randread", "/dev/loop7")


class FioCandidatesTest(unittest.TestCase):
    def test_engines_by_depth_and_huge_pages_from_64_kib(self):
        q1 = fio_candidates(4096, 1, huge_pages=True)
        # No polling thread: pinned, it would spin on the reader's processor.
        self.assertEqual(list(q1), ["fio-psync", "fio-libaio", "fio-io_uring",
                                    "fio-io_uring-batched"])
        self.assertFalse(any("--iomem=shmhuge" in o for o in q1.values()))
        q32 = fio_candidates(4096, 32, huge_pages=True)
        self.assertNotIn("fio-psync", q32)
        self.assertEqual(q32["fio-io_uring-batched"],
                         ["--ioengine=io_uring", "--fixedbufs", "--registerfiles",
                          "--iodepth_batch_submit=8", "--iodepth_batch_complete_min=8"])
        self.assertFalse(any("--sqthread_poll" in o for o in q32.values()))
        big = fio_candidates(MIB, 8, huge_pages=True)
        self.assertTrue(all(o[-1] == "--iomem=shmhuge" for o in big.values()))
        self.assertIn("--iodepth_batch_complete_min=2", big["fio-io_uring-batched"])
        self.assertFalse(any("--iomem=shmhuge" in o
                             for o in fio_candidates(MIB, 8, huge_pages=False).values()))
        self.assertIn("--iodepth_batch_submit=1", q1["fio-io_uring-batched"])


class DepthCostTest(unittest.TestCase):
    def test_fio_job_cost_from_its_report(self):
        # 2% user and 8% system over a 3 s job: 0.3 s for 30,000 reads.
        fio = {"jobs": [{"usr_cpu": 2.0, "sys_cpu": 8.0, "job_runtime": 3000,
                         "read": {"total_ios": 30000}}]}
        user, system, reads = fio_job_cost(fio)
        self.assertAlmostEqual(user, 0.06)
        self.assertAlmostEqual(system, 0.24)
        self.assertEqual(reads, 30000)

    def test_reads_and_cpu_per_read(self):
        # fio's from its job's report, not from wait4 (which counts its parent too).
        fio = {"tool": "fio-libaio", "job_user": 0.06, "job_system": 0.24, "reads": 30000,
               "user": 9, "system": 9}
        count_reads(fio, 4096)
        self.assertAlmostEqual(fio["cpu_per_read"], 10e-6)
        self.assertAlmostEqual(fio["user_per_read"], 2e-6)
        self.assertAlmostEqual(fio["system_per_read"], 8e-6)
        for tool in ("randread-depth", "io_uring-peak"):
            mine = {"tool": tool, "user": 0.1, "system": 0.3, "bytes": 40000 * 4096 + 100}
            count_reads(mine, 4096)
            self.assertEqual(mine["reads"], 40000)
            self.assertAlmostEqual(mine["cpu_per_read"], 10e-6)
            self.assertAlmostEqual(mine["user_per_read"], 2.5e-6)


class ReadersTest(unittest.TestCase):
    """The readers scenario: randread -j N against fio's best configuration
    as N jobs."""

    def test_fio_runs_its_best_configuration_as_jobs_with_seeds_of_their_own(self):
        jobs = readers_fio(MIB, 8, 2, huge=True)
        self.assertEqual(list(jobs), ["fio-io_uring-batched"])
        argv = fio_argv("/dev/loop7", 3, 512, block=MIB, depth=8,
                        options=jobs["fio-io_uring-batched"])
        for option in ("--numjobs=2", "--group_reporting", "--randrepeat=0", "--iomem=shmhuge",
                       "--bs=1048576", "--iodepth=8", "--fixedbufs", "--direct=1"):
            self.assertEqual(argv.count(option), 1, option)
        # One seed for all jobs would have them read the same offsets.
        self.assertFalse(any(a.startswith("--randseed") for a in argv))
        self.assertEqual(readers_options(4096, 32, 2),
                         ["-j", "2", "-b", "4096", "-q", "32", "--json"])

    def test_the_depth_point_of_the_same_run_picks_fio_configuration(self):
        def readers(block, depth):
            return ReadersPoint("readers", block, depth, 1, "random", huge=False)

        def picked_at(block, depth, best):
            point = DepthPoint(f"depth-{block}-q{depth}", block, depth,
                               fio_candidates(block, depth, False))
            point.summary = {"best": best}
            return point
        # A readers point of the same block size and depth is no depth point.
        other = readers(4096, 32)
        other.summary = {"best": "fio-psync"}
        done = [picked_at(4096, 1, "fio-psync"), other, picked_at(4096, 32, "fio-libaio")]
        picked = readers(4096, 32)
        picked.before(done)
        self.assertEqual(picked.tools, ["randread-readers", "fio-libaio"])
        self.assertEqual(picked.fio_jobs, {"fio-libaio": ["--ioengine=libaio", "--numjobs=1",
                                                          "--group_reporting"]})
        self.assertEqual(picked.fio_from, "depth-4096-q32")
        alone = readers(MIB, 8)
        alone.before(done)
        self.assertEqual(alone.tools, ["randread-readers", "fio-io_uring-batched"])
        self.assertIsNone(alone.fio_from)

    def test_two_readers_run_on_two_processors(self):
        tools = ["randread-readers", "fio-libaio"]
        self.assertEqual([round_plan(tools, i, [0, 1], readers=2) for i in range(3)],
                         [(tools, "0,1"), (tools, "0,1"), (tools[::-1], "0,1")])
        self.assertEqual(round_plan(tools, 3, [0, 1, 2, 3], readers=2)[1], "0,3")
        self.assertEqual(round_plan(tools, 0, [5], readers=2)[1], "5")
        self.assertEqual(round_plan(tools, 1, [0, 1], readers=1)[1], 1)

    def test_grouped_jobs_cost_their_sum(self):
        # fio 3.33, two 2 s jobs with --group_reporting: their run times summed.
        grouped = {"jobs": [{"usr_cpu": 13.575, "sys_cpu": 30.425, "job_runtime": 4000,
                             "read": {"total_ios": 602294}}]}
        user, system, reads = fio_job_cost(grouped)
        self.assertAlmostEqual(user, 0.543)
        self.assertAlmostEqual(system, 1.217)
        self.assertEqual(reads, 602294)
        apart = {"jobs": grouped["jobs"] * 2}
        with self.assertRaisesRegex(RuntimeError, "2 jobs"):
            fio_job_cost(apart)

    @staticmethod
    def rounds(mine, theirs, block=4096):
        """Runs as the harness records them: per round randread's rate and
        processor seconds, fio's rate and its jobs' processor seconds, each
        over 200,000 reads."""
        runs = []
        for pair, ((rate, seconds), (fio_rate, fio_seconds)) in enumerate(zip(mine, theirs), 1):
            randread = made_run("randread-readers", pair, rate, bytes=200000 * block + 100,
                                user=seconds / 4, system=seconds * 3 / 4)
            fio = made_run("fio-io_uring", pair, fio_rate, job_user=fio_seconds / 2,
                           job_system=fio_seconds / 2, reads=200000)
            for run in (randread, fio):
                count_reads(run, block)
            runs += [randread, fio]
        return runs

    def test_ratio_and_cpu_per_read_within_each_round(self):
        runs = self.rounds([(400.0, 0.4), (450.0, 0.5), (600.0, 0.3)],
                           [(500.0, 0.5), (450.0, 0.5), (500.0, 0.6)])
        point = ReadersPoint("readers-random-4k-q32-j2", 4096, 32, 2, "random", False,
                             runs=runs)
        point.tools = ["randread-readers", "fio-io_uring"]
        summary = point.summarise()
        self.assertEqual(summary["best"], "fio-io_uring")
        self.assertEqual(summary["buffers_kib"], 256)
        mine = summary["randread"]
        self.assertEqual(mine["ratios"], [0.8, 1.0, 1.2])
        self.assertEqual([round(r, 9) for r in mine["cpu_ratios"]], [0.8, 1.0, 0.5])
        self.assertAlmostEqual(mine["cpu_per_read"], 1.2 / 600000)
        median, low, high, confidence = mine["spread"]["cpu"]
        self.assertEqual([round(x * 1e6, 9) for x in (median, low, high)], [2.0, 1.5, 2.5])
        self.assertAlmostEqual(confidence, 0.75)
        self.assertAlmostEqual(summary["candidates"]["fio-io_uring"]["spread"]["cpu"][0], 2.5e-6)

    def test_page_and_verdicts(self):
        def point(data, readers, rate):
            # Six rounds: randread's rate `rate` times fio's, at 0.8 of its processor
            # time per read.
            runs = self.rounds([(100.0 * rate * (1 + k / 100), 0.4) for k in range(6)],
                               [(100.0 * (1 + k / 100), 0.5) for k in range(6)])
            scenario = ReadersPoint(f"readers-{data}-4k-q32-j{readers}", 4096, 32, readers,
                                    data, False, runs=runs, description="made up")
            scenario.tools = ["randread-readers", "fio-io_uring"]
            scenario.fio_jobs = {"fio-io_uring": ["--ioengine=io_uring", f"--numjobs={readers}",
                                                  "--group_reporting"]}
            scenario.fio_from, scenario.cpus, scenario.facts = "depth-4k-q32", [0, 1], facts()
            scenario.summary = scenario.summarise()
            return scenario
        points = [point("random", 1, 1.05), point("random", 2, 0.9)]
        self.assertEqual([met for met, _ in depth.readers_verdicts(points)],
                         [MET, MET, NOT_MET, MET])
        self.assertEqual(depth.readers_verdicts(points)[2][1],
                         "readers-random-4k-q32-j2 throughput ≥ 1.00× fio's best (fio-io_uring, "
                         "2 jobs): median 0.900, interval 0.900–0.900")
        lines = depth.readers_section(points, arguments())
        self.assertIn("| 4 KiB Q32 | random data | 2 | 6 | fio-io_uring (picked at depth-4k-q32) "
                      "| `--ioengine=io_uring --numjobs=2 --group_reporting` | 23,616 | 26,240 | "
                      "0.900 (0.900–0.900) | 2.000 (2.000–2.000) | 2.500 (2.500–2.500) | "
                      "0.800 (0.800–0.800) |", lines)
        # Two readers against one: rate ×0.9/1.05, the same processor time per read.
        self.assertIn("| 4 KiB Q32 | random data | 0.86 | 1.00 | 1.00 | 1.00 |", lines)
        self.assertIn("`taskset -c 0,1`", "\n".join(lines))
        self.assertIn("one randread reader spent 2.00 µs of processor time per read, user and "
                      "system: at most 500,000 reads a second", lines[-1])
        # A readers point is no depth point, nor the other way round.
        self.assertEqual(depth.depth_section(points, arguments()), [])
        self.assertEqual(depth.depth_verdicts(points), [])


class SummariesTest(unittest.TestCase):
    def test_depth_point_against_the_best_fio_configuration(self):
        runs = [
            made_run("randread-depth", 1, 100.0, 9000, cpu=0.2, reads=20000),
            made_run("fio-libaio", 1, 80.0, cpu=0.3, reads=20000),
            made_run("fio-io_uring", 1, 90.0, cpu=0.1, reads=10000),
            made_run("randread-depth", 2, 50.0, 9100, cpu=0.2, reads=20000),
            made_run("fio-libaio", 2, 60.0, cpu=0.3, reads=10000),
            made_run("fio-io_uring", 2, 40.0, cpu=0.1, reads=10000),
            made_run("fio-libaio", 3, 70.0, cpu=0.3, reads=10000),
            made_run("fio-io_uring", 3, 100.0, cpu=0.1, reads=10000),
        ]
        summary = DepthPoint("depth-4k-q32", 4096, 32, {"fio-libaio": [], "fio-io_uring": []},
                             runs=runs).summarise()
        # Medians: libaio 70, io_uring 90: io_uring is the best.
        self.assertEqual(summary["best"], "fio-io_uring")
        mine = summary["randread"]
        self.assertEqual(mine["ratios"], [100 / 90, 50 / 40])
        self.assertEqual(mine["mibps"], 75.0)
        self.assertEqual(mine["iops"], 75.0 * MIB / 4096)
        self.assertAlmostEqual(mine["cpu_per_read"], 0.4 / 40000)
        self.assertAlmostEqual(summary["candidates"]["fio-libaio"]["cpu_per_read"], 0.9 / 40000)
        self.assertEqual(summary["buffers_kib"], 128)
        self.assertEqual(summary["peak_kib"], 9100)
        # Per round: randread 0.2 s / 20000 reads against io_uring's 0.1 s / 10000.
        self.assertEqual(mine["cpu_ratios"], [1.0, 1.0])

    def test_depth_point_against_the_peak_reader_and_cpu_per_read(self):
        runs = []
        for pair, (mine, peak, user) in enumerate([(100.0, 125.0, 0.01), (90.0, 100.0, 0.02),
                                                   (80.0, 100.0, 0.03)], start=1):
            runs += [made_run("randread-depth", pair, mine, 9000, cpu=0.2, reads=100000,
                              user_per_read=user / 100000, system_per_read=(0.2 - user) / 100000),
                     made_run("fio-io_uring", pair, 100.0, cpu=0.4, reads=100000,
                              user_per_read=0.1 / 100000, system_per_read=0.3 / 100000),
                     made_run("io_uring-peak", pair, peak, cpu=0.1, reads=100000,
                              user_per_read=0.01 / 100000, system_per_read=0.09 / 100000)]
        summary = DepthPoint("depth-4k-q32", 4096, 32, {"fio-io_uring": []}, peak=True,
                             runs=runs).summarise()
        # The peak reader is beside fio, never its best.
        self.assertEqual(summary["best"], "fio-io_uring")
        self.assertNotIn("io_uring-peak", summary["candidates"])
        mine = summary["randread"]
        self.assertEqual(mine["against_peak"]["ratios"], [0.8, 0.9, 0.8])
        self.assertEqual(mine["against_peak"]["interval"], (0.8, 0.9))
        self.assertAlmostEqual(mine["against_peak"]["confidence"], 0.75)
        self.assertEqual(mine["cpu_ratios"], [0.5, 0.5, 0.5])
        median, low, high, _ = mine["spread"]["user"]
        self.assertAlmostEqual(median, 0.2e-6)
        self.assertAlmostEqual(low, 0.1e-6)
        self.assertAlmostEqual(high, 0.3e-6)
        self.assertAlmostEqual(summary["peak"]["spread"]["cpu"][0], 1e-6)
        self.assertAlmostEqual(summary["peak"]["iops"], 100.0 * MIB / 4096)

    def test_output_modes_against_fio_and_the_plain_run(self):
        runs = [made_run("fio-shmhuge", 1, 100.0), made_run("randread-time", 1, 110.0, 5000),
                made_run("randread-v", 1, 99.0, 5100), made_run("randread-json", 1, 88.0, 5200),
                made_run("randread-time", 2, 50.0), made_run("randread-v", 2, 60.0),
                made_run("randread-json", 2, 40.0), made_run("fio-shmhuge", 2, 40.0)]
        summary = OutputModes("modes-random", ["fio-shmhuge", "randread-time", "randread-v",
                                               "randread-json"], runs=runs).summarise()
        self.assertEqual(summary["reference"], "fio-shmhuge")
        self.assertEqual(summary["fio"], 70.0)
        self.assertEqual(summary["against_fio"]["randread-time"]["ratios"], [1.1, 1.25])
        self.assertEqual(summary["against_fio"]["randread-json"]["ratios"], [0.88, 1.0])
        self.assertEqual(summary["variants"]["randread-v"]["ratios"], [0.9, 1.2])
        self.assertEqual(summary["peak_kib"], 5200)

    def test_best_fio_configuration_per_scenario(self):
        runs = [made_run("randread", 1, 100.0), made_run("fio", 1, 50.0),
                made_run("fio-shmhuge", 1, 125.0), made_run("fio", 2, 60.0),
                made_run("fio-shmhuge", 2, 100.0), made_run("randread", 2, 110.0)]
        summary = AgainstFio("ram-512", ["randread", "fio", "fio-shmhuge"], runs=runs).summarise()
        self.assertEqual(summary["best"]["tool"], "fio-shmhuge")
        self.assertEqual(summary["best"]["ratios"], [0.8, 1.1])


def ratio(value, low=None, high=None, **more):
    found = {"ratio": value, "ratio_low": low or value, "ratio_high": high or value,
             "interval": (low or value, high or value), "confidence": 0.96875,
             "ratios": [value], "mibps": 100.0 * value, "cpu": (0.001, 0.01), "peak_kib": 5000}
    found.update(more)
    return found


def facts():
    return {"size": 2 << 30, "logical": 512, "physical": 512, "dio": True}


def against_fio_scenario(name, best_ratio, peak_kib=5000, true_rate=None):
    summary = {"randread": 100.0, "fio": 90.0, "ratio": 1.1, "ratio_low": 1.0,
               "ratio_high": 1.2, "ratios": [1.1], "peak_kib": peak_kib,
               "cpu": {"randread": (0.001, 0.01), "fio": (0.002, 0.02)},
               "shmhuge": ratio(best_ratio, huge_pages=1),
               "best": dict(ratio(best_ratio), tool="fio-shmhuge")}
    if true_rate:
        summary.update(average_error=0.001, interval_error=0.02, intervals_outside=1,
                       intervals_counted=9, interval_error_median=0.0,
                       fio_average_error=0.0, fio_interval_error=0.0)
    return made_up(AgainstFio(name, ["randread", "fio", "fio-shmhuge"], true_rate=true_rate,
                              runs=[made_run("randread", 1, 100.0, peak_kib),
                                    made_run("fio", 1, 90.0),
                                    made_run("fio-shmhuge", 1, 100.0 / best_ratio,
                                             huge_pages=1)]), summary)


def made_up(scenario, summary):
    """A scenario as its run leaves it, with a made-up summary."""
    scenario.description, scenario.facts, scenario.summary = "made up", facts(), summary
    return scenario


def modes_scenario(name, to_fio):
    """to_fio: each mode's median ratio to fio, in the order no option, -v, --json."""
    tools = ["randread-time", "randread-v", "randread-json"]
    scenario = made_up(OutputModes(name, ["fio-shmhuge"] + tools,
                                   runs=[made_run(t, 1, 100.0, 5000) for t in tools]),
                       {"reference": "fio-shmhuge", "fio": 100.0, "peak_kib": 5000,
                        "variants": {t: ratio(r / to_fio[0]) for t, r in zip(tools, to_fio)},
                        "against_fio": {t: ratio(r) for t, r in zip(tools, to_fio)}})
    scenario.description = f"{name} device; three modes"
    return scenario


def cpu(user, system, low=0.9, high=1.1):
    """A made-up spread of processor time per read: median, interval, confidence."""
    return {key: (v, v * low, v * high, 0.96875)
            for key, v in (("user", user), ("system", system), ("cpu", user + system))}


def depth_scenario(block, depth, ratio_to_best, mine_cpu, best_cpu, peak_kib, to_peak=None,
                   mine_user=None):
    """A depth point's made-up summary: randread's ratio to fio's best (its
    interval ±2%), its and fio's best's CPU per read (the per-round ratio
    of the two ±5%), its ratio to the peak reader (±2%) and its user time
    per read (±10%)."""
    best = "fio-io_uring-batched"
    jobs = fio_candidates(block, depth, huge_pages=True)
    candidates = {tool: {"mibps": 50.0, "iops": 50.0 * MIB / block, "cpu_per_read": 9e-6,
                         "spread": cpu(1e-6, 8e-6)} for tool in jobs}
    candidates[best] = {"mibps": 100.0, "iops": 100.0 * MIB / block, "cpu_per_read": best_cpu,
                        "spread": cpu(best_cpu / 4, best_cpu * 3 / 4)}
    mine = dict(ratio(ratio_to_best, ratio_to_best * 0.98, ratio_to_best * 1.02), iops=0.0,
                cpu_per_read=mine_cpu, peak_kib=peak_kib,
                spread=cpu(mine_user if mine_user is not None else mine_cpu / 4,
                           mine_cpu - (mine_user if mine_user is not None else mine_cpu / 4)),
                cpu_ratio=mine_cpu / best_cpu, cpu_interval=(mine_cpu / best_cpu * 0.95,
                                                             mine_cpu / best_cpu * 1.05),
                cpu_confidence=0.96875)
    summary = {"block": block, "depth": depth, "candidates": candidates, "best": best,
               "buffers_kib": block * depth // 1024, "peak_kib": peak_kib, "randread": mine}
    if to_peak is not None:
        summary["peak"] = {"mibps": 100.0 / to_peak, "iops": 100.0 / to_peak * MIB / block,
                           "cpu_per_read": 1e-6, "spread": cpu(0.1e-6, 0.9e-6)}
        mine["against_peak"] = ratio(to_peak, to_peak * 0.98, to_peak * 1.02)
    point = made_up(DepthPoint(f"depth-{block // 1024}k-q{depth}", block, depth, jobs, rounds=6,
                               runs=[made_run("randread-depth", 1, 100.0 * ratio_to_best,
                                              peak_kib)]), summary)
    point.cpus = [0, 1]
    return point


def arguments(**more):
    found = types.SimpleNamespace(quick=True, pairs=2, seconds=3, mode_seconds=3, depth_rounds=2,
                                  depth_seconds=2, max_rounds=2, cpus=[0, 1], baseline=None,
                                  baseline_label=None,
                                  huge={"asked": 16, "before": 0, "after": 16, "error": None})
    for key, value in more.items():
        setattr(found, key, value)
    return found


class VerdictsTest(unittest.TestCase):
    """Each verdict on the page against its goal in common.py."""

    def verdicts(self, scenarios, huge=None):
        return [(met, text) for met, text in page.verdicts(scenarios, huge or {})]

    def test_throughput_against_the_best_fio_configuration(self):
        cases = [
            # (median, interval, verdict)
            (1.0, (1.0, 1.0), MET), (1.02, (1.01, 1.03), MET), (0.99, (0.98, 0.995), NOT_MET),
            (1.05, (0.97, 1.10), CANNOT_TELL), (0.95, (0.90, 1.00), CANNOT_TELL),
        ]
        for best, (low, high), met in cases:
            with self.subTest(best=best):
                scenario = against_fio_scenario("ram-512", best)
                scenario.summary["best"]["interval"] = (low, high)
                found = fio.throughput_verdicts([scenario], {})
                self.assertEqual(found, [(met, "ram-512 throughput ≥ 1.00× fio's best "
                                               f"configuration (fio-shmhuge): median {best:.3f}, "
                                               f"interval {low:.3f}–{high:.3f}")])
        scenario = against_fio_scenario("ram-512", 1.2)
        scenario.summary["best"].update(interval=(1.1, 1.3), confidence=0.9375)
        self.assertEqual(fio.throughput_verdicts([scenario], {}), [(
            CANNOT_TELL, "ram-512 throughput ≥ 1.00× fio's best configuration (fio-shmhuge): "
            "median 1.200, interval 1.100–1.300 (93.8% only: too few rounds)")])

    def test_throttled_scenarios_have_accuracy_goals_not_throughput(self):
        throttled = against_fio_scenario("throttle-50", 0.9, true_rate=50)
        self.assertEqual(fio.throughput_verdicts([throttled], {}), [])
        self.assertEqual([met for met, _ in fio.accuracy_verdicts([throttled])], [True, False])

    def test_peak_rss_goal_is_six_mib_and_read_from_common(self):
        cases = [(5.8, True), (6.0, True), (6.1, False)]
        for mib, met in cases:
            with self.subTest(mib=mib):
                found = page.memory_verdicts([against_fio_scenario("ram-512", 1.0,
                                                                     int(mib * 1024))])
                self.assertEqual([m for m, _ in found], [met])
                self.assertIn("≤ 6 MiB", found[0][1])
        with mock.patch.dict(GOALS, peak_rss_kib=4096):
            found = page.memory_verdicts([against_fio_scenario("ram-512", 1.0, 5939)])
            self.assertEqual(found, [(False, "peak RSS ≤ 4 MiB at 1 MiB depth 1 on every device: "
                                             "at most 5.80 MiB")])

    def test_output_modes_against_fio_and_against_no_option(self):
        found = modes.modes_verdicts([modes_scenario("modes-zeros", [1.01, 0.995, 0.97])])
        self.assertEqual([met for met, _ in found], [MET, NOT_MET, NOT_MET, MET, NOT_MET])
        self.assertEqual(found[2][1], "modes-zeros: randread --json ≥ 1.00× fio's best "
                                      "(fio-shmhuge): median 0.970, interval 0.970–0.970")
        self.assertTrue(found[4][1].endswith("within 2% of no option's throughput: median "
                                             "ratio 0.960, interval 0.960–0.960"))

    def test_zero_check_cost_in_time(self):
        scenarios = [modes_scenario("modes-random", [1.25, 1.0, 0.8]),
                     modes_scenario("modes-zeros", [1.2375, 0.97, 0.816])]
        costs = modes.zero_check_costs(scenarios)
        self.assertAlmostEqual(costs["randread-time"]["cost"], 0.01)
        self.assertAlmostEqual(costs["randread-v"]["cost"], 0.03)
        self.assertAlmostEqual(costs["randread-json"]["cost"], -0.02)
        self.assertEqual([met for met, _ in modes.zero_check_verdicts(scenarios)],
                         [True, False, True])
        self.assertEqual(modes.zero_check_costs(scenarios[:1]), {})

    def test_depth_points(self):
        # The made-up intervals: ratios ±2%, the CPU ratio ±5%, user time ±10%.
        cases = [
            # (name, ratio to fio's best, to the peak reader, randread's and fio's µs per
            #  read, randread's user µs per read, peak KiB, verdicts: fio's best, the peak
            #  reader, CPU per read, user CPU per read, peak RSS)
            ("all met", 1.03, 1.03, 2e-6, 2e-6, 0.12e-6, 128 + 6144,
             [MET, MET, CANNOT_TELL, MET, True]),
            ("slower", 0.95, 0.9, 1e-6, 2e-6, 0.1e-6, 1000,
             [NOT_MET, NOT_MET, MET, MET, True]),
            ("within the scatter", 1.01, 0.99, 2e-6, 2e-6, 0.15e-6, 1000,
             [CANNOT_TELL, CANNOT_TELL, CANNOT_TELL, CANNOT_TELL, True]),
            ("dearer", 1.1, 1.1, 2.5e-6, 2e-6, 0.2e-6, 1000,
             [MET, MET, NOT_MET, NOT_MET, True]),
            ("over the buffers by more than 6 MiB", 1.1, 1.1, 1e-6, 2e-6, 0.1e-6, 128 + 6145,
             [MET, MET, MET, MET, False]),
        ]
        for name, to_best, to_peak, mine, theirs, user, peak, met in cases:
            with self.subTest(name):
                found = depth.depth_verdicts([depth_scenario(4096, 32, to_best, mine, theirs,
                                                              peak, to_peak, user)])
                self.assertEqual([m for m, _ in found], met)
        found = depth.depth_verdicts([depth_scenario(4096, 32, 1.0, 1e-6, 2e-6, 5000, 0.9,
                                                      0.12e-6)])
        self.assertEqual([text for _, text in found[1:4]], [
            "depth-4k-q32 throughput ≥ 1.00× the peak reader: median 0.900, interval "
            "0.882–0.918",
            "depth-4k-q32 CPU per read (user + system) ≤ 1.00× fio's best's: median ratio "
            "0.500, interval 0.475–0.525",
            "depth-4k-q32 user CPU per read ≤ 0.15 µs: median 0.120 µs, interval "
            "0.108–0.132 µs"])
        # The user time goal is at 4 KiB Q32 only; no peak reader, no verdict on it.
        found = depth.depth_verdicts([depth_scenario(MIB, 8, 1.0, 1e-6, 1e-6, 8192 + 5000)])
        self.assertEqual(found[1], (None, "depth-1024k-q8 throughput against the peak reader "
                                          "(it did not run)"))
        self.assertEqual(found[-1], (True, "depth-1024k-q8 peak RSS ≤ buffers plus 6 MiB: "
                                           "12.88 MiB, buffers 8.00 MiB"))
        self.assertEqual(len(found), 4)
        found = depth.depth_verdicts([depth_scenario(4096, 1, 1.0, 1e-6, 1e-6, 5000)])
        self.assertEqual(found[-1], (True, "depth-4k-q1 peak RSS ≤ buffers plus 6 MiB: "
                                           "4.88 MiB, buffers 4 KiB"))
        with mock.patch.dict(GOALS, peak_rss_over_buffers_kib=4096, cpu_per_read_ratio=0.5):
            found = depth.depth_verdicts([depth_scenario(MIB, 8, 1.03, 1e-6, 1e-6, 8192 + 5000)])
            self.assertEqual([m for m, _ in found], [MET, None, NOT_MET, False])

    def test_a_depth_point_where_randread_failed_is_not_measured(self):
        point = depth_scenario(4096, 32, 1.0, 1e-6, 1e-6, 5000)
        del point.summary["randread"]
        point.dropped = {"randread-depth": "exit 255: io_uring_setup failed"}
        self.assertEqual(depth.depth_verdicts([point]),
                         [(None, "depth-4k-q32: randread against fio (exit 255: io_uring_setup "
                                 "failed)")])
        row = next(line for line in depth.depth_section([point], arguments())
                   if line.startswith("| depth-4k-q32 | 6 | –"))
        self.assertIn("not measured (exit 255: io_uring_setup failed)", row)

        self.assertEqual(page.targets_section([point], {})[-1],
                         "- not measured: depth-4k-q32: randread against fio (exit 255: "
                         "io_uring_setup failed)")


class PageTest(unittest.TestCase):
    """The markdown page's sections, on made-up results."""

    def test_depth_section_names_the_best_configuration(self):
        point = depth_scenario(64 * 1024, 16, 1.05, 1.5e-6, 2e-6, 1024 + 5000, to_peak=1.05)
        lines = depth.depth_section([point], arguments())
        row = next(line for line in lines if line.startswith("| depth-64k-q16 |"))
        self.assertIn("| fio-io_uring-batched | `--ioengine=io_uring --fixedbufs --registerfiles "
                      "--iodepth_batch_submit=4 --iodepth_batch_complete_min=4 "
                      "--iomem=shmhuge` |", row)
        self.assertIn("| 1,600 | 1,524 | 1.050 (1.029–1.071) | 1.050 (1.029–1.071) |", row)
        self.assertIn("5.88 MiB (1.00 MiB + 4.88 MiB)", row)
        every = next(line for line in lines if line.startswith("| depth-64k-q16 | 50.0"))
        self.assertIn("**100.0**, 2.00 µs", every)
        # CPU per read in µs: user, system, both, each median (interval), and
        # randread's over fio's best's.
        cpu = [line for line in lines if line.startswith("| depth-64k-q16 | ") and "µs" not in line
               and line.count("|") == 7]
        self.assertEqual(cpu, [
            "| depth-64k-q16 | randread | 0.375 (0.338–0.413) | 1.125 (1.012–1.238) | "
            "1.500 (1.350–1.650) | 0.750 (0.712–0.788) |",
            "| depth-64k-q16 | fio-io_uring-batched | 0.500 (0.450–0.550) | "
            "1.500 (1.350–1.650) | 2.000 (1.800–2.200) | – |",
            "| depth-64k-q16 | peak reader | 0.100 (0.090–0.110) | 0.900 (0.810–0.990) | "
            "1.000 (0.900–1.100) | – |"])

    def test_depth_csv_has_the_peak_reader_and_the_spreads(self):
        point = depth_scenario(4096, 32, 1.05, 1.5e-6, 2e-6, 5000, to_peak=0.8)
        with tempfile.TemporaryDirectory() as work:
            files.write_csv(work, [point])
            with open(os.path.join(work, "depth.csv")) as f:
                rows = {row["tool"]: row for row in csv.DictReader(f)}
            with open(os.path.join(work, "runs.csv")) as f:
                pinned = [row["pinned_to_cpu"] for row in csv.DictReader(f)]
        self.assertEqual(pinned, ["1"])
        self.assertEqual(rows["io_uring-peak"]["cpu_us_per_read_median"], "1.0000")
        self.assertEqual(rows["io_uring-peak"]["best"], "0")
        mine = rows["randread-depth"]
        self.assertEqual((mine["ratio_to_peak_median"], mine["ratio_to_peak_low"],
                          mine["ratio_to_peak_high"]), ("0.8000", "0.7840", "0.8160"))
        self.assertEqual((mine["ratio_to_best_low"], mine["rounds"]), ("1.0290", "6"))
        self.assertEqual(mine["user_us_per_read_median"], "0.3750")

    def test_modes_section_shows_both_devices_against_fio(self):
        lines = modes.modes_section([modes_scenario("modes-random", [1.0, 1.01, 0.99]),
                                      modes_scenario("modes-zeros", [0.98, 0.97, 0.96])],
                                     arguments())
        json_row = next(line for line in lines if line.startswith("| --json |"))
        self.assertIn("| 99.0 | 0.990 (0.990–0.990) | 0.990 (0.990–0.990) |", json_row)
        self.assertIn("| 98.0 | 0.960 (0.960–0.960) | 0.980 (0.980–0.980) |", json_row)
        self.assertTrue(any(line.startswith("| fio-shmhuge (fio) | 100.0 |") for line in lines))

    def test_whole_page_keeps_the_reading_and_reports_every_section(self):
        scenarios = [against_fio_scenario("ram-512", 1.01),
                     modes_scenario("modes-random", [1.01, 1.01, 1.01]),
                     modes_scenario("modes-zeros", [1.0, 1.0, 1.0]),
                     depth_scenario(4096, 1, 1.0, 1e-6, 1e-6, 6000)]
        with tempfile.TemporaryDirectory() as work:
            doc = os.path.join(work, "benchmarks.md")
            with open(doc, "w") as f:
                f.write("old\n<!-- reading:begin -->\nWhat it means.\n<!-- reading:end -->\n")
            page.write_markdown(os.path.join(work, "data"), doc, {"cpu": "made up"}, scenarios,
                                arguments(), [], 0.5)
            with open(doc) as f:
                text = f.read()
        for heading in ["## Machine", "## Results", "## Output modes", "## The zero check's cost",
                        "## Block size and queue depth", "## Targets", "## Reading"]:
            self.assertEqual(text.count(heading), 1, heading)
        self.assertIn("<!-- reading:begin -->\nWhat it means.\n<!-- reading:end -->", text)
        self.assertIn("| no option | 1.010 | 1.000 | 1.0% |", text)
        self.assertIn("- met: ram-512 throughput ≥ 1.00× fio's best configuration", text)
        self.assertNotIn("NOT met", text)
        self.assertNotIn("old\n", text)


if __name__ == "__main__":
    unittest.main()
