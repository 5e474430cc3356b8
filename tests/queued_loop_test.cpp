// The measuring loop fed by the queued reader, on the stand-in platform:
// reads that complete at exact virtual times, in flight across interval
// ends, the end of the run, a stop and a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fake_run.h"
#include "read/block_placer.h"

namespace {

using nlohmann::json;
using platform::Call;
using platform::RunSignal;

constexpr std::int64_t kDeviceBytes = 100000 * kMiB;

platform::FakeOperations& WithDevice(platform::FakeOperations& fake) {
  fake.AddDevice(kDrive, {kDeviceBytes, 512, 4096});
  return fake;
}

std::vector<json> ParseLines(const std::string& output) {
  std::vector<json> objects;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) objects.push_back(json::parse(line));
  return objects;
}

// The index in `events` of the first call of `call`; events.size() if none.
std::size_t FirstEventOf(const platform::FakeOperations& fake, Call call) {
  const auto found = std::find_if(fake.events.begin(), fake.events.end(),
                                  [call](const platform::FakeEvent& e) { return e.call == call; });
  return static_cast<std::size_t>(found - fake.events.begin());
}

// Four reads of 10 ms in flight at once: 400 a second. They complete
// together; the first of those taken at 1 s closes the first interval, and
// the other three count in the second.
TEST(QueuedLoop, DepthMultipliesTheRateOfReadsThatOverlap) {
  platform::FakeOperations fake;
  WithDevice(fake).PressKeyAt(3000);
  ASSERT_EQ(RunProgram({"-q", "4", "C:"}), 0);
  EXPECT_EQ(fake.output,
            "397.000000 MB/s\n400.000000 MB/s\n400.000000 MB/s\n\n399.000000 MB/s\n");
  EXPECT_TRUE(fake.EventsOf(Call::ReadFile).empty()) << "no synchronous read";
  EXPECT_EQ(fake.CallsTo("OpenReadQueue").size(), 1u);
}

TEST(QueuedLoop, OffsetsAreTheGeneratorsInSubmissionOrderWhateverTheDepth) {
  platform::FakeOperations fake;
  WithDevice(fake).PressKeyAt(1500);
  fake.readMilliseconds = [](std::uint64_t n) { return static_cast<std::int32_t>(5 + n % 7); };
  ASSERT_EQ(RunProgram({"-q", "8", "-b", "64K", "C:"}), 0);
  BlockPlacer placer(DriveInfo{kDeviceBytes, 4096}, 64 * 1024);
  const std::vector<platform::FakeEvent> reads = fake.EventsOf(Call::QueuedRead);
  ASSERT_GT(reads.size(), 100u);
  for (const platform::FakeEvent& read : reads) {
    ASSERT_EQ(read.offset, placer.NextBlockOffset());
    ASSERT_EQ(read.requested, 64u * 1024);
  }
}

// Reads take 10 ms, 30 ms and 50 ms in turn, 8 in flight: completions fall
// across every interval end. Each read is counted once, in the interval in
// which the loop took it, and the intervals' blocks and bytes add up to the
// summary's.
TEST(QueuedLoop, ReadsInFlightAtAnIntervalEndCountInTheNextOnce) {
  platform::FakeOperations fake;
  WithDevice(fake).readMilliseconds = [](std::uint64_t n) {
    return static_cast<std::int32_t>(10 + 20 * (n % 3));
  };
  fake.PressKeyAt(4200);
  ASSERT_EQ(RunProgram({"-q", "8", "--json", "C:"}), 0);
  const std::vector<json> objects = ParseLines(fake.output);
  ASSERT_EQ(objects.size(), 6u) << fake.output;
  std::uint64_t blocks = 0;
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(objects[i]["bytes"], objects[i]["blocks"].get<std::uint64_t>() * kMiB);
    blocks += objects[i]["blocks"].get<std::uint64_t>();
    // 8 reads of 30 ms on average in flight: about 267 a second.
    EXPECT_NEAR(objects[i]["blocks"].get<double>() / objects[i]["seconds"].get<double>(), 266.7,
                15);
  }
  EXPECT_EQ(objects.back()["blocks"], blocks);
  EXPECT_EQ(objects[0]["queue_depth"], 8);
  // Reads that ended by the key but were not yet taken, and those still in
  // flight, are in no interval: taken in all, at most the four intervals'
  // blocks plus the dropped fifth's.
  const std::vector<platform::FakeEvent> reads = fake.EventsOf(Call::QueuedRead);
  EXPECT_GT(reads.size(), blocks);
}

// The key at 2.5 s: the run ends with two intervals; no read is submitted
// after the loop saw the key, the queue cancels what is in flight, and only
// then is the buffer freed.
TEST(QueuedLoop, AtTheEndNoReadIsIssuedAndThoseInFlightEndBeforeTheBufferIsFreed) {
  platform::FakeOperations fake;
  WithDevice(fake).readMilliseconds = [](std::uint64_t n) {
    return static_cast<std::int32_t>(30 + n % 20);
  };
  fake.PressKeyAt(2500);
  ASSERT_EQ(RunProgram({"-q", "16", "--json", "C:"}), 0);
  const std::vector<json> objects = ParseLines(fake.output);
  ASSERT_EQ(objects.size(), 4u) << fake.output;
  EXPECT_EQ(objects.back()["intervals"], 2u);
  std::int32_t keySeenAt = -1;
  for (const platform::FakeEvent& event : fake.events) {
    if (event.call == Call::_kbhit && event.code != 0) keySeenAt = event.clock;
  }
  ASSERT_GE(keySeenAt, 2500);
  for (const platform::FakeEvent& read : fake.EventsOf(Call::QueuedRead)) {
    ASSERT_LE(read.clock, keySeenAt);
  }
  const std::vector<platform::FakeEvent> closes = fake.EventsOf(Call::CloseReadQueue);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_GT(closes[0].code, 0u) << "reads were in flight and cancelled";
  EXPECT_LT(FirstEventOf(fake, Call::CloseReadQueue), FirstEventOf(fake, Call::_aligned_free));
  EXPECT_EQ(fake.OpenReadQueueCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
}

// Four reads of 10 ms complete together every 10 ms. The stop is seen with
// the first of the batch taken at 1.5 s: the other three of it span the stop
// and are void, so the interval after it holds 99 whole batches and the
// read that closes it, as the first interval does; counting them would make
// it 400.
TEST(QueuedLoop, AStopVoidsTheReadsInFlight) {
  platform::FakeOperations fake;
  WithDevice(fake).SignalAt(1500, RunSignal::Resumed);
  fake.PressKeyAt(2500);
  ASSERT_EQ(RunProgram({"-q", "4", "C:"}), 0);
  EXPECT_EQ(fake.output, "397.000000 MB/s\n397.000000 MB/s\n\n397.000000 MB/s\n");
}

TEST(QueuedLoop, AFailedReadWithOthersInFlightEndsTheRunAndTheQueueFirst) {
  platform::FakeOperations fake;
  WithDevice(fake).FailCall(Call::QueuedRead, 700, 5);
  fake.readMilliseconds = [](std::uint64_t n) { return static_cast<std::int32_t>(8 + n % 5); };
  ASSERT_EQ(RunProgram({"-q", "4", "C:"}), -1);
  const std::string failure = "ReadFile() failed: 5\n";
  ASSERT_GE(fake.output.size(), failure.size());
  EXPECT_EQ(fake.output.substr(fake.output.size() - failure.size()), failure);
  EXPECT_EQ(fake.output.find("\n\n"), std::string::npos) << "no average";
  EXPECT_GT(fake.EventsOf(Call::CloseReadQueue).at(0).code, 0u);
  EXPECT_LT(FirstEventOf(fake, Call::CloseReadQueue), FirstEventOf(fake, Call::_aligned_free));
  EXPECT_EQ(fake.OpenReadQueueCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
  EXPECT_EQ(fake.OpenHandleCount(), 0);
}

TEST(QueuedLoop, WhereNoQueueCanBeOpenedTheRunFailsAndNeverReadsOneAtATime) {
  for (const char* format : {"", "--json"}) {
    platform::FakeOperations fake;
    WithDevice(fake).FailCall(Call::OpenReadQueue, 1, 38);
    std::vector<std::string> arguments = {"-q", "2", "C:"};
    if (*format != '\0') arguments.push_back(format);
    ASSERT_EQ(RunProgram(arguments), -1);
    const std::string last = fake.output.substr(fake.output.rfind('\n', fake.output.size() - 2) + 1);
    EXPECT_EQ(last, *format == '\0' ? "OpenReadQueue() failed: 38\n"
                                    : R"({"event":"failure","step":"OpenReadQueue","code":38,)"
                                      R"("message":"OpenReadQueue() failed: 38",)"
                                      R"("explanation":"error 38","device":"\\\\.\\C:"})"
                                      "\n");
    EXPECT_TRUE(fake.EventsOf(Call::ReadFile).empty());
    EXPECT_TRUE(fake.EventsOf(Call::QueuedRead).empty());
    EXPECT_EQ(fake.LiveAllocationCount(), 0u);
  }
}

TEST(QueuedLoop, ABlockTheDeviceCannotTakeIsRefusedBeforeAnyRead) {
  struct Case {
    const char* block;
    std::int64_t size;
    DWORD logical;
    const char* line;
  };
  for (const Case& c :
       {Case{"1536", kDeviceBytes, 4096,
             "block size 1536 bytes is not a multiple of the device's logical sector size (4096 "
             "bytes)\n"},
        Case{"2M", kMiB, 512, "block size 2097152 bytes is larger than the device (1048576 bytes)\n"}}) {
    SCOPED_TRACE(c.block);
    platform::FakeOperations fake;
    fake.AddDevice(kDrive, {c.size, c.logical, 4096});
    fake.PressKeyAt(1000);
    ASSERT_EQ(RunProgram({"-b", c.block, "C:"}), -1);
    EXPECT_EQ(fake.output, c.line);
    EXPECT_TRUE(fake.EventsOf(Call::ReadFile).empty());
    EXPECT_EQ(fake.OpenHandleCount(), 0);
  }
}

}  // namespace
