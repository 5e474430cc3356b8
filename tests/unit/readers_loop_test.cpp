// Readers in threads of their own (-j), on the stand-in platform: each
// reader's offsets, the lines as sums of the readers' counts, a failure in
// one reader among several, a stop, and the ends of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

#include "fake_run.h"
#include "read/block_placer.h"

namespace {

using nlohmann::json;
using platform::ReadStep;
using platform::RunSignal;

constexpr std::int64_t kDeviceBytes = 100000 * kMiB;

// The volumes the readers read through, reader 0 first: the last `readers`
// the run opened for reading (reader 0's is the run's reading volume, the
// others' are opened after it).
std::vector<std::string> ReadingVolumes(const platform::fake::Model& fake, int readers) {
  const std::vector<std::string> opened = fake.ReadingVolumes();
  if (opened.size() < static_cast<std::size_t>(readers)) return {};
  return std::vector<std::string>(opened.end() - readers, opened.end());
}

// The offsets asked through `volume`, in order: positioned reads at depth
// 1, queued reads above it.
std::vector<std::int64_t> OffsetsThrough(const platform::fake::Model& fake,
                                         const std::string& volume, bool queued) {
  return queued ? fake.QueuedOffsets(volume) : fake.ReadOffsets(volume);
}

// Nothing of the run is left: handles, memory, queues, reads in flight.
void ExpectEverythingReleased(const platform::fake::Model& fake) {
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
  EXPECT_EQ(fake.OpenReadQueueCount(), 0);
  EXPECT_EQ(fake.ReadsInFlight(), 0u);
}

TEST(Readers, ReaderKReadsTheGeneratorSeededWithTheFixedSeedPlusK) {
  struct Case {
    const char* depth;
    int readers;
    // --offset and --size in MiB; no region where the size is 0.
    std::int64_t regionStartMiB;
    std::int64_t regionMiB;
  };
  for (const Case& c : {Case{"1", 2, 0, 0}, Case{"1", 3, 0, 0}, Case{"8", 2, 0, 0},
                        Case{"8", 4, 0, 0}, Case{"1", 2, 5000, 300}, Case{"8", 3, 70000, 64}}) {
    SCOPED_TRACE(std::string("depth ") + c.depth + ", " + std::to_string(c.readers) +
                 " readers, region of " + std::to_string(c.regionMiB) + " MiB");
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    WithDevice(world).PressKeyAt(2500);
    fake.readMilliseconds = [](std::uint64_t) { return 1; };
    std::vector<std::string> arguments{"-j", std::to_string(c.readers), "-q", c.depth, "-b", "64K"};
    if (c.regionMiB > 0) {
      arguments.insert(arguments.end(), {"--offset", std::to_string(c.regionStartMiB) + "M",
                                         "--size", std::to_string(c.regionMiB) + "M"});
    }
    arguments.push_back("C:");
    ASSERT_EQ(RunProgram(world, arguments), 0) << fake.output;

    const bool queued = std::string(c.depth) != "1";
    const std::vector<std::string> handles = ReadingVolumes(fake, c.readers);
    ASSERT_EQ(handles.size(), static_cast<std::size_t>(c.readers));
    const DriveInfo drive{kDeviceBytes, 4096};
    const std::int64_t start = c.regionStartMiB * kMiB;
    const std::int64_t length = c.regionMiB > 0 ? c.regionMiB * kMiB : kDeviceBytes;
    std::vector<std::int64_t> firsts;
    for (int k = 0; k < c.readers; ++k) {
      SCOPED_TRACE("reader " + std::to_string(k));
      const std::vector<std::int64_t> offsets =
          OffsetsThrough(fake, handles[static_cast<std::size_t>(k)], queued);
      ASSERT_GT(offsets.size(), 10u);
      BlockPlacer placer(drive, 64 * 1024, start, length, static_cast<std::uint32_t>(k));
      for (std::size_t i = 0; i < offsets.size(); ++i) {
        ASSERT_EQ(offsets[i], placer.NextBlockOffset()) << "read " << i + 1;
        ASSERT_GE(offsets[i], start);
        ASSERT_LE(offsets[i] + 64 * 1024, start + length);
      }
      firsts.push_back(offsets.front());
    }
    // Reader 0 reads what one reader reads.
    BlockPlacer one(drive, 64 * 1024, start, length);
    EXPECT_EQ(firsts[0], one.NextBlockOffset());
    for (std::size_t k = 1; k < firsts.size(); ++k) {
      EXPECT_NE(firsts[k], firsts[0]) << "reader " << k;
    }
  }
}

// Zeros on the first half of the device and a short read now and then, so
// that every count has something to add up. Each line is the sum of every
// reader's reads in it; the intervals follow each other without a gap (the
// readers read on while a line is printed) and add up to the summary; no
// read is counted that the device did not serve.
TEST(Readers, EachLineSumsEveryReadersReadsAndTheLinesAddUpToTheSummary) {
  struct Case {
    const char* depth;
    int readers;
  };
  for (const Case& c : {Case{"1", 3}, Case{"4", 2}, Case{"16", 4}}) {
    SCOPED_TRACE(std::string("depth ") + c.depth + ", " + std::to_string(c.readers) + " readers");
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    platform::fake::Device device{kDeviceBytes, 512, 4096};
    device.contents = [](std::int64_t offset, unsigned char* bytes, std::uint32_t length) {
      std::memset(bytes, offset < kDeviceBytes / 2 ? 0 : 0xab, length);
    };
    fake.AddDevice(kDrive, device);
    fake.readLength = [](std::uint64_t n) {
      return n % 9 == 0 ? std::uint32_t{8192} : std::uint32_t{1u << 20};
    };
    fake.PressKeyAt(4500);
    ASSERT_EQ(RunProgram(world, {"--json", "-j", std::to_string(c.readers), "-q", c.depth, "C:"}),
              0);
    const std::vector<json> objects = ParseJsonLines(fake.output);
    ASSERT_EQ(EventsNamed(objects, "start").size(), 1u);
    EXPECT_EQ(objects.front()["readers"], c.readers);
    ASSERT_EQ(EventsNamed(objects, "summary").size(), 1u);
    const json summary = objects.back();
    ASSERT_EQ(summary["event"], "summary");
    const std::vector<json> intervals = EventsNamed(objects, "interval");
    ASSERT_GE(intervals.size(), 3u);
    EXPECT_EQ(summary["intervals"], intervals.size());
    std::uint64_t bytes = 0, blocks = 0, zeros = 0, shorts = 0;
    double end = 0;
    for (const json& interval : intervals) {
      const double seconds = interval["seconds"].get<double>();
      const double ended = interval["elapsed_s"].get<double>();
      EXPECT_GE(seconds, 1.0);
      if (interval["index"] != 1) {
        EXPECT_NEAR(ended - seconds, end, 1e-6) << interval.dump();
      }
      end = ended;
      bytes += interval["bytes"].get<std::uint64_t>();
      blocks += interval["blocks"].get<std::uint64_t>();
      zeros += interval["zero_blocks"].get<std::uint64_t>();
      shorts += interval["short_reads"].get<std::uint64_t>();
      EXPECT_GT(interval["zero_blocks"].get<std::uint64_t>(), 0u);
      EXPECT_LT(interval["zero_blocks"].get<std::uint64_t>(), interval["blocks"]);
      EXPECT_GT(interval["short_reads"].get<std::uint64_t>(), 0u);
      // The readers' own reads are no one else's: at most those in flight
      // may look like others' to the device's counters.
      EXPECT_LE(interval["other_read_bytes"], interval["other_read_uncertain_bytes"]);
    }
    EXPECT_LE(summary["other_read_bytes"], summary["other_read_uncertain_bytes"]);
    for (const json& note : summary["notes"]) {
      EXPECT_EQ(note.get<std::string>().find("Others read"), std::string::npos) << note;
    }
    EXPECT_EQ(summary["bytes"], bytes);
    EXPECT_EQ(summary["blocks"], blocks);
    EXPECT_EQ(summary["zero_blocks"], zeros);
    EXPECT_EQ(summary["short_reads"], shorts);
    // Reads whose latency is kept: every whole one.
    std::uint64_t served = 0;
    for (const platform::fake::ReadDone& read : fake.reads) served += read.error == 0 ? 1 : 0;
    for (const platform::fake::Queued& read : fake.queued) served += read.error == 0 ? 1 : 0;
    EXPECT_GE(served, blocks + summary["reads_in_flight_at_end"].get<std::uint64_t>());
    for (const std::string& handle : ReadingVolumes(fake, c.readers)) {
      EXPECT_FALSE(OffsetsThrough(fake, handle, std::string(c.depth) != "1").empty())
          << "reader on " << handle << " read nothing";
    }
    ExpectEverythingReleased(fake);
  }
}

// A failure in any reader ends the run with that reader's failure line,
// after the lines of the intervals completed before it and nothing else:
// no summary, no interval counted in part. Every reader ends its reads (a
// queue cancels and closes) and every handle and slot is released.
TEST(Readers, AFailureInOneReaderEndsTheRunWithItsLineAndEveryReaderStops) {
  struct Case {
    const char* name;
    const char* depth;
    platform::fake::Fault fault;
    std::string line;
    bool started;  // the failure comes after the start line
  };
  const Case cases[] = {
      {"positioned read", "1", FaultAt(Operation::ReadAt, 250, 5), "ReadFile() failed: 5", true},
      {"positioning", "1", FaultAt(Operation::ReadAt, 333, 131, ReadStep::kPositioning),
       "SetFilePointerEx() failed: 131", true},
      {"queued read", "8", FaultAt(Operation::QueuedRead, 900, 5), "ReadFile() failed: 5", true},
      {"third reader's queue", "8", FaultAt(Operation::OpenReadQueue, 3, 38),
       "OpenReadQueue() failed: 38", false},
      {"second reader's slots", "1", FaultAt(Operation::AllocateAligned, 2, 8),
       "_aligned_malloc() failed", false},
  };
  for (const Case& c : cases) {
    for (const char* format : {"", "--json"}) {
      SCOPED_TRACE(std::string(c.name) + " " + format);
      platform::fake::World world;
      platform::fake::Model& fake = world.model;
      WithDevice(world);
      world.faults.Fail(c.fault);
      fake.PressKeyAt(60000);
      std::vector<std::string> arguments{"-j", "3", "-q", c.depth, "C:"};
      if (*format != '\0') arguments.insert(arguments.begin(), format);
      EXPECT_EQ(RunProgram(world, arguments), -1) << fake.output;
      EXPECT_EQ(world.faults.Fired(), 1u);
      const std::vector<std::string> lines = SplitLines(fake.output);
      ASSERT_FALSE(lines.empty());
      if (*format == '\0') {
        EXPECT_EQ(lines.back(), c.line);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
          EXPECT_TRUE(std::regex_match(lines[i], std::regex("[0-9]+\\.[0-9]{6} MB/s")))
              << "line " << i + 1 << ": " << lines[i];
        }
      } else {
        const std::vector<json> objects = ParseJsonLines(fake.output);
        EXPECT_EQ(objects.back()["event"], "failure");
        EXPECT_EQ(objects.back()["message"], c.line);
        if (c.line.find(": ") != std::string::npos) {
          EXPECT_EQ(objects.back()["code"], c.fault.code);
        } else {
          EXPECT_TRUE(objects.back()["code"].is_null());
        }
        EXPECT_EQ(EventsNamed(objects, "start").size(), c.started ? 1u : 0u);
        EXPECT_TRUE(EventsNamed(objects, "summary").empty());
        EXPECT_EQ(EventsNamed(objects, "failure").size(), 1u);
      }
      if (std::string(c.depth) != "1" && c.started) {
        EXPECT_EQ(fake.cancels.size(), 3u) << "each reader cancels";
      }
      ExpectEverythingReleased(fake);
    }
  }
}

// A key, a signal and the time limit end the run as they end one reader's:
// the summary after the completed intervals, status 0, every reader's
// reads ended.
TEST(Readers, AKeyASignalAndTheTimeLimitEndTheRunForEveryReader) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* endedBy;
    std::size_t intervals;
  };
  const Case cases[] = {
      {"key", {}, "key", 2},
      {"signal", {}, "signal", 2},
      {"time", {"-t", "3"}, "time", 3},
  };
  for (const char* depth : {"1", "8"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at depth " + depth);
      platform::fake::World world;
      platform::fake::Model& fake = world.model;
      WithDevice(world);
      if (std::string(c.name) == "key") fake.PressKeyAt(2500);
      if (std::string(c.name) == "signal") fake.SignalAt(2500, RunSignal::EndRequested);
      std::vector<std::string> arguments{"--json", "-j", "2", "-q", depth, "C:"};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      ASSERT_EQ(RunProgram(world, arguments), 0) << fake.output;
      const std::vector<json> objects = ParseJsonLines(fake.output);
      EXPECT_EQ(EventsNamed(objects, "interval").size(), c.intervals);
      ASSERT_EQ(EventsNamed(objects, "summary").size(), 1u);
      EXPECT_EQ(objects.back()["ended_by"], c.endedBy);
      if (std::string(depth) != "1") {
        EXPECT_EQ(fake.cancels.size(), 2u) << "each reader cancels";
      }
      ExpectEverythingReleased(fake);
    }
  }
}

// A stop (Ctrl+Z, then fg) spans the interval in progress and the reads in
// flight: every reader drops them, and the next interval starts after the
// stop, when all have.
TEST(Readers, AStopDropsTheIntervalItSpansForEveryReader) {
  for (const char* depth : {"1", "8"}) {
    SCOPED_TRACE(std::string("depth ") + depth);
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    WithDevice(world).SignalAt(2500, RunSignal::Resumed);
    fake.PressKeyAt(5200);
    ASSERT_EQ(RunProgram(world, {"--json", "-j", "3", "-q", depth, "C:"}), 0) << fake.output;
    const std::vector<json> objects = ParseJsonLines(fake.output);
    const std::vector<json> intervals = EventsNamed(objects, "interval");
    ASSERT_GE(intervals.size(), 2u) << fake.output;
    bool after = false;  // an interval started after the stop
    for (const json& interval : intervals) {
      const double end = interval["elapsed_s"].get<double>();
      const double start = end - interval["seconds"].get<double>();
      EXPECT_FALSE(start < 2.5 && 2.5 < end) << interval.dump();
      after = after || start >= 2.5;
    }
    EXPECT_TRUE(after);
    std::uint64_t blocks = 0;
    for (const json& interval : intervals) blocks += interval["blocks"].get<std::uint64_t>();
    EXPECT_EQ(objects.back()["blocks"], blocks);
    ExpectEverythingReleased(fake);
  }
}

// --cpus: reader k on the k-th processor of the list, each reader pinning
// its own thread before it sets up its memory; one reader pins the loop's
// thread. The start line says where they ran.
TEST(Readers, EachReaderRunsOnItsProcessorOfTheList) {
  struct Case {
    std::vector<std::string> options;
    std::vector<int> pinned;
  };
  for (const Case& c : {Case{{"-j", "3", "--cpus", "3,1-2"}, {3, 1, 2}},
                        Case{{"-j", "2", "-q", "8", "--cpus=0-3"}, {0, 1}},
                        Case{{"--cpus", "2"}, {2}}}) {
    SCOPED_TRACE(c.options[1]);
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    WithDevice(world).PressKeyAt(1500);
    std::vector<std::string> arguments{"--json", "C:"};
    arguments.insert(arguments.begin(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunProgram(world, arguments), 0) << fake.output << fake.errorOutput;
    std::vector<int> pinned = fake.pins;
    std::vector<int> expected = c.pinned;
    std::sort(pinned.begin(), pinned.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pinned, expected) << "each reader pins itself once";
    const json start = ParseJsonLines(fake.output).front();
    EXPECT_EQ(start["processors"], json(c.pinned)) << start.dump();
  }
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world).PressKeyAt(1500);
  ASSERT_EQ(RunProgram(world, {"--json", "-j", "2", "C:"}), 0);
  EXPECT_TRUE(fake.pins.empty());
  EXPECT_TRUE(ParseJsonLines(fake.output).front()["processors"].is_null());
}

// A processor the process may not run on is refused before anything is
// opened, with a line that names it and those it may run on; a pinning
// that fails all the same is a reader's failure.
TEST(Readers, AProcessorNotAvailableIsRefused) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world).PressKeyAt(1500);
  fake.availableProcessors = {0, 1};
  EXPECT_EQ(RunProgram(world, {"-j", "2", "--cpus", "1,3", "C:"}), 2);
  EXPECT_EQ(fake.errorOutput,
            "randread: processor 3 is not available to this process (it may run on 0,1)\n");
  EXPECT_EQ(fake.output, "");
  EXPECT_TRUE(fake.opens.empty());

  platform::fake::World failingWorld;
  platform::fake::Model& failing = failingWorld.model;
  WithDevice(failingWorld).PressKeyAt(1500);
  failingWorld.faults.Fail(Operation::PinThreadToProcessor, 2, 22);
  EXPECT_EQ(RunProgram(failingWorld, {"-j", "2", "--cpus", "0-1", "C:"}), -1);
  EXPECT_EQ(failing.output, "PinThreadToProcessor() failed: 22\n");
  ExpectEverythingReleased(failing);
}

}  // namespace
