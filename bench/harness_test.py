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
common.py, on made-up results."""

import contextlib
import io
import os
import stat
import sys
import tempfile
import types
import unittest
from unittest import mock

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
from harness.cleanup import Cleanup  # noqa: E402
from harness import report  # noqa: E402
from harness.common import BLOCK, GOALS, MIB  # noqa: E402
from harness.devices import reserve_huge_pages  # noqa: E402
from harness.offsets import MersenneTwister, expected_offsets  # noqa: E402
from harness.scenarios import count_reads, round_order, summarise  # noqa: E402
from harness.tools import (accepts_depth, fio_candidates, fio_job_cost,  # noqa: E402
                           parse_randread_json, parse_randread_output)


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


def made_run(tool, pair, mibps, peak=0, **more):
    run = {"tool": tool, "pair": pair, "mibps": mibps, "bytes": 1 << 30, "user": 0.5,
           "system": 1.0, "peak_kib": peak, "intervals": [], "load": 0.1, "busy": "",
           "others": 0.0}
    run.update(more)
    return run


class FioCandidatesTest(unittest.TestCase):
    def test_engines_by_depth_and_huge_pages_from_64_kib(self):
        q1 = fio_candidates(4096, 1, huge_pages=True)
        self.assertEqual(list(q1), ["fio-psync", "fio-libaio", "fio-io_uring",
                                    "fio-io_uring-batched", "fio-io_uring-sqpoll"])
        self.assertFalse(any("--iomem=shmhuge" in o for o in q1.values()))
        q32 = fio_candidates(4096, 32, huge_pages=True)
        self.assertNotIn("fio-psync", q32)
        self.assertEqual(q32["fio-io_uring-batched"],
                         ["--ioengine=io_uring", "--fixedbufs", "--registerfiles",
                          "--iodepth_batch_submit=8", "--iodepth_batch_complete_min=8"])
        self.assertEqual(q32["fio-io_uring-sqpoll"], ["--ioengine=io_uring", "--sqthread_poll"])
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
        cpu, reads = fio_job_cost(fio)
        self.assertAlmostEqual(cpu, 0.3)
        self.assertEqual(reads, 30000)

    def test_reads_and_cpu_per_read(self):
        fio = {"tool": "fio-libaio", "job_cpu": 0.3, "reads": 30000, "user": 9, "system": 9}
        count_reads(fio, 4096)
        self.assertAlmostEqual(fio["cpu_per_read"], 10e-6)
        mine = {"tool": "randread-depth", "user": 0.1, "system": 0.3, "bytes": 40000 * 4096 + 100}
        count_reads(mine, 4096)
        self.assertEqual(mine["reads"], 40000)
        self.assertAlmostEqual(mine["cpu_per_read"], 10e-6)


class AcceptsDepthTest(unittest.TestCase):
    def fake(self, directory, help_text):
        path = os.path.join(directory, "randread")
        with open(path, "w") as f:
            f.write(f"#!/bin/sh\ncat <<'END'\n{help_text}\nEND\n")
        os.chmod(path, stat.S_IRWXU)
        return path

    def test_the_probe_reads_help_and_io_uring_setting(self):
        with tempfile.TemporaryDirectory() as work:
            setting = os.path.join(work, "io_uring_disabled")
            with open(setting, "w") as f:
                f.write("0\n")
            today = self.fake(work, "usage: randread [-t N] [--json] [-v] VOLUME")
            ready, why = accepts_depth(today, setting)
            self.assertFalse(ready)
            self.assertIn("-q/--queue-depth", why)
            later = self.fake(work, "  -b, --block-size SIZE\n  -q, --queue-depth N")
            self.assertEqual(accepts_depth(later, setting), (True, ""))
            with open(setting, "w") as f:
                f.write("2\n")
            ready, why = accepts_depth(later, setting)
            self.assertFalse(ready)
            self.assertIn("io_uring is disabled", why)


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
        summary = summarise({"kind": "depth", "block": 4096, "depth": 32, "runs": runs,
                             "tools": ["randread-depth", "fio-libaio", "fio-io_uring"],
                             "true_rate": None})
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

    def test_output_modes_against_fio_and_the_plain_run(self):
        runs = [made_run("fio-shmhuge", 1, 100.0), made_run("randread-time", 1, 110.0, 5000),
                made_run("randread-v", 1, 99.0, 5100), made_run("randread-json", 1, 88.0, 5200),
                made_run("randread-time", 2, 50.0), made_run("randread-v", 2, 60.0),
                made_run("randread-json", 2, 40.0), made_run("fio-shmhuge", 2, 40.0)]
        summary = summarise({"kind": "modes", "runs": runs, "true_rate": None,
                             "tools": ["fio-shmhuge", "randread-time", "randread-v",
                                       "randread-json"]})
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
        summary = summarise({"tools": ["randread", "fio", "fio-shmhuge"], "runs": runs,
                             "true_rate": None})
        self.assertEqual(summary["best"]["tool"], "fio-shmhuge")
        self.assertEqual(summary["best"]["ratios"], [0.8, 1.1])


def ratio(value, low=None, high=None, **more):
    found = {"ratio": value, "ratio_low": low or value, "ratio_high": high or value,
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
    return {"name": name, "kind": "fio", "description": "made up", "facts": facts(),
            "tools": ["randread", "fio", "fio-shmhuge"], "ram": True, "true_rate": true_rate,
            "runs": [made_run("randread", 1, 100.0, peak_kib), made_run("fio", 1, 90.0),
                     made_run("fio-shmhuge", 1, 100.0 / best_ratio, huge_pages=1)],
            "summary": summary}


def modes_scenario(name, to_fio):
    """to_fio: each mode's median ratio to fio, in the order no option, -v, --json."""
    tools = ["randread-time", "randread-v", "randread-json"]
    return {"name": name, "kind": "modes", "description": f"{name} device; three modes",
            "facts": facts(), "tools": ["fio-shmhuge"] + tools, "ram": True, "true_rate": None,
            "runs": [made_run(t, 1, 100.0, 5000) for t in tools],
            "summary": {"reference": "fio-shmhuge", "fio": 100.0, "peak_kib": 5000,
                        "variants": {t: ratio(r / to_fio[0]) for t, r in zip(tools, to_fio)},
                        "against_fio": {t: ratio(r) for t, r in zip(tools, to_fio)}}}


def depth_scenario(block, depth, ratio_to_best, mine_cpu, best_cpu, peak_kib):
    best = "fio-io_uring-batched"
    jobs = fio_candidates(block, depth, huge_pages=True)
    candidates = {tool: {"mibps": 50.0, "iops": 50.0 * MIB / block, "cpu_per_read": 9e-6}
                  for tool in jobs}
    candidates[best] = {"mibps": 100.0, "iops": 100.0 * MIB / block, "cpu_per_read": best_cpu}
    return {"name": f"depth-{block // 1024}k-q{depth}", "kind": "depth",
            "description": "made up", "facts": facts(), "tools": ["randread-depth", *jobs],
            "ram": True, "true_rate": None, "block": block, "depth": depth, "fio_jobs": jobs,
            "dropped": {}, "runs": [made_run("randread-depth", 1, 100.0 * ratio_to_best, peak_kib)],
            "summary": {"block": block, "depth": depth, "candidates": candidates, "best": best,
                        "buffers_kib": block * depth // 1024, "peak_kib": peak_kib,
                        "randread": dict(ratio(ratio_to_best), iops=0.0, cpu_per_read=mine_cpu,
                                         peak_kib=peak_kib)}}


def arguments(**more):
    found = types.SimpleNamespace(quick=True, pairs=2, seconds=3, mode_seconds=3, depth_rounds=2,
                                  depth_seconds=2, baseline=None, baseline_label=None,
                                  huge={"asked": 16, "before": 0, "after": 16, "error": None})
    for key, value in more.items():
        setattr(found, key, value)
    return found


class VerdictsTest(unittest.TestCase):
    """Each verdict on the page against its goal in common.py."""

    def verdicts(self, scenarios, huge=None):
        return [(met, text) for met, text in report.verdicts(scenarios, huge or {})]

    def test_throughput_against_the_best_fio_configuration(self):
        cases = [(1.0, True), (1.02, True), (0.99, False)]
        for best, met in cases:
            with self.subTest(best=best):
                found = report.throughput_verdicts([against_fio_scenario("ram-512", best)], {})
                self.assertEqual(found, [(met, "ram-512 throughput ≥ 1.00× fio's best "
                                               f"configuration (fio-shmhuge): median {best:.3f}")])

    def test_throttled_scenarios_have_accuracy_goals_not_throughput(self):
        throttled = against_fio_scenario("throttle-50", 0.9, true_rate=50)
        self.assertEqual(report.throughput_verdicts([throttled], {}), [])
        self.assertEqual([met for met, _ in report.accuracy_verdicts([throttled])], [True, False])

    def test_peak_rss_goal_is_six_mib_and_read_from_common(self):
        cases = [(5.8, True), (6.0, True), (6.1, False)]
        for mib, met in cases:
            with self.subTest(mib=mib):
                found = report.memory_verdicts([against_fio_scenario("ram-512", 1.0,
                                                                     int(mib * 1024))])
                self.assertEqual([m for m, _ in found], [met])
                self.assertIn("≤ 6 MiB", found[0][1])
        with mock.patch.dict(GOALS, peak_rss_kib=4096):
            found = report.memory_verdicts([against_fio_scenario("ram-512", 1.0, 5939)])
            self.assertEqual(found, [(False, "peak RSS ≤ 4 MiB at 1 MiB depth 1 on every device: "
                                             "at most 5.80 MiB")])

    def test_output_modes_against_fio_and_against_no_option(self):
        found = report.modes_verdicts([modes_scenario("modes-zeros", [1.01, 0.995, 0.97])])
        self.assertEqual([met for met, _ in found], [True, False, False, True, False])
        self.assertEqual(found[2][1], "modes-zeros: randread --json ≥ 1.00× fio's best "
                                      "(fio-shmhuge): median 0.970")
        self.assertTrue(found[4][1].endswith("within 2% of no option's throughput: median "
                                             "ratio 0.960"))

    def test_zero_check_cost_in_time(self):
        scenarios = [modes_scenario("modes-random", [1.25, 1.0, 0.8]),
                     modes_scenario("modes-zeros", [1.2375, 0.97, 0.816])]
        costs = report.zero_check_costs(scenarios)
        self.assertAlmostEqual(costs["randread-time"]["cost"], 0.01)
        self.assertAlmostEqual(costs["randread-v"]["cost"], 0.03)
        self.assertAlmostEqual(costs["randread-json"]["cost"], -0.02)
        self.assertEqual([met for met, _ in report.zero_check_verdicts(scenarios)],
                         [True, False, True])
        self.assertEqual(report.zero_check_costs(scenarios[:1]), {})

    def test_depth_points(self):
        cases = [
            # (ratio to fio's best, randread's and fio's µs per read, peak KiB, verdicts)
            ("all met", 1.0, 2e-6, 2e-6, 128 + 6144, [True, True, True]),
            ("slower", 0.95, 1e-6, 2e-6, 1000, [False, True, True]),
            ("dearer", 1.1, 2.5e-6, 2e-6, 1000, [True, False, True]),
            ("over the buffers by more than 6 MiB", 1.1, 1e-6, 2e-6, 128 + 6145,
             [True, True, False]),
        ]
        for name, to_best, mine, theirs, peak, met in cases:
            with self.subTest(name):
                found = report.depth_verdicts([depth_scenario(4096, 32, to_best, mine, theirs,
                                                              peak)])
                self.assertEqual([m for m, _ in found], met)
        found = report.depth_verdicts([depth_scenario(MIB, 8, 1.0, 1e-6, 1e-6, 8192 + 5000)])
        self.assertEqual(found[2], (True, "depth-1024k-q8 peak RSS ≤ buffers plus 6 MiB: "
                                          "12.88 MiB, buffers 8.00 MiB"))
        found = report.depth_verdicts([depth_scenario(4096, 1, 1.0, 1e-6, 1e-6, 5000)])
        self.assertEqual(found[2], (True, "depth-4k-q1 peak RSS ≤ buffers plus 6 MiB: "
                                          "4.88 MiB, buffers 4 KiB"))
        with mock.patch.dict(GOALS, peak_rss_over_buffers_kib=4096, cpu_per_read_ratio=0.5):
            found = report.depth_verdicts([depth_scenario(MIB, 8, 1.0, 1e-6, 1e-6, 8192 + 5000)])
            self.assertEqual([m for m, _ in found], [True, False, False])

    def test_a_depth_point_where_randread_failed_is_not_measured(self):
        point = depth_scenario(4096, 32, 1.0, 1e-6, 1e-6, 5000)
        del point["summary"]["randread"]
        point["dropped"] = {"randread-depth": "exit 255: io_uring_setup failed"}
        self.assertEqual(report.depth_verdicts([point]),
                         [(None, "depth-4k-q32: randread against fio (exit 255: io_uring_setup "
                                 "failed)")])
        row = next(line for line in report.depth_section([point], arguments())
                   if line.startswith("| depth-4k-q32 | –"))
        self.assertIn("not measured (exit 255: io_uring_setup failed)", row)

    def test_a_skipped_depth_scenario_is_not_measured(self):
        skipped = {"name": "depth", "kind": "depth", "skipped": "no -q yet", "tools": [],
                   "runs": []}
        self.assertEqual(report.depth_verdicts([skipped]), [(None, "the depth points (no -q yet)")])
        self.assertEqual(report.targets_section([skipped], {})[-1],
                         "- not measured: the depth points (no -q yet)")


class PageTest(unittest.TestCase):
    """The markdown page's sections, on made-up results."""

    def test_depth_section_names_the_best_configuration(self):
        point = depth_scenario(64 * 1024, 16, 1.05, 1.5e-6, 2e-6, 1024 + 5000)
        lines = report.depth_section([point], arguments())
        row = next(line for line in lines if line.startswith("| depth-64k-q16 |"))
        self.assertIn("| fio-io_uring-batched | `--ioengine=io_uring --fixedbufs --registerfiles "
                      "--iodepth_batch_submit=4 --iodepth_batch_complete_min=4 "
                      "--iomem=shmhuge` |", row)
        self.assertIn("| 1.050 (1.050–1.050) | 1.50 | 2.00 |", row)
        self.assertIn("5.88 MiB (1.00 MiB + 4.88 MiB)", row)
        every = next(line for line in lines if line.startswith("| depth-64k-q16 | 50.0"))
        self.assertIn("**100.0**, 2.00 µs", every)

    def test_depth_section_says_why_it_was_skipped(self):
        skipped = {"name": "depth", "kind": "depth", "skipped": "randread has no -q yet",
                   "tools": [], "runs": []}
        self.assertEqual(report.depth_section([skipped], arguments()),
                         ["", "## Block size and queue depth", "",
                          "Not measured in this run: randread has no -q yet."])

    def test_modes_section_shows_both_devices_against_fio(self):
        lines = report.modes_section([modes_scenario("modes-random", [1.0, 1.01, 0.99]),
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
            report.write_markdown(os.path.join(work, "data"), doc, {"cpu": "made up"}, scenarios,
                                  arguments(), [], 0.5)
            with open(doc) as f:
                page = f.read()
        for heading in ["## Machine", "## Results", "## Output modes", "## The zero check's cost",
                        "## Block size and queue depth", "## Targets", "## Reading"]:
            self.assertEqual(page.count(heading), 1, heading)
        self.assertIn("<!-- reading:begin -->\nWhat it means.\n<!-- reading:end -->", page)
        self.assertIn("| no option | 1.010 | 1.000 | 1.0% |", page)
        self.assertIn("- met: ram-512 throughput ≥ 1.00× fio's best configuration", page)
        self.assertNotIn("NOT met", page)
        self.assertNotIn("old\n", page)


if __name__ == "__main__":
    unittest.main()
