// The measuring loop fed by the queued reader, on the stand-in platform:
// reads that complete at exact virtual times, in flight across interval
// ends, the end of the run, a stop and a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fake_run.h"
#include "read/block_placer.h"

namespace {

using nlohmann::json;
using platform::RunSignal;

constexpr std::int64_t kDeviceBytes = 100000 * kMiB;

// The index in the log of the first call of `call`; the log's size if none.
std::size_t FirstCallOf(const platform::fake::Model& fake, const std::string& call) {
  const auto found = std::find_if(fake.log.begin(), fake.log.end(), [&call](const std::string& e) {
    return e.rfind(call + "(", 0) == 0;
  });
  return static_cast<std::size_t>(found - fake.log.begin());
}

// Four reads of 10 ms in flight at once: 400 a second. They complete
// together and are taken together: the four taken at 1 s all close the
// first interval.
TEST(QueuedLoop, DepthMultipliesTheRateOfReadsThatOverlap) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world).PressKeyAt(3000);
  ASSERT_EQ(RunProgram(world, {"-q", "4", "C:"}), 0);
  EXPECT_EQ(fake.output,
            "400.000000 MB/s\n400.000000 MB/s\n400.000000 MB/s\n\n400.000000 MB/s\n");
  EXPECT_TRUE(fake.reads.empty()) << "no synchronous read";
  EXPECT_EQ(fake.queueOpens.size(), 1u);
}

TEST(QueuedLoop, OffsetsAreTheGeneratorsInSubmissionOrderWhateverTheDepth) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world).PressKeyAt(1500);
  fake.readMilliseconds = [](std::uint64_t n) { return static_cast<std::int64_t>(5 + n % 7); };
  ASSERT_EQ(RunProgram(world, {"-q", "8", "-b", "64K", "C:"}), 0);
  BlockPlacer placer(DriveInfo{kDeviceBytes, 4096}, 64 * 1024);
  ASSERT_GT(fake.queued.size(), 100u);
  for (const platform::fake::Queued& read : fake.queued) {
    ASSERT_EQ(read.offset, placer.NextBlockOffset());
    ASSERT_EQ(read.bytesAsked, 64u * 1024);
  }
}

// The reads in flight when the queue was cancelled (ending after the
// cancel's clock reading); the cancel comes once, leaves nothing in flight
// (the fake's reads all end within its bound) and precedes the close, which
// precedes freeing the slots.
std::size_t ReadsCancelledAtTheEnd(const platform::fake::Model& fake) {
  const std::vector<platform::fake::Cancelled>& cancels = fake.cancels;
  EXPECT_EQ(cancels.size(), 1u);
  if (cancels.empty()) return 0;
  EXPECT_EQ(cancels[0].left, 0u) << "every read ended within the bound";
  EXPECT_LT(FirstCallOf(fake, "CancelReadQueue"), FirstCallOf(fake, "CloseReadQueue"));
  EXPECT_LT(FirstCallOf(fake, "CloseReadQueue"), FirstCallOf(fake, "FreeAligned"));
  std::size_t inFlight = 0;
  for (const platform::fake::Queued& read : fake.queued) {
    if (read.endsAtMilliseconds > cancels[0].atMilliseconds) ++inFlight;
  }
  return inFlight;
}

// The clock reading at which each batch was taken, with its reads: the
// clock as the last of its waits returned (takes one after the other in the
// log are one batch; the loop reads the clock once per batch, and nothing
// moves the model's clock in between).
std::vector<std::pair<std::int64_t, std::uint64_t>> BatchesTaken(
    const platform::fake::Model& fake) {
  std::vector<std::pair<std::int64_t, std::uint64_t>> batches;
  for (std::size_t i = 0; i < fake.takes.size(); ++i) {
    const platform::fake::Taken& take = fake.takes[i];
    const auto taken = static_cast<std::uint64_t>(std::max(take.taken, 0));
    if (i > 0 && fake.takes[i - 1].logIndex + 1 == take.logIndex) {
      batches.back().first = take.endedAtMilliseconds;
      batches.back().second += taken;
    } else {
      batches.emplace_back(take.endedAtMilliseconds, taken);
    }
  }
  return batches;
}

// Reads of different lengths keep completions falling across every
// interval end, alone at depth 8 and in groups taken a quarter of the queue
// at a time at depths 16 and 64. Every read is counted once, in the interval
// whose end its batch reached (the batches' clock readings tell which),
// none is left out at the end, and the intervals add up to the summary.
TEST(QueuedLoop, EachBatchCountsWholeInTheIntervalItCloses) {
  struct Case {
    const char* depth;
    std::vector<std::string> ending;  // how the run ends
    int intervals;
  };
  for (const Case& c : {Case{"8", {}, 4}, Case{"16", {}, 4}, Case{"64", {}, 4},
                        Case{"16", {"-t", "3"}, 3}, Case{"64", {"signal"}, 2}}) {
    SCOPED_TRACE(std::string("depth ") + c.depth + (c.ending.empty() ? "" : " " + c.ending[0]));
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    WithDevice(world).readMilliseconds = [](std::uint64_t n) {
      return static_cast<std::int64_t>(10 + 20 * (n % 3) + n % 7);
    };
    std::vector<std::string> arguments = {"-q", c.depth, "--json", "C:"};
    if (c.ending.empty()) {
      fake.PressKeyAt(4200);
    } else if (c.ending[0] == "signal") {
      fake.SignalAt(2500, RunSignal::EndRequested);
    } else {
      arguments.insert(arguments.end(), c.ending.begin(), c.ending.end());
    }
    ASSERT_EQ(RunProgram(world, arguments), 0);
    const std::vector<json> objects = ParseJsonLines(fake.output);
    ASSERT_EQ(objects.size(), static_cast<std::size_t>(c.intervals) + 2) << fake.output;
    const std::vector<std::pair<std::int64_t, std::uint64_t>> batches = BatchesTaken(fake);
    ASSERT_FALSE(batches.empty());
    std::size_t next = 0;
    std::int64_t start = 0;
    std::uint64_t blocks = 0;
    for (int i = 1; i <= c.intervals; ++i) {
      const json& interval = objects[static_cast<std::size_t>(i)];
      const std::int64_t end = std::lround(interval["elapsed_s"].get<double>() * 1000);
      std::uint64_t expected = 0;
      for (; next < batches.size() && batches[next].first <= end; ++next) {
        ASSERT_GT(batches[next].first, start) << "a batch counted in two intervals";
        expected += batches[next].second;
      }
      EXPECT_EQ(interval["blocks"], expected) << "interval " << i;
      EXPECT_EQ(interval["bytes"], expected * kMiB);
      blocks += expected;
      start = end;
    }
    EXPECT_EQ(objects.back()["blocks"], blocks);
    // Whatever the loop took after the last interval's end belonged to an
    // interval the end left unfinished; an end at an interval's end (time)
    // takes nothing after it.
    if (!c.ending.empty() && c.ending[0] == "-t") {
      EXPECT_EQ(next, batches.size());
    }
  }
}

// A device that serves one read at a time, each in 2 ms in its first half
// and 1 ms in its second: its second half reads twice as fast. At depth the
// reads of a batch share one clock reading and the batches mix both halves;
// the parts must still show each half's own speed, at every depth.
TEST(QueuedLoop, PartsAtDepthShowEachRegionsOwnSpeed) {
  for (const char* depth : {"2", "8", "32", "128"}) {
    SCOPED_TRACE(std::string("depth ") + depth);
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    WithDevice(world).serialMillisecondsAt = [](std::int64_t offset) {
      return offset < kDeviceBytes / 2 ? 2 : 1;
    };
    ASSERT_EQ(RunProgram(world, {"-q", depth, "-t", "10", "--json", "C:"}), 0);
    const json summary = ParseJsonLines(fake.output).back();
    ASSERT_EQ(summary["parts"].size(), 16u);
    double slow = 0;
    double fast = 0;
    for (std::size_t part = 0; part < 16; ++part) {
      ASSERT_GT(summary["parts"][part]["blocks"].get<int>(), 100);
      (part < 8 ? slow : fast) += summary["parts"][part]["mib_per_s"].get<double>() / 8;
    }
    // A MiB in 2 ms and in 1 ms.
    EXPECT_NEAR(slow, 500, 50);
    EXPECT_NEAR(fast, 1000, 100);
  }
}

// A device of two halves, one slower than the other, read at depth 32 (by
// one reader, and by two side by side): the parts of each half must read at
// that half's own rate, as a run over that half alone measures it, so that
// they keep the halves' own ratio and lie on the run's scale. The device
// serves one read at a time (its time is then the sum of its reads'), or
// every read at once, each in its own time: then a batch's time is not the
// sum of its reads', and only scaled to the run's time do the parts add up.
TEST(QueuedLoop, PartsOfTwoHalvesKeepTheHalvesOwnRatesAtDepth) {
  struct Case {
    const char* name;
    bool serial;
    std::vector<std::string> readers;
    // The slow half's time per read over the fast half's, as the fake's
    // device is set up.
    double ratio;
  };
  const Case cases[] = {
      {"one read at a time", true, {}, 2},
      {"all reads at once", false, {}, 3},
      {"all reads at once, two readers", false, {"-j", "2"}, 3},
  };
  constexpr std::int64_t kHalf = kDeviceBytes / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Summaries of a run over the whole device and over each half alone.
    const auto summaryOf = [&c](const std::vector<std::string>& region) {
      platform::fake::World world;
      platform::fake::Model& fake = world.model;
      WithDevice(world);
      if (c.serial) {
        fake.serialMillisecondsAt = [](std::int64_t offset) { return offset < kHalf ? 2 : 1; };
      } else {
        // The read just submitted is the last queued.
        fake.readMilliseconds = [&fake](std::uint64_t) {
          return fake.queued.back().offset < kHalf ? 30 : 10;
        };
      }
      std::vector<std::string> arguments = {"-q", "32", "-t", "8", "--json"};
      arguments.insert(arguments.end(), c.readers.begin(), c.readers.end());
      arguments.insert(arguments.end(), region.begin(), region.end());
      arguments.push_back("C:");
      EXPECT_EQ(RunProgram(world, arguments), 0);
      return ParseJsonLines(fake.output).back();
    };
    const std::string half = std::to_string(kHalf);
    const double slowAlone = summaryOf({"--size", half})["mib_per_s"].get<double>();
    const double fastAlone = summaryOf({"--offset", half})["mib_per_s"].get<double>();
    const json whole = summaryOf({});
    ASSERT_EQ(whole["parts"].size(), 16u);
    ASSERT_GT(fastAlone, 1.5 * slowAlone);
    // With reader threads the stand-in's clock is exact only to a few
    // turns, and the halves' own runs are measurements too: there each
    // half's rate is what the whole run's rate and the device's ratio give.
    double slowBlocks = 0;
    double fastBlocks = 0;
    for (std::size_t part = 0; part < 16; ++part) {
      (part < 8 ? slowBlocks : fastBlocks) += whole["parts"][part]["blocks"].get<double>();
    }
    const double secondsPerMiB = 1 / whole["mib_per_s"].get<double>();
    const double fastExpected =
        (slowBlocks * c.ratio + fastBlocks) / (secondsPerMiB * (slowBlocks + fastBlocks));
    const bool threads = !c.readers.empty();
    double slowTime = 0;  // seconds per MiB, summed over the half's parts
    double fastTime = 0;
    for (std::size_t part = 0; part < 16; ++part) {
      const json& entry = whole["parts"][part];
      ASSERT_GT(entry["blocks"].get<int>(), 100) << entry;
      (part < 8 ? slowTime : fastTime) += 1 / entry["mib_per_s"].get<double>() / 8;
      const double own = threads ? (part < 8 ? fastExpected / c.ratio : fastExpected)
                                 : (part < 8 ? slowAlone : fastAlone);
      EXPECT_NEAR(entry["mib_per_s"].get<double>(), own, 0.1 * own) << "part " << part;
    }
    // Against the device's own ratio (the fit without the latencies gave
    // 1:1 on the device that serves all reads at once).
    EXPECT_NEAR(slowTime / fastTime, c.ratio, (threads ? 0.1 : 0.05) * c.ratio);
  }
}

// The key at 2.5 s: the run ends with two intervals; no read is submitted
// after the loop saw the key, the queue cancels what is in flight, and only
// then is the buffer freed.
TEST(QueuedLoop, AtTheEndNoReadIsIssuedAndThoseInFlightEndBeforeTheBufferIsFreed) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world).readMilliseconds = [](std::uint64_t n) {
    return static_cast<std::int64_t>(30 + n % 20);
  };
  fake.PressKeyAt(2500);
  ASSERT_EQ(RunProgram(world, {"-q", "16", "--json", "C:"}), 0);
  const std::vector<json> objects = ParseJsonLines(fake.output);
  ASSERT_EQ(objects.size(), 4u) << fake.output;
  EXPECT_EQ(objects.back()["intervals"], 2u);
  std::int64_t keySeenAt = -1;
  for (const platform::fake::KeyLook& look : fake.keyLooks) {
    if (look.waiting) keySeenAt = look.atMilliseconds;
  }
  ASSERT_GE(keySeenAt, 2500);
  for (const platform::fake::Queued& read : fake.queued) {
    ASSERT_LE(read.atMilliseconds, keySeenAt);
  }
  // The slots of the last batch taken are not sent out again.
  const std::size_t inFlight = ReadsCancelledAtTheEnd(fake);
  EXPECT_GT(inFlight, 0u) << "reads were in flight at the end";
  EXPECT_EQ(objects.back()["reads_in_flight_at_end"], inFlight);
  EXPECT_EQ(objects.back()["reads_left_in_flight"], 0);
  EXPECT_EQ(fake.OpenReadQueueCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
}

// Four reads of 10 ms complete together every 10 ms. The stop is seen with
// the batch taken at 1.5 s: it spans the stop and is void, as are the reads
// sent out again meanwhile, so the interval after it holds the 100 batches
// taken from 1.51 s to 2.5 s, as the first interval does; counting the void
// batch would make it 404.
TEST(QueuedLoop, AStopVoidsTheReadsInFlight) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world).SignalAt(1500, RunSignal::Resumed);
  fake.PressKeyAt(2500);
  ASSERT_EQ(RunProgram(world, {"-q", "4", "C:"}), 0);
  EXPECT_EQ(fake.output, "400.000000 MB/s\n400.000000 MB/s\n\n400.000000 MB/s\n");
}

// From the 700th read on, the device stalls: each read takes 10 s longer
// than the one before. The run ends with the first stalled read, at 10 s,
// with the others in flight; it cancels them and waits a second at most (on
// the fake's clock), then leaves them to the device, saying so, instead of
// waiting for them.
TEST(QueuedLoop, TheEndWaitsForReadsInFlightNoLongerThanItsBound) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world).readMilliseconds = [](std::uint64_t n) {
    return n < 700 ? 10 : static_cast<std::int64_t>(n - 699) * 10000;
  };
  ASSERT_EQ(RunProgram(world, {"-q", "8", "-t", "1", "--json", "C:"}), 0);
  const std::vector<json> objects = ParseJsonLines(fake.output);
  ASSERT_EQ(objects.size(), 3u) << fake.output;
  const json& summary = objects.back();
  EXPECT_EQ(summary["intervals"], 1);
  EXPECT_GT(summary["reads_in_flight_at_end"].get<int>(), 0);
  EXPECT_EQ(summary["reads_left_in_flight"], summary["reads_in_flight_at_end"]);
  ASSERT_FALSE(summary["notes"].empty()) << summary.dump();
  EXPECT_EQ(summary["notes"].back(),
            summary["reads_left_in_flight"].dump() +
                " reads were still in flight a second after the end and were left to the device, "
                "which would not give them up.");
  ASSERT_EQ(fake.cancels.size(), 1u);
  EXPECT_EQ(fake.cancels[0].waitMilliseconds, 1000u);
  // The summary is written a second after the cancel, not 100.
  EXPECT_LE(fake.writes.back().atMilliseconds, fake.cancels[0].atMilliseconds + 1000);
  // Abandoned: neither closed nor freed, as the device may still write.
  EXPECT_TRUE(fake.queueCloses.empty());
  EXPECT_EQ(fake.LiveAllocationCount(), 1u);
}

TEST(QueuedLoop, AFailedReadWithOthersInFlightEndsTheRunAndTheQueueFirst) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world);
  world.faults.Fail(Operation::QueuedRead, 700, 5);
  fake.readMilliseconds = [](std::uint64_t n) { return static_cast<std::int64_t>(8 + n % 5); };
  ASSERT_EQ(RunProgram(world, {"-q", "4", "C:"}), -1);
  const std::string failure = "ReadFile() failed: 5\n";
  ASSERT_GE(fake.output.size(), failure.size());
  EXPECT_EQ(fake.output.substr(fake.output.size() - failure.size()), failure);
  EXPECT_EQ(fake.output.find("\n\n"), std::string::npos) << "no average";
  EXPECT_GT(ReadsCancelledAtTheEnd(fake), 0u);
  EXPECT_EQ(fake.OpenReadQueueCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
}

TEST(QueuedLoop, WhereNoQueueCanBeOpenedTheRunFailsAndNeverReadsOneAtATime) {
  for (const char* format : {"", "--json"}) {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    WithDevice(world);
    world.faults.Fail(Operation::OpenReadQueue, 1, 38);
    std::vector<std::string> arguments = {"-q", "2", "C:"};
    if (*format != '\0') arguments.push_back(format);
    ASSERT_EQ(RunProgram(world, arguments), -1);
    const std::string last = fake.output.substr(fake.output.rfind('\n', fake.output.size() - 2) + 1);
    EXPECT_EQ(last, *format == '\0' ? "OpenReadQueue() failed: 38\n"
                                    : R"({"event":"failure","step":"OpenReadQueue","code":38,)"
                                      R"("message":"OpenReadQueue() failed: 38",)"
                                      R"("explanation":"error 38","device":"\\\\.\\C:"})"
                                      "\n");
    EXPECT_TRUE(fake.reads.empty());
    EXPECT_TRUE(fake.queued.empty());
    EXPECT_EQ(fake.LiveAllocationCount(), 0u);
  }
}

TEST(QueuedLoop, ABlockTheDeviceCannotTakeIsRefusedBeforeAnyRead) {
  struct Case {
    const char* block;
    std::int64_t size;
    std::uint32_t logical;
    const char* line;
  };
  for (const Case& c :
       {Case{"1536", kDeviceBytes, 4096,
             "block size 1536 bytes is not a multiple of the device's logical sector size (4096 "
             "bytes)\n"},
        Case{"2M", kMiB, 512, "block size 2097152 bytes is larger than the device (1048576 bytes)\n"}}) {
    SCOPED_TRACE(c.block);
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {c.size, c.logical, 4096});
    fake.PressKeyAt(1000);
    ASSERT_EQ(RunProgram(world, {"-b", c.block, "C:"}), -1);
    EXPECT_EQ(fake.output, c.line);
    EXPECT_TRUE(fake.reads.empty());
    EXPECT_EQ(fake.OpenVolumeCount(), 0);
  }
}

}  // namespace
