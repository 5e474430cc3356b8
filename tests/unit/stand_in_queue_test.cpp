// The stand-in's queued reads: reads end at their own virtual times, are
// taken in the order they end and completed in place, carry their own
// failures, and those still in flight at the close are cancelled; the
// queue's refusals are every body's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fake/world.h"
#include "support/read_queue_refusals.h"

namespace {

using platform::ErrorCode;
using platform::kWaitWithoutBound;
using platform::Read;
using platform::ReadQueue;
using platform::Submission;
using platform::Volume;
namespace fake = platform::fake;

const char kDevice[] = R"(\\.\C:)";
constexpr std::uint32_t kBlock = 4096;
constexpr std::int64_t kDeviceBytes = 1 << 20;

// Every byte of the device holds the low byte of its own 512-byte sector's
// index, so that a slot shows which offset reached it.
void FillWithSectorIndex(std::int64_t offset, unsigned char* bytes, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<unsigned char>((offset + i) / 512);
  }
}

bool SlotHolds(const unsigned char* slot, std::int64_t offset, std::uint32_t length) {
  std::vector<unsigned char> expected(length);
  FillWithSectorIndex(offset, expected.data(), length);
  return std::memcmp(slot, expected.data(), length) == 0;
}

// The model with one device, a read time per read number, a volume open for
// queued reading, `depth` slots in memory the model gave, and a queue.
struct QueueOnModel {
  QueueOnModel(std::uint32_t depth, std::vector<std::int64_t> milliseconds) : slots(depth) {
    fake::Device device;
    device.size = kDeviceBytes;
    device.contents = FillWithSectorIndex;
    model.AddDevice(kDevice, device);
    model.readMilliseconds = [milliseconds](std::uint64_t n) {
      return n <= milliseconds.size() ? milliseconds[n - 1] : std::int64_t{1};
    };
    opened = model.OpenVolume(kDevice, platform::OpenFor::kQueuedReading, &volume);
    memory = static_cast<unsigned char*>(model.AllocateAligned(depth * kBlock));
    for (std::uint32_t i = 0; i < depth; ++i) {
      slots[i].data = memory + i * kBlock;
      slots[i].bytesAsked = kBlock;
    }
    if (opened == 0) opened = model.OpenReadQueue(volume, slots.data(), depth, &queue);
  }
  ~QueueOnModel() {
    model.CloseReadQueue(queue);
    model.FreeAligned(memory);
    model.CloseVolume(volume);
  }
  // Submits the slots named, at the offsets given.
  ErrorCode Submit(std::vector<std::pair<std::uint32_t, std::int64_t>> reads) {
    std::vector<Read*> batch;
    for (const auto& read : reads) {
      slots[read.first].offset = read.second;
      batch.push_back(&slots[read.first]);
    }
    return model.SubmitReads(queue, batch.data(), static_cast<std::uint32_t>(batch.size()),
                             Submission::kNow);
  }
  int Take(std::uint32_t capacity, std::uint32_t minimum) {
    ErrorCode error = 0;
    const int taken =
        model.TakeCompletedReads(queue, completed, capacity, minimum, kWaitWithoutBound, &error);
    lastError = error;
    return taken;
  }
  std::vector<std::uint32_t> SlotsTaken(int count) const {
    std::vector<std::uint32_t> taken;
    for (int i = 0; i < count; ++i) {
      taken.push_back(static_cast<std::uint32_t>(completed[i] - slots.data()));
    }
    return taken;
  }

  fake::Model model;
  Volume* volume = nullptr;
  unsigned char* memory = nullptr;
  std::vector<Read> slots;
  ReadQueue* queue = nullptr;
  ErrorCode opened = 0;
  Read* completed[8] = {};
  ErrorCode lastError = 0;
};

TEST(StandInQueueTest, ReadsEndInTheOrderOfTheirVirtualTimesAndAdvanceTheClock) {
  // The first read is a positioned one: the queued reads are reads 2 to 5.
  QueueOnModel q(4, {7, 30, 10, 20, 10});
  ASSERT_EQ(q.opened, 0u);
  Read first;
  first.data = q.memory;
  first.bytesAsked = 512;
  ASSERT_EQ(q.model.ReadAt(q.volume, &first), platform::ReadStep::kNone);
  ASSERT_EQ(q.model.NowMilliseconds(), 7);
  q.model.PressKeyAt(25);
  ASSERT_EQ(q.Submit({{0, 0}, {1, 8192}, {2, 65536}, {3, 4096}}), 0u);
  EXPECT_EQ(q.model.NowMilliseconds(), 7) << "submitting takes no virtual time";

  // The two that take 10 ms end together, in the order submitted.
  ASSERT_EQ(q.Take(4, 1), 2);
  EXPECT_EQ(q.model.NowMilliseconds(), 17);
  EXPECT_EQ(q.SlotsTaken(2), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_FALSE(q.model.KeyWaiting());
  ASSERT_EQ(q.Take(4, 1), 1);
  EXPECT_EQ(q.model.NowMilliseconds(), 27);
  EXPECT_EQ(q.SlotsTaken(1), (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(q.model.KeyWaiting()) << "keys arrive by the clock the reads moved";
  ASSERT_EQ(q.Take(4, 1), 1);
  EXPECT_EQ(q.model.NowMilliseconds(), 37);
  EXPECT_EQ(q.completed[0], &q.slots[0]) << "completed in place, in its own record";
  EXPECT_EQ(q.slots[0].bytesRead, kBlock);
  EXPECT_EQ(q.slots[0].error, 0u);
  EXPECT_EQ(q.slots[0].state, platform::ReadState::kEnded);

  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(SlotHolds(q.slots[i].data, q.slots[i].offset, kBlock)) << "slot " << i;
  }
  ASSERT_EQ(q.model.queued.size(), 4u);
  const std::int64_t ends[] = {37, 17, 27, 17};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(q.model.queued[i].offset, q.slots[i].offset);
    EXPECT_EQ(q.model.queued[i].slot, i);
    EXPECT_EQ(q.model.queued[i].bytesRead, kBlock);
    EXPECT_EQ(q.model.queued[i].atMilliseconds, 7);
    EXPECT_EQ(q.model.queued[i].endsAtMilliseconds, ends[i]);
    EXPECT_FALSE(q.model.queued[i].cancelled);
  }
}

TEST(StandInQueueTest, MinimumCapacityAndBoundLimitWhatIsTaken) {
  QueueOnModel q(4, {10, 10, 10, 40});
  ASSERT_EQ(q.opened, 0u);
  ASSERT_EQ(q.Submit({{0, 0}, {1, 4096}, {2, 8192}, {3, 12288}}), 0u);

  // Nothing has ended yet: minimum 0 returns nothing and does not wait.
  EXPECT_EQ(q.Take(4, 0), 0);
  EXPECT_EQ(q.model.NowMilliseconds(), 0);
  // Three end at 10; room for two.
  ASSERT_EQ(q.Take(2, 1), 2);
  EXPECT_EQ(q.SlotsTaken(2), (std::vector<std::uint32_t>{0, 1}));
  ASSERT_EQ(q.Take(4, 0), 1);
  EXPECT_EQ(q.SlotsTaken(1), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(q.model.NowMilliseconds(), 10);
  EXPECT_EQ(q.model.ReadsInFlight(), 1u);

  // A bounded wait ends at its bound with what has ended by then: nothing.
  ErrorCode error = 0;
  EXPECT_EQ(q.model.TakeCompletedReads(q.queue, q.completed, 4, 1, std::chrono::milliseconds(5), &error), 0);
  EXPECT_EQ(q.model.NowMilliseconds(), 15);

  // A freed slot takes a new read, which may end before the older one.
  ASSERT_EQ(q.Submit({{0, 16384}}), 0u);
  ASSERT_EQ(q.Take(4, 2), 2);
  EXPECT_EQ(q.SlotsTaken(2), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(q.model.NowMilliseconds(), 40);
  EXPECT_TRUE(SlotHolds(q.slots[0].data, 16384, kBlock));
  EXPECT_EQ(q.model.takes.back().taken, 2);
  EXPECT_EQ(q.model.takes.back().minimum, 2u);
}

class StandInQueueRefusalTest : public ::testing::TestWithParam<test_support::ReadQueueRefusal> {};

TEST_P(StandInQueueRefusalTest, IsRefusedAndChangesNothing) {
  QueueOnModel q(4, {});
  ASSERT_EQ(q.opened, 0u);
  q.model.CloseReadQueue(q.queue);
  q.queue = nullptr;
  // Four slots and a read of no queue's.
  auto* memory = static_cast<unsigned char*>(q.model.AllocateAligned(5 * kBlock));

  EXPECT_EQ(test_support::CheckReadQueueRefusal(q.model, GetParam(), q.volume, memory), "");
  EXPECT_EQ(q.model.OpenReadQueueCount(), 0);
  q.model.FreeAligned(memory);
}

INSTANTIATE_TEST_SUITE_P(Table, StandInQueueRefusalTest,
                         ::testing::ValuesIn(test_support::ReadQueueRefusals()),
                         [](const ::testing::TestParamInfo<test_support::ReadQueueRefusal>& c) {
                           return test_support::ReadQueueRefusalName(c.param);
                         });

// Reads that end within the bound end; those that end after it stay in
// flight, and the clock has moved by the whole bound.
TEST(StandInQueueTest, CancelWaitsUpToItsBoundAndTellsWhatIsLeft) {
  QueueOnModel q(4, {10, 300, 2000, 5000});
  ASSERT_EQ(q.opened, 0u);
  ASSERT_EQ(q.Submit({{0, 0}, {1, 4096}, {2, 8192}, {3, 12288}}), 0u);

  EXPECT_EQ(q.model.CancelReadQueue(q.queue, 1000), 2u);
  EXPECT_EQ(q.model.NowMilliseconds(), 1000);
  EXPECT_EQ(q.model.ReadsInFlight(), 2u);
  EXPECT_EQ(q.queue->inFlight, 2u) << "the guard counts the discarded reads as ended";
  ASSERT_EQ(q.model.cancels.size(), 1u);
  EXPECT_EQ(q.model.cancels[0].left, 2u);
  EXPECT_EQ(q.model.cancels[0].waitMilliseconds, 1000u);

  // A longer bound ends them; the clock stops at the last one's end.
  EXPECT_EQ(q.model.CancelReadQueue(q.queue, 60000), 0u);
  EXPECT_EQ(q.model.NowMilliseconds(), 5000);
  EXPECT_EQ(q.model.ReadsInFlight(), 0u);
  EXPECT_EQ(q.model.CancelReadQueue(q.queue, 1000), 0u);
  EXPECT_EQ(q.model.NowMilliseconds(), 5000) << "nothing in flight, nothing to wait for";
  EXPECT_EQ(q.model.CancelReadQueue(nullptr, 1000), 0u);
}

TEST(StandInQueueTest, DescribesTheSetupItWasGiven) {
  QueueOnModel q(2, {});
  ASSERT_EQ(q.opened, 0u);
  q.model.readQueueSetup.engine = "io_uring";
  q.model.readQueueSetup.taskRun = "cooperative";
  q.model.readQueueSetup.buffersRegistered = true;
  q.model.readQueueSetup.readsOnly = true;
  q.model.readQueueSetup.deviceRequestBytes = 524288;

  platform::ReadQueueSetup setup;
  ASSERT_EQ(q.model.DescribeReadQueue(q.queue, &setup), 0u);
  EXPECT_EQ(setup.engine, "io_uring");
  EXPECT_EQ(setup.taskRun, "cooperative");
  EXPECT_TRUE(setup.buffersRegistered);
  EXPECT_FALSE(setup.fileRegistered);
  EXPECT_TRUE(setup.readsOnly);
  EXPECT_EQ(setup.deviceRequestBytes, 524288u);
}

// A fault falls on the Nth read submitted, and shows in its completion.
TEST(StandInQueueTest, TheNthReadFailsWithItsCodeInItsCompletion) {
  QueueOnModel q(4, {10, 20, 30, 40});
  ASSERT_EQ(q.opened, 0u);
  fake::Faults faults(q.model);
  faults.Fail(fake::Operation::QueuedRead, 3, 5);
  q.model.readLength = [](std::uint64_t n) { return n == 2 ? std::uint32_t{512} : kBlock; };
  std::memset(q.memory, 0xEE, 4 * kBlock);
  // The fourth read starts 1 KiB before the end of the device.
  Read* batch[4];
  const std::int64_t offsets[] = {0, 4096, 8192, kDeviceBytes - 1024};
  for (std::uint32_t i = 0; i < 4; ++i) {
    q.slots[i].offset = offsets[i];
    batch[i] = &q.slots[i];
  }
  ASSERT_EQ(faults.SubmitReads(q.queue, batch, 4, Submission::kNow), 0u);
  EXPECT_EQ(faults.Fired(fake::Operation::QueuedRead), 1u);

  ErrorCode error = 0;
  ASSERT_EQ(faults.TakeCompletedReads(q.queue, q.completed, 4, 4, kWaitWithoutBound, &error), 4);
  EXPECT_EQ(q.slots[0].error, 0u);
  EXPECT_EQ(q.slots[0].bytesRead, kBlock);
  EXPECT_EQ(q.slots[1].error, 0u) << "a short read is no failure";
  EXPECT_EQ(q.slots[1].bytesRead, 512u);
  EXPECT_EQ(q.slots[2].error, 5u);
  EXPECT_EQ(q.slots[2].bytesRead, 0u);
  EXPECT_EQ(q.slots[3].error, 0u);
  EXPECT_EQ(q.slots[3].bytesRead, 1024u);
  EXPECT_TRUE(SlotHolds(q.slots[3].data, kDeviceBytes - 1024, 1024));
}

TEST(StandInQueueTest, CloseCancelsWhatHasNotEnded) {
  QueueOnModel q(4, {10, 20, 30, 40});
  ASSERT_EQ(q.opened, 0u);
  ASSERT_EQ(q.Submit({{0, 0}, {1, 4096}, {2, 8192}, {3, 12288}}), 0u);
  ASSERT_EQ(q.Take(4, 1), 1);
  q.model.WaitMilliseconds(15);  // the second read ends, untaken; the last two do not
  EXPECT_EQ(q.model.ReadsInFlight(), 3u);

  q.model.CloseReadQueue(q.queue);
  q.queue = nullptr;

  EXPECT_EQ(q.model.ReadsInFlight(), 0u);
  EXPECT_EQ(q.model.OpenReadQueueCount(), 0);
  ASSERT_EQ(q.model.queueCloses.size(), 1u);
  EXPECT_EQ(q.model.queueCloses[0].cancelled, 2u);
  EXPECT_FALSE(q.model.queued[1].cancelled);
  EXPECT_TRUE(q.model.queued[2].cancelled);
  EXPECT_TRUE(q.model.queued[3].cancelled);
  platform::IoCounters counters;
  ASSERT_EQ(q.model.ReadIoCounters(q.volume, &counters), 0u);
  EXPECT_EQ(counters.bytesRead, 2u * kBlock) << "what ended was read; nothing cancelled was";
  q.model.CloseReadQueue(nullptr);
}

TEST(StandInQueueTest, MemoryFreedUnderAnOpenQueueIsTold) {
  QueueOnModel q(2, {});
  ASSERT_EQ(q.opened, 0u);
  EXPECT_TRUE(q.model.queueOpens.back().intoAllocations);
  q.model.FreeAligned(q.memory);
  q.memory = nullptr;
  ASSERT_EQ(q.model.frees.size(), 1u);
  EXPECT_TRUE(q.model.frees[0].known);
  EXPECT_TRUE(q.model.frees[0].ofOpenQueue);
}

TEST(StandInQueueTest, OpeningFailsWithTheFaultsCodeAndTheNextOneOpens) {
  fake::Model model;
  fake::Device device;
  device.size = kDeviceBytes;
  model.AddDevice(kDevice, device);
  fake::Faults faults(model);
  faults.Fail(fake::Operation::OpenReadQueue, 1, 38);
  Volume* volume = nullptr;
  ASSERT_EQ(faults.OpenVolume(kDevice, platform::OpenFor::kQueuedReading, &volume), 0u);
  auto* memory = static_cast<unsigned char*>(faults.AllocateAligned(8 * kBlock));
  std::vector<Read> slots(8);
  for (std::uint32_t i = 0; i < 8; ++i) {
    slots[i].data = memory + i * kBlock;
    slots[i].bytesAsked = kBlock;
  }
  ReadQueue* queue = nullptr;

  EXPECT_EQ(faults.OpenReadQueue(volume, slots.data(), 8, &queue), 38u);
  EXPECT_EQ(queue, nullptr);
  EXPECT_EQ(model.OpenReadQueueCount(), 0);
  ASSERT_EQ(faults.OpenReadQueue(volume, slots.data(), 8, &queue), 0u);
  EXPECT_EQ(model.OpenReadQueueCount(), 1);
  faults.CloseReadQueue(queue);
  faults.FreeAligned(memory);
  faults.CloseVolume(volume);
}

}  // namespace
