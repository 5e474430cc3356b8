// The Windows system body's queued reads (overlapped ReadFile, a completion
// port) over Read records, on a plain file opened for queued reading: the
// bytes at their offsets completed in place, the end of the file, a read
// refused at once, cancelling and closing with reads in flight, and the
// seam's refusals. Built only for Windows; runs under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/system.h"
#include "sector_file.h"

namespace {

using platform::ErrorCode;
using platform::OpenFor;
using platform::Read;
using platform::ReadQueue;
using platform::ReadState;
using test_support::SectorFile;

constexpr std::uint32_t kBlock = 4096;
constexpr std::uint32_t kDepth = 8;
constexpr ErrorCode kInvalidHandle = 6;
constexpr ErrorCode kAccessDenied = 5;
constexpr ErrorCode kInvalidParameter = 87;

// A queue of `depth` slots of kBlock over the file.
class QueueOverFile {
 public:
  QueueOverFile(platform::WindowsSystem& system, const std::string& path, std::uint32_t depth)
      : system_(system), slots_(depth) {
    openError_ = system_.OpenVolume(path, OpenFor::kQueuedReading, &volume_);
    memory_ = static_cast<unsigned char*>(system_.AllocateAligned(std::size_t{depth} * kBlock));
    for (std::uint32_t i = 0; i < depth; ++i) {
      slots_[i].data = memory_ + std::size_t{i} * kBlock;
      slots_[i].bytesAsked = kBlock;
    }
    if (openError_ == 0) openError_ = system_.OpenReadQueue(volume_, slots_.data(), depth, &queue_);
  }
  ~QueueOverFile() {
    system_.CloseReadQueue(queue_);
    system_.FreeAligned(memory_);
    system_.CloseVolume(volume_);
  }
  QueueOverFile(const QueueOverFile&) = delete;
  QueueOverFile& operator=(const QueueOverFile&) = delete;

  ErrorCode openError() const { return openError_; }
  ReadQueue* queue() { return queue_; }
  Read* slot(std::uint32_t i) { return &slots_[i]; }
  unsigned char* memory() { return memory_; }
  platform::Volume* volume() { return volume_; }
  // Closes the queue now; the memory and the volume stay.
  void Close() {
    system_.CloseReadQueue(queue_);
    queue_ = nullptr;
  }

  // Submits `offsets` into slots 0, 1 ...
  ErrorCode Submit(const std::vector<std::int64_t>& offsets) {
    std::vector<Read*> batch;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      slots_[i].offset = offsets[i];
      batch.push_back(&slots_[i]);
    }
    return system_.SubmitReads(queue_, batch.data(), static_cast<std::uint32_t>(batch.size()),
                               platform::Submission::kNow);
  }

  // Takes reads until `count` have ended; the reads as they came back.
  std::vector<Read*> TakeAll(std::uint32_t count) {
    std::vector<Read*> ended;
    Read* completed[kDepth];
    while (ended.size() < count) {
      ErrorCode error = 0;
      const int taken =
          system_.TakeCompletedReads(queue_, completed, kDepth, 1, std::chrono::milliseconds(10000), &error);
      EXPECT_GE(taken, 1) << "error " << error;
      if (taken < 1) break;
      ended.insert(ended.end(), completed, completed + taken);
    }
    return ended;
  }

 private:
  platform::WindowsSystem& system_;
  std::vector<Read> slots_;
  unsigned char* memory_ = nullptr;
  platform::Volume* volume_ = nullptr;
  ReadQueue* queue_ = nullptr;
  ErrorCode openError_ = 0;
};

class CompletionPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(file_.written());
    ASSERT_EQ(queue_.openError(), 0u);
  }

  SectorFile file_;
  platform::WindowsSystem system_;
  QueueOverFile queue_{system_, file_.path(), kDepth};
};

// Twice over the same slots: each read comes back once, as its own record,
// ended, with the bytes at its offset; the last two of each round 1 KiB
// before the end (a short read) and at the end.
TEST_F(CompletionPortTest, CompletesEachReadInPlaceWithTheBytesAtItsOffset) {
  const std::vector<std::vector<std::int64_t>> rounds = {
      {0, 40960, 512, 8192, 131072, 99840, SectorFile::kBytes - 1024, SectorFile::kBytes},
      {4096, 0, 65536, 1536, 200704, 12288, SectorFile::kBytes - 1024, SectorFile::kBytes + 4096},
  };
  for (const std::vector<std::int64_t>& offsets : rounds) {
    ASSERT_EQ(queue_.Submit(offsets), 0u);
    for (std::uint32_t i = 0; i < kDepth; ++i) {
      EXPECT_EQ(queue_.slot(i)->state, ReadState::kInFlight);
    }
    std::vector<bool> seen(kDepth, false);
    for (Read* read : queue_.TakeAll(kDepth)) {
      const auto i = static_cast<std::uint32_t>(read - queue_.slot(0));
      ASSERT_LT(i, kDepth);
      EXPECT_FALSE(seen[i]) << "slot " << i;
      seen[i] = true;
      EXPECT_EQ(read->state, ReadState::kEnded);
      EXPECT_EQ(read->error, 0u) << "slot " << i;
      const std::uint32_t expected = i == 6 ? 1024 : i == 7 ? 0 : kBlock;
      EXPECT_EQ(read->bytesRead, expected) << "slot " << i;
      EXPECT_TRUE(SectorFile::Holds(read->data, offsets[i], read->bytesRead)) << "slot " << i;
    }
    EXPECT_EQ(queue_.queue()->inFlight, 0u);
    Read* none[1];
    ErrorCode error = 0;
    EXPECT_EQ(system_.TakeCompletedReads(queue_.queue(), none, 1, 0, std::chrono::nanoseconds::zero(), &error), 0);
  }
}

// The cancellation takes every read it cancels, or that ends, from the
// port: none is left, every slot is free, and the queue counts none.
TEST_F(CompletionPortTest, CancelEndsEveryReadInFlight) {
  ASSERT_EQ(queue_.Submit({0, 8192, 16384, 24576, 32768, 40960, 49152, 57344}), 0u);
  EXPECT_EQ(system_.CancelReadQueue(queue_.queue(), 10000), 0u);
  EXPECT_EQ(queue_.queue()->inFlight, 0u);
  for (std::uint32_t i = 0; i < kDepth; ++i) {
    EXPECT_EQ(queue_.slot(i)->state, ReadState::kIdle) << "slot " << i;
  }
  EXPECT_EQ(system_.CancelReadQueue(queue_.queue(), 10000), 0u);
  EXPECT_EQ(system_.CancelReadQueue(nullptr, 10000), 0u);
}

// Each slot is either untouched (cancelled) or holds its read's bytes, and
// stays so after the close: nothing lands in the slots after it.
TEST_F(CompletionPortTest, CloseWithReadsInFlightEndsThemFirst) {
  std::memset(queue_.memory(), 0xEE, kDepth * kBlock);
  const std::vector<std::int64_t> offsets = {0,     8192,  16384, 24576,
                                             32768, 40960, 49152, 57344};
  ASSERT_EQ(queue_.Submit(offsets), 0u);
  queue_.Close();

  const std::vector<unsigned char> atClose(queue_.memory(), queue_.memory() + kDepth * kBlock);
  for (std::uint32_t i = 0; i < kDepth; ++i) {
    const bool untouched =
        std::all_of(atClose.begin() + i * kBlock, atClose.begin() + (i + 1) * kBlock,
                    [](unsigned char byte) { return byte == 0xEE; });
    EXPECT_TRUE(untouched || SectorFile::Holds(atClose.data() + i * kBlock, offsets[i], kBlock))
        << "slot " << i;
  }
  ::Sleep(200);
  EXPECT_TRUE(std::equal(atClose.begin(), atClose.end(), queue_.memory()));
}

TEST_F(CompletionPortTest, SaysItIsACompletionPort) {
  platform::ReadQueueSetup setup;
  setup.taskRun = "left over";
  ASSERT_EQ(system_.DescribeReadQueue(queue_.queue(), &setup), 0u);
  EXPECT_EQ(setup.engine, "completion port");
  EXPECT_EQ(setup.taskRun, "");
  EXPECT_FALSE(setup.readsOnly);
  EXPECT_FALSE(setup.buffersRegistered);
}

// A handle without the right to read: ReadFile fails at once, and no
// completion comes through the port; each read still ends, with the error
// and no bytes, and the queue takes new reads after.
TEST(CompletionPortHandle, AReadRefusedAtOnceEndsWithItsError) {
  SectorFile file;
  ASSERT_TRUE(file.written());
  platform::WindowsSystem system;
  auto* volume = new platform::WindowsVolume;
  volume->handle = ::CreateFileA(file.path().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(volume->handle, INVALID_HANDLE_VALUE) << ::GetLastError();
  auto* memory = static_cast<unsigned char*>(system.AllocateAligned(2 * kBlock));
  Read slots[2];
  for (int i = 0; i < 2; ++i) {
    slots[i].data = memory + std::size_t{kBlock} * static_cast<std::size_t>(i);
    slots[i].bytesAsked = kBlock;
    slots[i].bytesRead = 99;
  }
  ReadQueue* queue = nullptr;
  ASSERT_EQ(system.OpenReadQueue(volume, slots, 2, &queue), 0u);
  for (int round = 0; round < 2; ++round) {
    slots[0].offset = 0;
    slots[1].offset = 4096;
    Read* batch[] = {&slots[0], &slots[1]};
    ASSERT_EQ(system.SubmitReads(queue, batch, 2, platform::Submission::kNow), 0u);
    Read* completed[2] = {};
    ErrorCode error = 0;
    ASSERT_EQ(system.TakeCompletedReads(queue, completed, 2, 2, std::chrono::milliseconds(10000), &error), 2);
    for (Read* read : completed) {
      EXPECT_EQ(read->error, kAccessDenied);
      EXPECT_EQ(read->bytesRead, 0u);
      EXPECT_EQ(read->state, ReadState::kEnded);
    }
    EXPECT_NE(completed[0], completed[1]);
  }
  system.CloseReadQueue(queue);
  system.FreeAligned(memory);
  system.CloseVolume(volume);
}

TEST(CompletionPortHandle, NoQueueWithoutAVolume) {
  platform::WindowsSystem system;
  std::vector<unsigned char> memory(kBlock);
  Read slot;
  slot.data = memory.data();
  slot.bytesAsked = kBlock;
  ReadQueue* queue = nullptr;
  EXPECT_EQ(system.OpenReadQueue(nullptr, &slot, 1, &queue), kInvalidHandle);
  EXPECT_EQ(queue, nullptr);
}

// --- The seam's refusals ------------------------------------------------------
// Each refused with the code for an invalid argument, and the queue as it
// was: the reads in flight before (into slots 0, 1 ...), and only they, come
// back, no other slot is marked, and every slot takes a new read after.

enum class Call { kOpen, kSubmit, kTake, kDescribe };

struct Refusal {
  const char* name = "";
  Call call = Call::kOpen;
  std::uint32_t inFlightBefore = 0;
  // Open: which argument is wrong.
  std::uint32_t depth = 4;
  bool nullSlots = false;
  bool nullQueue = false;
  bool slotWithoutData = false;
  bool slotWithoutBytes = false;
  // Submit: the batch, by slot (-1: a read that is not the queue's) and
  // offset; a null array of `nullBatchCount` reads.
  std::vector<std::pair<int, std::int64_t>> batch;
  std::uint32_t nullBatchCount = 0;
  // Take.
  std::uint32_t capacity = 4;
  std::uint32_t minimum = 0;
  bool nullCompleted = false;
};

std::vector<Refusal> Refusals() {
  std::vector<Refusal> cases;
  auto add = [&cases](const char* name, Call call, auto set) {
    Refusal refusal;
    refusal.name = name;
    refusal.call = call;
    set(refusal);
    cases.push_back(refusal);
  };
  add("OpenDepthZero", Call::kOpen, [](Refusal& r) { r.depth = 0; });
  add("OpenNullSlots", Call::kOpen, [](Refusal& r) { r.nullSlots = true; });
  add("OpenNullQueue", Call::kOpen, [](Refusal& r) { r.nullQueue = true; });
  add("OpenSlotWithoutData", Call::kOpen, [](Refusal& r) { r.slotWithoutData = true; });
  add("OpenSlotWithoutBytes", Call::kOpen, [](Refusal& r) { r.slotWithoutBytes = true; });
  add("SubmitNotTheQueues", Call::kSubmit, [](Refusal& r) { r.batch = {{1, 4096}, {-1, 8192}}; });
  add("SubmitInFlight", Call::kSubmit, [](Refusal& r) {
    r.inFlightBefore = 1;
    r.batch = {{1, 4096}, {0, 8192}};
  });
  add("SubmitTwiceInBatch", Call::kSubmit, [](Refusal& r) { r.batch = {{2, 4096}, {2, 8192}}; });
  add("SubmitNegativeOffset", Call::kSubmit,
      [](Refusal& r) { r.batch = {{1, 4096}, {2, -4096}}; });
  add("SubmitMoreThanDepth", Call::kSubmit, [](Refusal& r) {
    r.inFlightBefore = 2;
    r.batch = {{2, 4096}, {3, 8192}, {0, 12288}};
  });
  add("SubmitNullBatch", Call::kSubmit, [](Refusal& r) { r.nullBatchCount = 1; });
  add("TakeMinimumAboveCapacity", Call::kTake, [](Refusal& r) {
    r.inFlightBefore = 3;
    r.capacity = 1;
    r.minimum = 2;
  });
  add("TakeMinimumAboveInFlight", Call::kTake, [](Refusal& r) {
    r.inFlightBefore = 2;
    r.minimum = 3;
  });
  add("TakeNothingInFlight", Call::kTake, [](Refusal& r) { r.minimum = 1; });
  add("TakeIntoNull", Call::kTake, [](Refusal& r) {
    r.inFlightBefore = 1;
    r.nullCompleted = true;
  });
  add("DescribeIntoNull", Call::kDescribe, [](Refusal&) {});
  return cases;
}

class CompletionPortRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CompletionPortRefusal, IsRefusedAndChangesNothing) {
  const Refusal& refusal = GetParam();
  SectorFile file;
  ASSERT_TRUE(file.written());
  platform::WindowsSystem system;
  ASSERT_EQ(system.InvalidArgument(), kInvalidParameter);
  platform::Volume* volume = nullptr;
  // A handle carries one queue in its life: each case opens its own.
  ASSERT_EQ(system.OpenVolume(file.path(), OpenFor::kQueuedReading, &volume), 0u);
  std::vector<unsigned char> memory(5 * kBlock);
  Read slots[5];  // the fifth is no slot of the queue
  for (std::uint32_t i = 0; i < 5; ++i) {
    slots[i].data = memory.data() + i * kBlock;
    slots[i].bytesAsked = kBlock;
  }
  ReadQueue* queue = nullptr;
  if (refusal.call == Call::kOpen) {
    if (refusal.slotWithoutData) slots[2].data = nullptr;
    if (refusal.slotWithoutBytes) slots[3].bytesAsked = 0;
    EXPECT_EQ(system.OpenReadQueue(volume, refusal.nullSlots ? nullptr : slots, refusal.depth,
                                   refusal.nullQueue ? nullptr : &queue),
              kInvalidParameter);
    EXPECT_EQ(queue, nullptr);
    system.CloseVolume(volume);
    return;
  }
  ASSERT_EQ(system.OpenReadQueue(volume, slots, 4, &queue), 0u);
  std::vector<Read*> before;
  for (std::uint32_t i = 0; i < refusal.inFlightBefore; ++i) {
    slots[i].offset = std::int64_t{i} * 65536;
    before.push_back(&slots[i]);
  }
  ASSERT_EQ(system.SubmitReads(queue, before.data(), refusal.inFlightBefore,
                               platform::Submission::kNow),
            0u);
  Read* completed[8] = {};
  ErrorCode error = 0;
  switch (refusal.call) {
    case Call::kSubmit: {
      std::vector<Read*> batch;
      for (const auto& [slot, offset] : refusal.batch) {
        Read* read = slot < 0 ? &slots[4] : &slots[slot];
        read->offset = offset;
        batch.push_back(read);
      }
      Read* const* reads = refusal.nullBatchCount > 0 ? nullptr : batch.data();
      const auto count = refusal.nullBatchCount > 0 ? refusal.nullBatchCount
                                                    : static_cast<std::uint32_t>(batch.size());
      EXPECT_EQ(system.SubmitReads(queue, reads, count, platform::Submission::kNow),
                kInvalidParameter);
      break;
    }
    case Call::kTake:
      EXPECT_EQ(system.TakeCompletedReads(queue, refusal.nullCompleted ? nullptr : completed,
                                          refusal.capacity, refusal.minimum, std::chrono::nanoseconds::zero(), &error),
                -1);
      EXPECT_EQ(error, kInvalidParameter);
      break;
    case Call::kDescribe:
      EXPECT_EQ(system.DescribeReadQueue(queue, nullptr), kInvalidParameter);
      break;
    case Call::kOpen:
      break;
  }
  // No mark on any read but those in flight before.
  EXPECT_EQ(queue->inFlight, refusal.inFlightBefore);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(slots[i].state == ReadState::kInFlight, i < refusal.inFlightBefore) << "read " << i;
  }
  // What was in flight before comes back, and nothing else.
  std::uint32_t taken = 0;
  while (taken < refusal.inFlightBefore) {
    const int got = system.TakeCompletedReads(queue, completed, 8, 1, std::chrono::milliseconds(10000), &error);
    ASSERT_GE(got, 1) << "error " << error;
    for (int i = 0; i < got; ++i) {
      EXPECT_LT(completed[i] - slots, static_cast<std::ptrdiff_t>(refusal.inFlightBefore));
      EXPECT_EQ(completed[i]->error, 0u);
    }
    taken += static_cast<std::uint32_t>(got);
  }
  EXPECT_EQ(taken, refusal.inFlightBefore);
  // Every slot takes a new read: a full batch goes out, and its four come back.
  Read* all[] = {&slots[0], &slots[1], &slots[2], &slots[3]};
  for (std::uint32_t i = 0; i < 4; ++i) slots[i].offset = std::int64_t{i} * 4096;
  ASSERT_EQ(system.SubmitReads(queue, all, 4, platform::Submission::kNow), 0u);
  for (taken = 0; taken < 4;) {
    const int got = system.TakeCompletedReads(queue, completed, 8, 4 - taken, std::chrono::milliseconds(10000), &error);
    ASSERT_GE(got, 1) << "error " << error;
    taken += static_cast<std::uint32_t>(got);
  }
  EXPECT_EQ(system.TakeCompletedReads(queue, completed, 8, 0, std::chrono::nanoseconds::zero(), &error), 0);
  system.CloseReadQueue(queue);
  system.CloseVolume(volume);
}

INSTANTIATE_TEST_SUITE_P(Table, CompletionPortRefusal, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& refusal) {
                           return std::string(refusal.param.name);
                         });

}  // namespace
