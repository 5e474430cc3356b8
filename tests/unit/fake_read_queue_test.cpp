// The stand-in platform's queued reads: reads end at their own virtual
// times, are taken in the order they end, carry their own failures, and
// those still in flight at the close are cancelled.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/fake/operations.h"
#include "support/queue_refusals.h"

namespace {

using platform::Call;
using platform::CompletedRead;
using platform::FakeEvent;
using platform::FakeOperations;
using platform::QueuedRead;
using platform::SlotQueue;

const char kDevice[] = R"(\\.\C:)";
constexpr std::uint32_t kBlock = 4096;
constexpr std::int64_t kDeviceBytes = 1 << 20;
constexpr DWORD kInvalidParameter = 87;

// Every byte of the device holds the low byte of its own 512-byte sector's
// index, so that a slot shows which offset reached it.
void FillWithSectorIndex(std::int64_t offset, unsigned char* bytes, DWORD length) {
  // The sum is taken in 64 bits because offset has 64, so a large offset keeps its value until the
  // cast cuts the quotient to a byte. At offset 8192 the first 512 bytes are 16, the next 512 are
  // 17, and a 4096-byte slot runs from 16 to 23. The pattern repeats every 256 sectors, so offsets
  // a multiple of 128 KiB apart look alike.
  for (DWORD i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>((offset + i) / 512);
}

bool SlotHolds(const unsigned char* slot, std::int64_t offset, DWORD length) {
  std::vector<unsigned char> expected(length);
  FillWithSectorIndex(offset, expected.data(), length);
  return std::memcmp(slot, expected.data(), length) == 0;
}

// A fake with one device, a read time per read number, an open handle, a
// buffer of `depth` slots and a queue on them.
struct QueueOnFake {
  // The device must be added before CreateFileA can open it by name, and the handle and buffer
  // must exist before the queue is opened on them. GoogleTest's ASSERT macros cannot be used in a
  // constructor, so the result is kept in opened and each test that uses this type asserts it
  // first.
  explicit QueueOnFake(std::uint32_t depth, std::vector<std::int32_t> milliseconds) {
    platform::FakeDevice device;
    device.size = kDeviceBytes;
    device.contents = FillWithSectorIndex;
    fake.AddDevice(kDevice, device);
    // The times are captured by copy, since the function outlives the constructor's parameter.
    // Read numbers start at 1, so read n takes entry n - 1, and a read past the list takes 1 ms;
    // with an empty list each read does.
    fake.readMilliseconds = [milliseconds](std::uint64_t n) {
      return n <= milliseconds.size() ? milliseconds[n - 1] : 1;
    };
    handle = platform::CreateFileA(kDevice, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
    buffer = static_cast<unsigned char*>(platform::_aligned_malloc(depth * kBlock, 4096));
    opened = platform::OpenReadQueue(handle, depth, buffer, kBlock, &queue);
  }
  // The queue goes before the buffer it reads into and the handle it reads from. A test that
  // closes the queue or frees the buffer itself must set the member to null, or it would be
  // released a second time here.
  ~QueueOnFake() {
    platform::CloseReadQueue(queue);
    platform::_aligned_free(buffer);
    platform::CloseHandle(handle);
  }
  const unsigned char* Slot(std::uint32_t slot) const { return buffer + slot * kBlock; }

  FakeOperations fake;
  HANDLE handle = INVALID_HANDLE_VALUE;
  unsigned char* buffer = nullptr;
  SlotQueue* queue = nullptr;
  BOOL opened = FALSE;
};

std::vector<std::uint32_t> SlotsOf(const CompletedRead* completed, int count) {
  std::vector<std::uint32_t> slots;
  for (int i = 0; i < count; ++i) slots.push_back(completed[i].slot);
  return slots;
}

TEST(FakeReadQueueTest, ReadsEndInTheOrderOfTheirVirtualTimesAndAdvanceTheClock) {
  // The first read is a synchronous one: the queued reads are reads 2 to 5.
  QueueOnFake q(4, {7, 30, 10, 20, 10});
  ASSERT_TRUE(q.opened);
  DWORD got = 0;
  ASSERT_TRUE(platform::ReadFile(q.handle, q.buffer, 512, &got, nullptr));
  ASSERT_EQ(q.fake.now, 7);
  // Lies between the ends at 17 and 27, so the key must be absent after the first take and present
  // after the second.
  q.fake.PressKeyAt(25);
  const QueuedRead reads[] = {{0, 0}, {8192, 1}, {65536, 2}, {4096, 3}};
  ASSERT_TRUE(platform::SubmitReads(q.queue, reads, 4));
  EXPECT_EQ(q.fake.now, 7) << "submitting takes no virtual time";

  CompletedRead completed[4];
  // The two that take 10 ms end together, in the order submitted.
  ASSERT_EQ(platform::TakeCompletedReads(q.queue, completed, 4, 1), 2);
  EXPECT_EQ(q.fake.now, 17);
  EXPECT_EQ(SlotsOf(completed, 2), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(platform::_kbhit(), 0);
  ASSERT_EQ(platform::TakeCompletedReads(q.queue, completed, 4, 1), 1);
  EXPECT_EQ(q.fake.now, 27);
  EXPECT_EQ(completed[0].slot, 2u);
  EXPECT_EQ(platform::_kbhit(), 1) << "keys arrive by the clock the reads moved";
  ASSERT_EQ(platform::TakeCompletedReads(q.queue, completed, 4, 1), 1);
  EXPECT_EQ(q.fake.now, 37);
  EXPECT_EQ(completed[0].slot, 0u);
  EXPECT_EQ(completed[0].bytesRead, kBlock);
  EXPECT_EQ(completed[0].error, 0u);

  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(SlotHolds(q.Slot(reads[i].slot), reads[i].offset, kBlock)) << "slot " << i;
  }
  // Events stay in the order of submission, whatever order the reads end in, so ends lists the
  // completion times by index of reads.
  const std::vector<FakeEvent> queued = q.fake.EventsOf(Call::QueuedRead);
  ASSERT_EQ(queued.size(), 4u);
  const std::int32_t ends[] = {37, 17, 27, 17};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(queued[i].offset, reads[i].offset);
    EXPECT_EQ(queued[i].slot, reads[i].slot);
    EXPECT_EQ(queued[i].bytes, kBlock);
    EXPECT_EQ(queued[i].clock, 7);
    EXPECT_EQ(queued[i].completionClock, ends[i]);
    EXPECT_FALSE(queued[i].cancelled);
  }
}

TEST(FakeReadQueueTest, MinimumAndCapacityBoundWhatIsTaken) {
  QueueOnFake q(4, {10, 10, 10, 40});
  ASSERT_TRUE(q.opened);
  const QueuedRead reads[] = {{0, 0}, {4096, 1}, {8192, 2}, {12288, 3}};
  ASSERT_TRUE(platform::SubmitReads(q.queue, reads, 4));
  CompletedRead completed[4];

  // Nothing has ended yet: minimum 0 returns nothing and does not wait.
  EXPECT_EQ(platform::TakeCompletedReads(q.queue, completed, 4, 0), 0);
  EXPECT_EQ(q.fake.now, 0);
  // Three end at 10; room for two.
  ASSERT_EQ(platform::TakeCompletedReads(q.queue, completed, 2, 1), 2);
  EXPECT_EQ(SlotsOf(completed, 2), (std::vector<std::uint32_t>{0, 1}));
  // Minimum 0 still hands over what ended earlier but found no room, without moving the clock.
  ASSERT_EQ(platform::TakeCompletedReads(q.queue, completed, 4, 0), 1);
  EXPECT_EQ(completed[0].slot, 2u);
  EXPECT_EQ(q.fake.now, 10);
  EXPECT_EQ(q.fake.ReadsInFlight(), 1u);

  // More than is in flight, or than there is room for, would never return.
  EXPECT_EQ(platform::TakeCompletedReads(q.queue, completed, 4, 2), -1);
  EXPECT_EQ(platform::GetLastError(), kInvalidParameter);
  EXPECT_EQ(platform::TakeCompletedReads(q.queue, completed, 0, 1), -1);
  EXPECT_EQ(platform::GetLastError(), kInvalidParameter);
  EXPECT_EQ(q.fake.now, 10);

  // A freed slot takes a new read, which may end before the older one.
  const QueuedRead again{16384, 0};
  // This is the fifth read, past the four listed times, so it lasts 1 ms and ends at 11, ahead of
  // slot 3's at 40. The minimum of 2 makes the take wait for both, which puts the clock at 40.
  ASSERT_TRUE(platform::SubmitReads(q.queue, &again, 1));
  ASSERT_EQ(platform::TakeCompletedReads(q.queue, completed, 4, 2), 2);
  EXPECT_EQ(SlotsOf(completed, 2), (std::vector<std::uint32_t>{0, 3}));
  EXPECT_EQ(q.fake.now, 40);
  EXPECT_TRUE(SlotHolds(q.Slot(0), 16384, kBlock));
}

class FakeQueueRefusalTest : public ::testing::TestWithParam<test_support::QueueRefusal> {};

TEST_P(FakeQueueRefusalTest, IsRefusedAndChangesNothing) {
  QueueOnFake q(4, {});
  ASSERT_TRUE(q.opened);
  // The fixture's own queue is closed first, so that a queue still counted at the end can only
  // have come from the refused calls.
  platform::CloseReadQueue(q.queue);
  q.queue = nullptr;

  EXPECT_EQ(test_support::CheckQueueRefusal(GetParam(), q.handle, q.buffer, kInvalidParameter),
            "");
  EXPECT_EQ(q.fake.OpenReadQueueCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FakeQueueRefusalTest, ::testing::ValuesIn(test_support::QueueRefusals()),
    [](const ::testing::TestParamInfo<test_support::QueueRefusal>& refusal) {
      return test_support::QueueRefusalName(refusal.param);
    });

// Reads that end within the bound end; those that end after it stay in
// flight, and the clock has moved by the whole bound.
TEST(FakeReadQueueTest, CancelWaitsUpToItsBoundAndTellsWhatIsLeft) {
  QueueOnFake q(4, {10, 300, 2000, 5000});
  ASSERT_TRUE(q.opened);
  const QueuedRead reads[] = {{0, 0}, {4096, 1}, {8192, 2}, {12288, 3}};
  ASSERT_TRUE(platform::SubmitReads(q.queue, reads, 4));

  // The reads end at 10, 300, 2000 and 5000, so two are over by 1000 and two are counted as left.
  EXPECT_EQ(platform::CancelReadQueue(q.queue, 1000), 2u);
  EXPECT_EQ(q.fake.now, 1000);
  EXPECT_EQ(q.fake.ReadsInFlight(), 2u);
  const std::vector<FakeEvent> cancels = q.fake.EventsOf(Call::CancelReadQueue);
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].code, 2u);
  EXPECT_EQ(cancels[0].requested, 1000u);

  // A longer bound ends them; the clock stops at the last one's end.
  EXPECT_EQ(platform::CancelReadQueue(q.queue, 60000), 0u);
  EXPECT_EQ(q.fake.now, 5000);
  EXPECT_EQ(q.fake.ReadsInFlight(), 0u);
  EXPECT_EQ(platform::CancelReadQueue(q.queue, 1000), 0u);
  EXPECT_EQ(q.fake.now, 5000) << "nothing in flight, nothing to wait for";
  EXPECT_EQ(platform::CancelReadQueue(nullptr, 1000), 0u);
}

TEST(FakeReadQueueTest, DescribesTheSetupItWasGiven) {
  QueueOnFake q(2, {});
  ASSERT_TRUE(q.opened);
  // Set after the queue was opened and still reported, so the description is read when it is asked
  // for. fileRegistered is not set here and must come back false, which shows that the flags are
  // not mixed up.
  q.fake.readQueueSetup.engine = "io_uring";
  q.fake.readQueueSetup.taskRun = "cooperative";
  q.fake.readQueueSetup.buffersRegistered = true;
  q.fake.readQueueSetup.readsOnly = true;
  q.fake.readQueueSetup.deviceRequestBytes = 524288;

  platform::ReadQueueSetup setup;
  ASSERT_TRUE(platform::DescribeReadQueue(q.queue, &setup));
  EXPECT_EQ(setup.engine, "io_uring");
  EXPECT_EQ(setup.taskRun, "cooperative");
  EXPECT_TRUE(setup.buffersRegistered);
  EXPECT_FALSE(setup.fileRegistered);
  EXPECT_TRUE(setup.readsOnly);
  EXPECT_EQ(setup.deviceRequestBytes, 524288u);
}

TEST(FakeReadQueueTest, TheNthReadFailsWithItsErrorInItsCompletion) {
  QueueOnFake q(4, {10, 20, 30, 40});
  ASSERT_TRUE(q.opened);
  q.fake.FailCall(Call::QueuedRead, 3, 5);
  q.fake.readLength = [](std::uint64_t n) { return n == 2 ? DWORD{512} : DWORD{kBlock}; };
  // The fill differs from the bytes 16 to 23 that a read at 8192 would leave in slot 2, so an
  // untouched slot can be told from a filled one.
  std::memset(q.buffer, 0xEE, 4 * kBlock);
  // The fourth read starts 1 KiB before the end of the device.
  const QueuedRead reads[] = {{0, 0}, {4096, 1}, {8192, 2}, {kDeviceBytes - 1024, 3}};
  ASSERT_TRUE(platform::SubmitReads(q.queue, reads, 4));
  // The fault counts as fired on submission, although its error shows only when the completion is
  // taken.
  EXPECT_EQ(q.fake.FaultsFired(Call::QueuedRead), 1u);

  CompletedRead completed[4];
  ASSERT_EQ(platform::TakeCompletedReads(q.queue, completed, 4, 4), 4);
  EXPECT_EQ(completed[0].error, 0u);
  EXPECT_EQ(completed[0].bytesRead, kBlock);
  EXPECT_EQ(completed[1].error, 0u) << "a short read is no failure";
  EXPECT_EQ(completed[1].bytesRead, 512u);
  EXPECT_EQ(completed[2].slot, 2u);
  EXPECT_EQ(completed[2].error, 5u);
  EXPECT_EQ(completed[2].bytesRead, 0u);
  EXPECT_EQ(q.Slot(2)[0], 0xEE) << "a failed read leaves its slot alone";
  EXPECT_EQ(completed[3].error, 0u);
  EXPECT_EQ(completed[3].bytesRead, 1024u);
  EXPECT_TRUE(SlotHolds(q.Slot(3), kDeviceBytes - 1024, 1024));
  platform::IoCounters counters;
  ASSERT_TRUE(platform::ReadIoCounters(q.handle, &counters));
  // 4096 + 512 + 1024 = 5632: short reads count what arrived, and the failed one adds nothing.
  EXPECT_EQ(counters.bytesRead, kBlock + 512u + 1024u);
}

TEST(FakeReadQueueTest, CloseCancelsWhatHasNotEnded) {
  QueueOnFake q(4, {10, 20, 30, 40});
  ASSERT_TRUE(q.opened);
  const QueuedRead reads[] = {{0, 0}, {4096, 1}, {8192, 2}, {12288, 3}};
  ASSERT_TRUE(platform::SubmitReads(q.queue, reads, 4));
  CompletedRead completed[4];
  ASSERT_EQ(platform::TakeCompletedReads(q.queue, completed, 4, 1), 1);
  q.fake.now += 15;  // the second read ends, untaken; the last two do not
  // The same 15 ms in nanoseconds; both clocks are moved together so that they keep agreeing. The
  // time is now 25, past the second read's end at 20 and short of those at 30 and 40.
  q.fake.fineNow += 15 * 1000000;
  // A read that ended but was not taken still counts as in flight, which makes three after one
  // take.
  EXPECT_EQ(q.fake.ReadsInFlight(), 3u);

  platform::CloseReadQueue(q.queue);
  q.queue = nullptr;

  EXPECT_EQ(q.fake.ReadsInFlight(), 0u);
  EXPECT_EQ(q.fake.OpenReadQueueCount(), 0);
  const std::vector<FakeEvent> closes = q.fake.EventsOf(Call::CloseReadQueue);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].code, 2u);
  const std::vector<FakeEvent> queued = q.fake.EventsOf(Call::QueuedRead);
  EXPECT_FALSE(queued[1].cancelled);
  EXPECT_TRUE(queued[2].cancelled);
  EXPECT_TRUE(queued[3].cancelled);
  platform::IoCounters counters;
  ASSERT_TRUE(platform::ReadIoCounters(q.handle, &counters));
  EXPECT_EQ(counters.bytesRead, 2u * kBlock) << "what ended was read; nothing cancelled was";
  platform::CloseReadQueue(nullptr);
}

TEST(FakeReadQueueTest, BufferFreedUnderAnOpenQueueIsTold) {
  QueueOnFake q(2, {});
  ASSERT_TRUE(q.opened);
  // The buffer is freed while the queue is open, the reverse of the destructor's order, and the
  // fake notes it in the event's text. The member is then cleared so that the destructor does not
  // free the same memory again.
  platform::_aligned_free(q.buffer);
  q.buffer = nullptr;
  const std::vector<FakeEvent> frees = q.fake.EventsOf(Call::_aligned_free);
  ASSERT_EQ(frees.size(), 1u);
  EXPECT_EQ(frees[0].text, "block buffer of an open read queue");
}

// The set-up is written out because the fault has to be in place before the queue is opened, and
// QueueOnFake opens its queue while it is built. Nothing is read here, so the device needs no
// contents.
TEST(FakeReadQueueTest, OpeningFailsWithTheInjectedError) {
  FakeOperations fake;
  platform::FakeDevice device;
  device.size = kDeviceBytes;
  fake.AddDevice(kDevice, device);
  // Only the first open is hit. The same handle and buffer then serve for the second, so a failed
  // open must leave them usable.
  fake.FailCall(Call::OpenReadQueue, 1, 38);
  HANDLE handle = platform::CreateFileA(kDevice, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  void* buffer = platform::_aligned_malloc(8 * kBlock, 4096);
  SlotQueue* queue = nullptr;

  EXPECT_FALSE(platform::OpenReadQueue(handle, 8, buffer, kBlock, &queue));
  EXPECT_EQ(platform::GetLastError(), 38u);
  EXPECT_EQ(queue, nullptr);
  EXPECT_EQ(fake.OpenReadQueueCount(), 0);
  // The next one opens.
  ASSERT_TRUE(platform::OpenReadQueue(handle, 8, buffer, kBlock, &queue));
  EXPECT_EQ(fake.OpenReadQueueCount(), 1);
  platform::CloseReadQueue(queue);
  platform::_aligned_free(buffer);
  platform::CloseHandle(handle);
}

}  // namespace
