// What the measuring loop collects besides the rate: latencies, blocks of
// zeros, other I/O, confidence in the average, speed across the device, and
// the notes they call for. The fake's exact clock pins the arithmetic.
#include "read/zero_check.h"
#include "record/confidence.h"
#include "record/part_fit.h"
#include "record/run_record.h"
#include "report/notes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "fake_run.h"
#include "measure/throughput_loop.h"
#include "volume/block_size.h"
#include "volume/read_channel.h"

namespace {

constexpr std::int64_t kDeviceBytes = 16000 * kMiB;

// Runs the loop alone on the fake's device until the key, as the run
// sequence would after its probe, with JSON output: each interval's record
// as the report wrote it goes to `intervals`.
bool RunLoop(platform::fake::World& world, RunStatistics* statistics,
             std::vector<nlohmann::json>* intervals = nullptr) {
  const platform::fake::Model& fake = world.model;
  platform::System& system = world.system();
  platform::ErrorCode error = 0;
  const DeviceHandle device = OpenDeviceForRead(system, kDrive, false, &error);
  if (!device) return false;
  const DriveInfo drive{kDeviceBytes, 4096};
  const ReadPlan plan = PlanReads(Point{}, false, drive);
  SynchronousReader reader(system, device, plan, drive);
  if (!reader.Start()) return false;
  LoopSettings settings;
  settings.region = plan.point.region;
  const std::unique_ptr<Reporter> reporter = MakeReporter(OutputFormat::Json, system);
  const std::size_t printed = fake.output.size();
  const bool ran = RunThroughputLoop(system, &reader, device.get(), settings, *reporter, statistics);
  if (intervals != nullptr) {
    *intervals = EventsNamed(ParseJsonLines(fake.output.substr(printed)), "interval");
  }
  return ran;
}

TEST(LatencyHistogram, QuantilesAreWithinOnePercentAndTheExtremesExact) {
  LatencyHistogram histogram;
  ClearLatencies(&histogram);
  // 1 ms .. 100 ms, and one of 3 us and one of 90 s at the extremes.
  for (int ms = 1; ms <= 100; ++ms) RecordLatency(&histogram, std::int64_t{ms} * 1000000 + 7);
  RecordLatency(&histogram, 3000);
  RecordLatency(&histogram, 90LL * 1000000000);
  const LatencySummary summary = SummarizeLatencies(histogram);
  EXPECT_EQ(summary.count, 102u);
  EXPECT_DOUBLE_EQ(summary.minMs, 0.003);
  EXPECT_DOUBLE_EQ(summary.maxMs, 90000.0);
  // Ranks 51, 92 and 101 of the 102 values: 50, 91 and 100 ms.
  EXPECT_NEAR(summary.p50Ms, 50.0, 50.0 * 0.01);
  EXPECT_NEAR(summary.p90Ms, 91.0, 91.0 * 0.01);
  EXPECT_NEAR(summary.p99Ms, 100.0, 100.0 * 0.01);
}

TEST(LatencyHistogram, EveryValueFromAMicrosecondToAHundredSecondsIsKeptWithinOne128th) {
  for (double value = 1000; value < 100e9; value *= 1.37) {
    LatencyHistogram histogram;
    ClearLatencies(&histogram);
    RecordLatency(&histogram, 1);  // widens the exact extremes, so the bucket is what is read
    RecordLatency(&histogram, static_cast<std::int64_t>(value));
    RecordLatency(&histogram, 200LL * 1000000000);
    EXPECT_NEAR(LatencyQuantile(histogram, 0.5), value, value / 128) << value;
  }
}

// The tails are told only from 10 / (1 - p) reads on; at and above that,
// the rank counts: `slow` reads of 100 ms above the rest at 1 ms.
struct TailCase {
  const char* name;
  std::uint64_t reads;
  std::uint64_t slow;
  bool p999Known;
  double p999Ms;
  bool p9999Known;
  double p9999Ms;
};

class LatencyTailsTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(LatencyTailsTest, AreToldFromTheirReadsOnAndAtTheirRank) {
  const TailCase& tail = GetParam();
  LatencyHistogram histogram;
  ClearLatencies(&histogram);
  for (std::uint64_t i = 0; i < tail.reads; ++i) {
    RecordLatency(&histogram, i < tail.reads - tail.slow ? 1000000 : 100000000);
  }
  const LatencySummary summary = SummarizeLatencies(histogram);
  EXPECT_EQ(summary.p999Known, tail.p999Known);
  EXPECT_EQ(summary.p9999Known, tail.p9999Known);
  if (tail.p999Known) {
    EXPECT_NEAR(summary.p999Ms, tail.p999Ms, tail.p999Ms / 128);
  }
  if (tail.p9999Known) {
    EXPECT_NEAR(summary.p9999Ms, tail.p9999Ms, tail.p9999Ms / 128);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reads, LatencyTailsTest,
    ::testing::Values(TailCase{"None", 0, 0, false, 0, false, 0},
                      TailCase{"OneShortOfP999", 9999, 10, false, 0, false, 0},
                      TailCase{"P999TenAbove", 10000, 10, true, 1, false, 0},
                      TailCase{"P999ElevenAbove", 10000, 11, true, 100, false, 0},
                      TailCase{"OneShortOfP9999", 99999, 100, true, 100, false, 0},
                      TailCase{"P9999TenAbove", 100000, 10, true, 1, true, 1},
                      TailCase{"P9999ElevenAbove", 100000, 11, true, 1, true, 100},
                      TailCase{"Million", 1000000, 150, true, 1, true, 100}),
    [](const ::testing::TestParamInfo<TailCase>& param) { return std::string(param.param.name); });

// Readers in threads count apart; their records added up must be the one
// record all their reads would have made: counts summed, latencies bucket by
// bucket with the same extremes, parts and the fit's sums alike. Only the
// time differs: the readers read side by side, so the parts' reads took the
// longest reader's time, not the sum of theirs.
TEST(RunStatistics, ReadersCountedApartAddUpToOneRecordOfAllTheirReads) {
  constexpr std::int64_t kBytes = 1600 * kMiB;
  RunStatistics whole, merged;
  std::vector<RunStatistics> readers(3);
  for (RunStatistics* record : {&whole, &merged}) StartRunStatistics(record, kBytes);
  for (RunStatistics& reader : readers) StartRunStatistics(&reader, kBytes);
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 33;
  };
  for (int batch = 0; batch < 600; ++batch) {
    RunStatistics& reader = readers[static_cast<std::size_t>(batch) % readers.size()];
    const int reads = 1 + static_cast<int>(next() % 8);
    for (int i = 0; i < reads; ++i) {
      const auto offset = static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(kBytes));
      const std::uint32_t asked = 65536;
      const std::uint32_t read = next() % 13 == 0 ? 4096u : asked;
      const auto nanoseconds = static_cast<std::int64_t>(20000 + next() % 40000000);
      const bool zeros = next() % 3 == 0;
      for (RunStatistics* record : {&whole, &reader}) {
        RecordBlock(record, offset, read, asked, nanoseconds, zeros);
      }
    }
    const auto charged = static_cast<std::int64_t>(100000 + next() % 9000000);
    for (RunStatistics* record : {&whole, &reader}) RecordBatchTime(record, charged);
  }
  for (const RunStatistics& reader : readers) {
    AddReaderInterval(&merged, reader.current);
    AddReaderParts(&merged, reader);
  }
  const IntervalRecord& expected = whole.current;
  const IntervalRecord& got = merged.current;
  ASSERT_GT(expected.blocks, 1000u);
  ASSERT_GT(expected.shortReads, 0u);
  EXPECT_EQ(got.blocks, expected.blocks);
  EXPECT_EQ(got.bytes, expected.bytes);
  EXPECT_EQ(got.zeroFilledBlocks, expected.zeroFilledBlocks);
  EXPECT_EQ(got.shortReads, expected.shortReads);
  EXPECT_EQ(got.latency.total, expected.latency.total);
  EXPECT_EQ(got.latency.minNanoseconds, expected.latency.minNanoseconds);
  EXPECT_EQ(got.latency.maxNanoseconds, expected.latency.maxNanoseconds);
  for (std::size_t b = 0; b < kLatencyBuckets; ++b) {
    ASSERT_EQ(got.latency.counts[b], expected.latency.counts[b]) << "bucket " << b;
  }
  for (int p = 0; p < kDeviceParts; ++p) {
    EXPECT_EQ(merged.parts[p].blocks, whole.parts[p].blocks) << "part " << p;
    EXPECT_EQ(merged.parts[p].bytesRead, whole.parts[p].bytesRead) << "part " << p;
    EXPECT_EQ(merged.parts[p].sharedNanoseconds, whole.parts[p].sharedNanoseconds) << "part " << p;
    EXPECT_EQ(merged.parts[p].latencyNanoseconds, whole.parts[p].latencyNanoseconds) << p;
    EXPECT_NEAR(merged.partFit.timeProducts[p], whole.partFit.timeProducts[p],
                1e-12 * whole.partFit.timeProducts[p]);
    for (int q = 0; q < kDeviceParts; ++q) {
      EXPECT_NEAR(merged.partFit.products[p][q], whole.partFit.products[p][q],
                  1e-12 * whole.partFit.products[p][q]);
    }
  }
  std::int64_t longest = 0;
  for (const RunStatistics& reader : readers) {
    longest = std::max(longest, reader.partFit.nanoseconds);
  }
  EXPECT_EQ(merged.partFit.nanoseconds, longest);
  ASSERT_LT(longest, whole.partFit.nanoseconds);
  // One record of all the reads took the sum of the readers' times.
  const double sideBySide =
      static_cast<double>(whole.partFit.nanoseconds) / static_cast<double>(longest);
  const std::vector<PartRate> expectedParts = PartsOf(whole);
  const std::vector<PartRate> gotParts = PartsOf(merged);
  ASSERT_EQ(gotParts.size(), expectedParts.size());
  for (std::size_t p = 0; p < gotParts.size(); ++p) {
    EXPECT_NEAR(gotParts[p].mebibytesPerSecond, sideBySide * expectedParts[p].mebibytesPerSecond,
                1e-9 * sideBySide * expectedParts[p].mebibytesPerSecond);
  }
}

TEST(RunStatistics, LatenciesFromTheScriptedClockLandInTheirPercentiles) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, 4096});
  // Every tenth read takes 55 ms, the others 5 ms: 100 reads a second, the
  // 90th fastest of each second is a 5 ms one and the 91st a 55 ms one.
  fake.readMilliseconds = [](std::uint64_t n) { return n % 10 == 0 ? 55 : 5; };
  fake.PressKeyAt(3000);
  RunStatistics statistics;
  std::vector<nlohmann::json> intervals;
  ASSERT_TRUE(RunLoop(world, &statistics, &intervals));
  ASSERT_EQ(intervals.size(), 3u);
  for (const nlohmann::json& interval : intervals) {
    EXPECT_EQ(interval["blocks"], 100u);
    const nlohmann::json& latency = interval["latency_ms"];
    EXPECT_DOUBLE_EQ(latency["min"].get<double>(), 5.0);
    EXPECT_NEAR(latency["p50"].get<double>(), 5.0, 0.05);
    EXPECT_NEAR(latency["p90"].get<double>(), 5.0, 0.05);
    EXPECT_NEAR(latency["p99"].get<double>(), 55.0, 0.55);
    EXPECT_DOUBLE_EQ(latency["max"].get<double>(), 55.0);
  }
  const LatencySummary run = SummarizeLatencies(statistics.totals.latency);
  EXPECT_EQ(run.count, 300u);
  EXPECT_NEAR(run.p90Ms, 5.0, 0.05);
  EXPECT_NEAR(run.p99Ms, 55.0, 0.55);
  EXPECT_DOUBLE_EQ(run.maxMs, 55.0);
}

TEST(RunStatistics, TheIntervalDroppedAtTheKeyIsNotInTheRun) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, 4096});
  // Two seconds of 10 ms reads, then reads of 400 ms until the key.
  fake.readMilliseconds = [](std::uint64_t n) { return n <= 200 ? 10 : 400; };
  fake.PressKeyAt(2500);
  RunStatistics statistics;
  std::vector<nlohmann::json> intervals;
  ASSERT_TRUE(RunLoop(world, &statistics, &intervals));
  ASSERT_EQ(statistics.history.size(), 2u);
  EXPECT_EQ(statistics.totals.blocks, 200u);
  EXPECT_DOUBLE_EQ(SummarizeLatencies(statistics.totals.latency).maxMs, 10.0);
  EXPECT_EQ(statistics.history[1].startSeconds, 1.0);
}

TEST(RunStatistics, ShortReadsAreCountedNotedAndKeptOutOfLatenciesAndParts) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  platform::fake::Device device{kDeviceBytes, 512, 4096};
  device.contents = [](std::int64_t, unsigned char* bytes, std::uint32_t length) {
    std::memset(bytes, 0x5A, length);
  };
  fake.AddDevice(kDrive, device);
  // Every fourth read returns nothing, at once; the others are whole and
  // take 10 ms. In 1 s: 99 whole reads and 33 empty ones end the interval.
  fake.readLength = [](std::uint64_t n) { return n % 4 == 0 ? 0u : std::uint32_t{kMiB}; };
  fake.readMilliseconds = [](std::uint64_t n) { return n % 4 == 0 ? 1 : 10; };
  fake.PressKeyAt(2000);
  RunStatistics statistics;
  std::vector<nlohmann::json> intervals;
  ASSERT_TRUE(RunLoop(world, &statistics, &intervals));
  ASSERT_FALSE(intervals.empty());
  for (const nlohmann::json& interval : intervals) {
    const std::uint64_t blocks = interval["blocks"];
    const std::uint64_t shortReads = interval["short_reads"];
    EXPECT_EQ(shortReads, blocks / 4) << interval;
    EXPECT_EQ(interval["bytes"], (blocks - shortReads) * kMiB);
    EXPECT_DOUBLE_EQ(interval["latency_ms"]["min"].get<double>(), 10.0) << "whole reads only";
  }
  EXPECT_EQ(statistics.totals.latency.total,
            statistics.totals.blocks - statistics.totals.shortReads);
  std::uint64_t partBlocks = 0;
  for (const PartRate& part : PartsOf(statistics)) partBlocks += part.blocks;
  // The parts count every whole read, the dropped interval's included.
  const std::size_t reads = fake.reads.size();
  EXPECT_EQ(partBlocks, reads - reads / 4);
  const std::vector<std::string> notes = NotesOf(statistics, FiguresOf(statistics), nullptr);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0], std::to_string(statistics.totals.shortReads) +
                          " reads returned fewer bytes than asked: the device may have shrunk or "
                          "ends early.");
}

// The reads in flight at the end: a note where their bytes are more than
// 5% of those counted, each sentence whole, and one for reads left to the
// device.
TEST(RunStatistics, ReadsInFlightAtTheEndAreNotedPastTheirShare) {
  struct Case {
    std::uint32_t inFlight;
    std::uint32_t left;
    std::vector<std::string> notes;
  };
  for (const Case& c :
       {Case{2, 0, {}},
        Case{764, 664,
             {"764 reads (764.0 MiB) were in flight at the end, against 260.0 MiB counted: the run "
              "was too short for its queue, whose filling the first interval waited for, and the "
              "rate may be low by up to 75%; run longer or with a shallower queue.",
              "664 reads were still in flight a second after the end and were left to the device, "
              "which would not give them up."}}}) {
    RunStatistics statistics;
    StartRunStatistics(&statistics, kDeviceBytes);
    statistics.totals.bytes = 260 * kMiB;
    statistics.totals.blocks = 260;
    statistics.end.readsInFlight = c.inFlight;
    statistics.end.bytesInFlight = std::uint64_t{c.inFlight} * kMiB;
    statistics.end.readsLeft = c.left;
    EXPECT_EQ(NotesOf(statistics, FiguresOf(statistics), nullptr), c.notes);
  }
}

struct ZeroCase {
  const char* name;
  std::size_t count;         // bytes read
  std::ptrdiff_t nonzeroAt;  // a byte set within them; -1 none
  bool zeroFilled;
};

void PrintTo(const ZeroCase& c, std::ostream* out) { *out << c.name; }

class ZeroSamplingTest : public ::testing::TestWithParam<ZeroCase> {};

TEST_P(ZeroSamplingTest, LooksAtTheWordsAtTheMiddleOfEachPartOfTheBytesReadOnly) {
  const ZeroCase& c = GetParam();
  std::vector<unsigned char> block(BlockSize, 0xA5);  // stale bytes beyond those read
  std::fill(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.count), 0);
  if (c.nonzeroAt >= 0) block[static_cast<std::size_t>(c.nonzeroAt)] = 1;
  EXPECT_EQ(LooksZeroFilled(block.data(), c.count), c.zeroFilled);
  // Worked out for the whole block once: the same answer for a whole block
  // and for a short read.
  EXPECT_EQ(LooksZeroFilled(block.data(), c.count, ZeroSamplesOf(BlockSize)), c.zeroFilled);
}

// The spacing worked out once per size looks at the same words as the rule,
// for block sizes from one sector up: a byte of data in any word of a run is
// seen, and one just before or after the run is not.
TEST(ZeroSamplingTest, WorkedOutOncePerSizeItLooksAtTheSameWords) {
  const struct {
    std::size_t bytes;
    std::size_t places;
  } sizes[] = {{512, 1}, {1024, 1}, {4096, 1}, {7680, 1}, {8192, 2}, {12288, 2}, {12800, 2},
               {16384, 4}, {65536, 4}, {1u << 20, 4}, {3u << 20, 4}};
  for (const auto& size : sizes) {
    const std::size_t bytes = size.bytes;
    ASSERT_EQ(ZeroPlacesIn(bytes), size.places) << bytes;
    const ZeroSamples samples = ZeroSamplesOf(bytes);
    std::vector<unsigned char> block(bytes, 0);
    ASSERT_TRUE(LooksZeroFilled(block.data(), bytes, samples)) << bytes;
    for (std::size_t place = 0; place < size.places; ++place) {
      const std::size_t at = ZeroPlaceAt(place, size.places, bytes / 8);
      // Each run lies in one cache line.
      EXPECT_EQ(at / 64, (at + 8 * kZeroRun - 1) / 64) << bytes << " place " << place;
      for (std::size_t byte = at; byte < at + 8 * kZeroRun; byte += 5) {
        block[byte] = 1;
        EXPECT_FALSE(LooksZeroFilled(block.data(), bytes, samples)) << bytes << " at " << byte;
        EXPECT_FALSE(LooksZeroFilled(block.data(), bytes)) << bytes << " at " << byte;
        block[byte] = 0;
      }
      for (const std::size_t outside : {at - 1, at + 8 * kZeroRun}) {
        block[outside] = 1;
        EXPECT_TRUE(LooksZeroFilled(block.data(), bytes, samples)) << bytes << " at " << outside;
        block[outside] = 0;
      }
    }
  }
}

// In a 1 MiB block the runs looked at start at 128 KiB + 256 KiB * i; in
// one of 12,800 bytes (1,600 words, two halves) the second starts at word
// 1,200.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroSamplingTest,
    ::testing::Values(ZeroCase{"AllZeros", BlockSize, -1, true},
                      ZeroCase{"FirstWordLookedAt", BlockSize, 131072 + 7, false},
                      ZeroCase{"LastWordLookedAt", BlockSize, 3 * 262144 + 131072 + 31, false},
                      ZeroCase{"DataBetweenTheWordsGoesUnseen", BlockSize, 0, true},
                      ZeroCase{"ShortReadOfZeros", 12800, -1, true},
                      ZeroCase{"ShortReadEndsInData", 12800, 1200 * 8 + 31, false},
                      ZeroCase{"TinyReadLooksAtEveryWord", 200, 199, false},
                      ZeroCase{"OneWord", 8, -1, true},
                      ZeroCase{"OneWordOfData", 8, 3, false},
                      ZeroCase{"LessThanAWord", 7, -1, false},
                      ZeroCase{"NothingRead", 0, -1, false}),
    [](const ::testing::TestParamInfo<ZeroCase>& param) { return param.param.name; });

TEST(RunStatistics, ZeroFilledBlocksAreCountedFromWhatTheDeviceHolds) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  platform::fake::Device device{kDeviceBytes, 512, 4096};
  // Zeros in the first quarter of the device, data elsewhere.
  device.contents = [](std::int64_t offset, unsigned char* bytes, std::uint32_t length) {
    std::memset(bytes, offset < kDeviceBytes / 4 ? 0 : 0x5A, length);
  };
  fake.AddDevice(kDrive, device);
  fake.PressKeyAt(3000);
  RunStatistics statistics;
  std::vector<nlohmann::json> intervals;
  ASSERT_TRUE(RunLoop(world, &statistics, &intervals));
  ASSERT_EQ(intervals.size(), 3u);
  const std::vector<std::int64_t> positions = fake.ReadOffsets();
  for (std::size_t i = 0; i < 3; ++i) {
    const auto first = positions.begin() + static_cast<std::ptrdiff_t>(100 * i);
    const auto zeros =
        std::count_if(first, first + 100, [](std::int64_t p) { return p < kDeviceBytes / 4; });
    EXPECT_EQ(intervals[i]["zero_blocks"], static_cast<std::uint64_t>(zeros)) << i;
  }
  const auto zeros = std::count_if(positions.begin(), positions.begin() + 300,
                                   [](std::int64_t p) { return p < kDeviceBytes / 4; });
  EXPECT_EQ(statistics.totals.zeroFilledBlocks, static_cast<std::uint64_t>(zeros));
  EXPECT_GT(zeros, 30);
  EXPECT_DOUBLE_EQ(ZeroFilledShareOf(statistics.totals), static_cast<double>(zeros) / 300);
}

TEST(RunStatistics, OtherIoIsTheDevicesCountersLessWhatTheRunRead) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, 4096});
  // Others read 3 MiB and write 1 MiB each second, from second 1 on.
  fake.SetOtherIo(kDrive, [](std::int64_t now) {
    const std::uint64_t seconds =
        now < 1000 ? 0 : static_cast<std::uint64_t>(now - 1000) / 1000 + 1;
    return platform::IoCounters{seconds * 3 * kMiB, seconds * kMiB};
  });
  fake.PressKeyAt(3000);
  RunStatistics statistics;
  std::vector<nlohmann::json> intervals;
  ASSERT_TRUE(RunLoop(world, &statistics, &intervals));
  ASSERT_EQ(intervals.size(), 3u);
  // The counters are read at 0, 1000, 2000 and 3000 ms.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(intervals[i]["other_read_bytes"], std::uint64_t{3 * kMiB}) << i;
    EXPECT_EQ(intervals[i]["other_write_bytes"], std::uint64_t{kMiB}) << i;
  }
  EXPECT_EQ(statistics.totals.otherIo.readBytes, std::uint64_t{9 * kMiB});
  EXPECT_EQ(fake.LogOf("ReadIoCounters").size(), 4u);
}

TEST(RunStatistics, AnIntervalVoidedByAStopLeavesNothingInTheNext) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, 4096});
  // Others read 7 MiB while the run is stopped, between 1000 and 1500 ms.
  fake.SetOtherIo(kDrive, [](std::int64_t now) {
    return platform::IoCounters{now >= 1450 ? std::uint64_t{7 * kMiB} : 0, 0};
  });
  fake.SignalAt(1500, platform::RunSignal::Resumed);
  fake.PressKeyAt(2500);
  RunStatistics statistics;
  std::vector<nlohmann::json> intervals;
  ASSERT_TRUE(RunLoop(world, &statistics, &intervals));
  ASSERT_EQ(intervals.size(), 2u);
  EXPECT_EQ(statistics.history[1].startSeconds, 1.5);
  for (const nlohmann::json& interval : intervals) {
    EXPECT_EQ(interval["blocks"], 100u);
    EXPECT_EQ(interval["other_read_bytes"], 0u);
  }
  EXPECT_EQ(intervals[1]["index"], 2u) << "a voided interval takes no number";
  EXPECT_EQ(statistics.totals.latency.total, 200u);
}

TEST(RunStatistics, OtherIoIsUnknownWhereTheCountersCannotBeRead) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, 4096});
  world.faults.Fail(Operation::ReadIoCounters, 3, 50);  // at the end of the second interval
  fake.PressKeyAt(4000);
  RunStatistics statistics;
  std::vector<nlohmann::json> intervals;
  ASSERT_TRUE(RunLoop(world, &statistics, &intervals));
  ASSERT_EQ(intervals.size(), 4u);
  const bool known[] = {true, false, false, true};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(intervals[i]["other_read_bytes"].is_null(), !known[i]) << i;
    if (known[i]) {
      EXPECT_EQ(intervals[i]["other_read_bytes"], 0u) << i;
    }
  }
}

TEST(RunStatistics, EachPartOfTheDeviceHasItsBlocksAndTheirRate) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDeviceBytes, 512, 4096});
  // A read in part p (of 1000 MiB each) takes p + 1 ms.
  fake.readMilliseconds = [&fake](std::uint64_t) {
    return fake.reads.back().offset / (1000 * kMiB) + 1;
  };
  fake.PressKeyAt(5000);
  RunStatistics statistics;
  std::vector<nlohmann::json> intervals;
  ASSERT_TRUE(RunLoop(world, &statistics, &intervals));
  std::uint64_t blocks[kDeviceParts] = {};
  for (std::int64_t position : fake.ReadOffsets()) ++blocks[position / (1000 * kMiB)];
  const std::vector<PartRate> parts = PartsOf(statistics);
  ASSERT_EQ(parts.size(), static_cast<std::size_t>(kDeviceParts));
  for (std::size_t p = 0; p < parts.size(); ++p) {
    EXPECT_EQ(parts[p].firstByte, static_cast<std::int64_t>(p) * 1000 * kMiB);
    EXPECT_EQ(parts[p].blocks, blocks[p]) << p;
    ASSERT_GT(parts[p].blocks, 0u) << p;
    EXPECT_NEAR(parts[p].mebibytesPerSecond, 1000.0 / static_cast<double>(p + 1), 1e-9) << p;
  }
}

// Batches that always hold one read of part 0 and one of part 1 cannot
// tell the two apart: each read is charged half its batch's time. Two
// readers side by side, each 100 such batches of 2 ms, read 400 MiB in
// 200 ms: each part 200 MiB in its half of the time, on the run's scale,
// not in the sum of the readers' times.
TEST(RunStatistics, PartsTheMixesCannotTellApartShareTheReadersOneTime) {
  constexpr std::int64_t kBytes = 1600 * kMiB;
  RunStatistics run;
  StartRunStatistics(&run, kBytes);
  for (int r = 0; r < 2; ++r) {
    RunStatistics reader;
    StartRunStatistics(&reader, kBytes);
    for (int batch = 0; batch < 100; ++batch) {
      for (const std::int64_t offset : {std::int64_t{0}, 100 * kMiB}) {
        RecordBlock(&reader, offset, kMiB, kMiB, 1000000, false);
      }
      RecordBatchTime(&reader, 2000000);
    }
    AddReaderParts(&run, reader);
  }
  const std::vector<PartRate> parts = PartsOf(run);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    EXPECT_EQ(parts[p].blocks, p < 2 ? 200u : 0u) << p;
    EXPECT_NEAR(parts[p].mebibytesPerSecond, p < 2 ? 2000.0 : 0.0, 1e-9) << p;
  }
}

// Intervals of one second each with these rates.
std::vector<IntervalRate> IntervalsOf(const std::vector<double>& rates) {
  std::vector<IntervalRate> intervals;
  for (double rate : rates) {
    IntervalRate interval;
    interval.startSeconds = static_cast<double>(intervals.size());
    interval.seconds = 1;
    interval.bytes = static_cast<std::uint64_t>(rate * kMiB);
    intervals.push_back(interval);
  }
  return intervals;
}

TEST(Confidence, HalfWidthAndSettlingByHand) {
  // Mean 90, s = sqrt(2008 / 4) = 22.405, t(4) = 2.776: half-width
  // 2.776 * 22.405 / sqrt(5) = 27.815, 30.906% of 90. The one window of
  // five spans 50 to 102, far beyond 20% of its average: not settled.
  const Confidence confidence = ConfidenceOf(IntervalsOf({50, 100, 102, 98, 100}));
  ASSERT_TRUE(confidence.known);
  EXPECT_DOUBLE_EQ(confidence.average, 90);
  EXPECT_NEAR(confidence.halfWidthPercent, 30.906, 0.001);
  EXPECT_LT(confidence.settledAfterSeconds, 0);
  // One more steady interval: the window from 1 s (98 to 102) is steady.
  EXPECT_EQ(ConfidenceOf(IntervalsOf({50, 100, 102, 98, 100, 101})).settledAfterSeconds, 1);
}

TEST(Confidence, ASteadyRateSettlesAtTheStartHoweverLongTheRun) {
  // Throttled to 40 MiB/s, every rate within 39.8 to 40.8: steady from the
  // first interval, whether the run lasts 8, 15 or 30 s.
  const double wobble[] = {40.2, 39.8, 40.8, 40.0, 39.9, 40.5, 40.1, 39.8, 40.6, 40.3};
  for (std::size_t count : {std::size_t{8}, std::size_t{15}, std::size_t{30}}) {
    std::vector<double> rates;
    for (std::size_t i = 0; i < count; ++i) rates.push_back(wobble[i % 10]);
    const Confidence confidence = ConfidenceOf(IntervalsOf(rates));
    ASSERT_TRUE(confidence.known) << count;
    EXPECT_EQ(confidence.settledAfterSeconds, 0) << count << " intervals";
  }
}

TEST(Confidence, TheAverageIsTotalDataOverTotalTime) {
  // 100 MiB in 1 s, 100 MiB in 2 s, 100 MiB in 1 s: 75 MiB/s; the rates
  // 100, 50, 100 have mean 83.33 and s = 28.87, t(2) = 4.303: half-width
  // 71.71, 95.6% of 75.
  std::vector<IntervalRate> intervals = IntervalsOf({100, 100, 100});
  intervals[1].seconds = 2;
  intervals[2].startSeconds = 3;
  const Confidence confidence = ConfidenceOf(intervals);
  EXPECT_DOUBLE_EQ(confidence.average, 75);
  EXPECT_NEAR(confidence.halfWidthPercent, 4.303 * 28.8675 / std::sqrt(3.0) / 75 * 100, 0.01);
  // Three intervals are no window of five.
  EXPECT_LT(confidence.settledAfterSeconds, 0);
}

TEST(Confidence, UnknownBelowThreeIntervalsAndUnsettledWithoutASteadyWindow) {
  EXPECT_FALSE(ConfidenceOf(IntervalsOf({})).known);
  EXPECT_FALSE(ConfidenceOf(IntervalsOf({100, 90})).known);
  // Known, but four intervals are no window of five.
  const Confidence steady = ConfidenceOf(IntervalsOf({100, 100, 100, 100}));
  ASSERT_TRUE(steady.known);
  EXPECT_EQ(steady.halfWidthPercent, 0);
  EXPECT_LT(steady.settledAfterSeconds, 0);
  EXPECT_EQ(ConfidenceOf(IntervalsOf({100, 100, 100, 100, 100})).settledAfterSeconds, 0);
  // 100 to 50: a range of more than half the window's average, 90.
  const Confidence falling = ConfidenceOf(IntervalsOf({100, 100, 100, 100, 50}));
  ASSERT_TRUE(falling.known);
  EXPECT_LT(falling.settledAfterSeconds, 0);
}

TEST(Confidence, ALongRunKeepsAFixedHistoryOfLongerBatches) {
  RunStatistics statistics;
  StartRunStatistics(&statistics, kDeviceBytes);
  const std::size_t room = statistics.history.capacity();
  // Alternating 90 and 110 MiB/s for well past the history's length: the
  // memory stays put, the totals and the average stay exact, and merged
  // pairs are batches of 2 s at 100 MiB/s.
  const std::size_t count = kIntervalHistory + 10;
  for (std::size_t i = 0; i < count; ++i) {
    StartInterval(&statistics, static_cast<double>(i));
    statistics.current.bytes = (i % 2 == 0 ? 90 : 110) * kMiB;
    FinishInterval(&statistics, static_cast<double>(i + 1), 1, nullptr);
  }
  EXPECT_LE(statistics.history.size(), kIntervalHistory);
  EXPECT_EQ(statistics.history.capacity(), room);
  double seconds = 0;
  for (const IntervalRate& interval : statistics.history) seconds += interval.seconds;
  EXPECT_DOUBLE_EQ(seconds, static_cast<double>(count));
  EXPECT_EQ(statistics.totals.intervals, count);
  EXPECT_DOUBLE_EQ(statistics.history.front().Rate(), 100);
  EXPECT_EQ(statistics.history.front().seconds, 2);
  EXPECT_EQ(statistics.history.back().startSeconds, static_cast<double>(count - 1));
  const Confidence confidence = ConfidenceOf(statistics.history);
  ASSERT_TRUE(confidence.known);
  EXPECT_DOUBLE_EQ(confidence.average, 100);
}

TEST(Confidence, StudentsTFollowsTheTable) {
  EXPECT_DOUBLE_EQ(StudentT95(1), 12.706);
  EXPECT_DOUBLE_EQ(StudentT95(4), 2.776);
  EXPECT_DOUBLE_EQ(StudentT95(30), 2.042);
  EXPECT_DOUBLE_EQ(StudentT95(60), 2.000);
  EXPECT_DOUBLE_EQ(StudentT95(120), 1.980);
  EXPECT_NEAR(StudentT95(1000000), 1.960, 0.0001);
  for (int df = 1; df < 500; ++df) EXPECT_GE(StudentT95(df), StudentT95(df + 1)) << df;
}

struct NoteCase {
  const char* name;
  std::uint64_t zeroFilledBlocks;  // of 1000
  std::uint64_t otherRead;
  std::uint64_t otherWritten;
  std::vector<double> rates;
  int loopDirectIo;                // -2: not a loop device
  std::vector<std::string> notes;  // the start of each
};

void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.name; }

class NotesTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NotesTest, ANoteAppearsExactlyWhenItsConditionHolds) {
  const NoteCase& c = GetParam();
  RunStatistics statistics;
  StartRunStatistics(&statistics, kDeviceBytes);
  statistics.history = IntervalsOf(c.rates);
  statistics.totals.otherIo = OtherIo{true, c.otherRead, c.otherWritten};
  statistics.totals.blocks = 1000;
  statistics.totals.zeroFilledBlocks = c.zeroFilledBlocks;
  platform::VolumeDescription volume;
  volume.loop = c.loopDirectIo != -2;
  volume.loopDirectIo = c.loopDirectIo == -2 ? -1 : c.loopDirectIo;
  volume.loopBackingFile = "/srv/image";
  const std::vector<std::string> notes = NotesOf(statistics, FiguresOf(statistics), &volume);
  ASSERT_EQ(notes.size(), c.notes.size()) << ::testing::PrintToString(notes);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].compare(0, c.notes[i].size(), c.notes[i]), 0) << notes[i];
  }
}

// Rates of 100 +- d over 9 intervals: s = d, half-width 2.306 * d / 3 in
// percent of 100: 3.07% for d = 4, 4.997% for 6.5, 5.004% for 6.51.
std::vector<double> Spread(double d) {
  return {100 - d, 100 + d, 100 - d, 100 + d, 100 - d, 100 + d, 100 - d, 100 + d, 100};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotesTest,
    ::testing::Values(
        NoteCase{"Nothing", 0, 0, 0, Spread(4), -2, {}},
        NoteCase{"ZerosAtFivePercent", 50, 0, 0, Spread(4), -2, {}},
        NoteCase{"ZerosAbove", 51, 0, 0, Spread(4), -2, {"5.1% of the blocks read were all zeros"}},
        NoteCase{"OtherReads", 0, 1, 0, Spread(4), -2, {"Others read 0.0 MiB and wrote 0.0 MiB"}},
        NoteCase{"OtherWrites",
                 0,
                 0,
                 3 * kMiB,
                 Spread(4),
                 -2,
                 {"Others read 0.0 MiB and wrote 3.0 MiB"}},
        NoteCase{"SpreadJustBelowFivePercent", 0, 0, 0, Spread(6.5), -2, {}},
        NoteCase{"SpreadJustAbove",
                 0,
                 0,
                 0,
                 Spread(6.51),
                 -2,
                 {"The average is known only to within 5.0%"}},
        NoteCase{"TwoIntervalsSayNothingOfSpread", 0, 0, 0, {50, 150}, -2, {}},
        NoteCase{"LoopWithoutDirectIo",
                 0,
                 0,
                 0,
                 Spread(4),
                 0,
                 {"The loop device reads its backing file /srv/image without direct I/O"}},
        NoteCase{"LoopWithDirectIo", 0, 0, 0, Spread(4), 1, {}},
        NoteCase{"LoopUnknown", 0, 0, 0, Spread(4), -1, {}},
        NoteCase{"All",
                 600,
                 1,
                 0,
                 Spread(30),
                 0,
                 {"60.0%", "Others", "The average", "The loop device"}}),
    [](const ::testing::TestParamInfo<NoteCase>& param) { return param.param.name; });

}  // namespace
