// The Linux system body's queued reads (io_uring over the reader's Read
// records) on loop devices: the right bytes from the right offsets at every
// depth and block size, each record completed in place, the device's own
// counters growing by what was read, the refusals, the set-up and its
// fall-backs, the cancellation's bound, and the ring's own refusal of a
// write. Needs root; skips, saying why, without it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <liburing.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/read_ring.h"
#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"
#include "support/read_queue_refusals.h"
#include "support/scratch.h"
#include "support/small_pages.h"

namespace {

using platform::ErrorCode;
using platform::kWaitWithoutBound;
using platform::Read;
using platform::ReadQueue;
using platform::ReadState;
using platform::Submission;
using test_support::kMiB;
using test_support::SmallPages;
using test_support::LoopDeviceOptions;
using test_support::ScratchLoopDevice;

constexpr std::int64_t kDeviceBytes = 16 * kMiB;
constexpr std::int64_t kSector = 512;

platform::System& Body() { return platform::LinuxBody(); }

// Each 512-byte sector of the image holds its own index, 128 times over.
std::string FillWithSectorIndex(const std::string& image) {
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return "open " + image + ": " + std::strerror(errno);
  std::vector<std::uint32_t> chunk(kMiB / 4);
  std::string problem;
  for (std::int64_t offset = 0; offset < kDeviceBytes && problem.empty(); offset += kMiB) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      chunk[i] = static_cast<std::uint32_t>((offset + static_cast<std::int64_t>(i) * 4) / kSector);
    }
    if (::pwrite(fd, chunk.data(), kMiB, offset) != kMiB) problem = "short write";
  }
  if (problem.empty() && ::fsync(fd) != 0) problem = std::strerror(errno);
  ::close(fd);
  return problem;
}

// "" when the read's bytes are what the device holds at its offset.
std::string CompareWithDevice(const Read& read) {
  for (std::uint32_t at = 0; at < read.bytesRead; at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, read.data + at, 4);
    const auto sector = static_cast<std::uint32_t>((read.offset + at) / kSector);
    if (word != sector) {
      return "at " + std::to_string(read.offset + at) + ": sector " + std::to_string(word) +
             " instead of " + std::to_string(sector);
    }
  }
  return "";
}

std::string ReadSysfs(const std::string& name, const std::string& file) {
  std::ifstream in("/sys/block/" + name + "/" + file);
  std::string text;
  std::getline(in, text);
  return text;
}

bool NothingInFlight(const std::string& name) {
  return ReadSysfs(name, "inflight").find_first_not_of(" 0") == std::string::npos;
}

// The descriptors of this process that are io_uring instances.
int OpenRings() {
  int rings = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (dirent* entry = ::readdir(fds)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::strstr(target, "io_uring") != nullptr) {
      ++rings;
    }
  }
  ::closedir(fds);
  return rings;
}

// `depth` reads over one allocation of the body's, `blockBytes` each.
class Slots {
 public:
  Slots(std::uint32_t depth, std::uint32_t blockBytes, void* memory = nullptr)
      : reads_(depth), owned_(memory == nullptr) {
    memory_ = static_cast<unsigned char*>(
        owned_ ? Body().AllocateAligned(std::size_t{depth} * blockBytes) : memory);
    for (std::uint32_t i = 0; i < depth; ++i) {
      reads_[i].data = memory_ + std::size_t{i} * blockBytes;
      reads_[i].bytesAsked = blockBytes;
    }
  }
  ~Slots() {
    if (owned_) Body().FreeAligned(memory_);
  }
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;
  Read* get() { return reads_.data(); }
  Read& operator[](std::size_t i) { return reads_[i]; }
  std::uint32_t depth() const { return static_cast<std::uint32_t>(reads_.size()); }
  unsigned char* memory() const { return memory_; }

 private:
  std::vector<Read> reads_;
  unsigned char* memory_ = nullptr;
  bool owned_;
};

// A loop device with the sector-index image, opened for queued reads.
class UringQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string problem = test_support::RootProblem(); !problem.empty()) {
      GTEST_SKIP() << problem;
    }
    LoopDeviceOptions options;
    options.size = kDeviceBytes;
    device_ = std::make_unique<ScratchLoopDevice>(options);
    if (!device_->Problem().empty()) GTEST_SKIP() << device_->Problem();
    ASSERT_EQ(FillWithSectorIndex(device_->ImagePath()), "");
    ASSERT_EQ(Body().OpenVolume(device_->Node(), platform::OpenFor::kQueuedReading, &volume_), 0u);
  }
  void TearDown() override {
    platform::systemCalls = platform::DefaultSystemCalls();
    Body().CloseVolume(volume_);
  }

  std::uint64_t BytesRead() {
    platform::IoCounters counters;
    EXPECT_EQ(Body().ReadIoCounters(volume_, &counters), 0u);
    return counters.bytesRead;
  }

  // Submits `reads` now and takes them all back, checking each.
  void SubmitAndTakeAll(ReadQueue* queue, std::vector<Read*> reads) {
    ASSERT_EQ(Body().SubmitReads(queue, reads.data(), static_cast<std::uint32_t>(reads.size()),
                                 Submission::kNow),
              0u);
    std::vector<Read*> completed(reads.size());
    for (std::size_t ended = 0; ended < reads.size();) {
      ErrorCode error = 0;
      const int taken = Body().TakeCompletedReads(
          queue, completed.data(), static_cast<std::uint32_t>(reads.size() - ended), 1,
          kWaitWithoutBound, &error);
      ASSERT_GE(taken, 1) << error;
      for (int i = 0; i < taken; ++i) {
        const Read& read = *completed[static_cast<std::size_t>(i)];
        EXPECT_EQ(read.error, 0u);
        EXPECT_EQ(read.bytesRead, read.bytesAsked);
        EXPECT_EQ(read.state, ReadState::kEnded);
        EXPECT_EQ(CompareWithDevice(read), "");
      }
      ended += static_cast<std::size_t>(taken);
    }
  }

  std::unique_ptr<ScratchLoopDevice> device_;
  platform::Volume* volume_ = nullptr;
};

struct QueueShape {
  std::uint32_t depth;
  std::uint32_t blockBytes;
};

class UringReadsTest : public UringQueueTest, public ::testing::WithParamInterface<QueueShape> {};

TEST_P(UringReadsTest, CompleteEachRecordWithTheBytesAtItsOffsetAndCountOnTheDevice) {
  const QueueShape shape = GetParam();
  Slots slots(shape.depth, shape.blockBytes);
  ASSERT_NE(slots.memory(), nullptr);
  ReadQueue* queue = nullptr;
  ASSERT_EQ(Body().OpenReadQueue(volume_, slots.get(), shape.depth, &queue), 0u);
  const std::uint64_t before = BytesRead();

  // Three rounds of the depth, at sector-aligned offsets that are not
  // multiples of the block, each record sent again as soon as it is taken.
  const std::uint32_t total = 3 * shape.depth;
  const std::int64_t sectors = (kDeviceBytes - shape.blockBytes) / kSector;
  std::vector<Read*> completed(shape.depth);
  std::vector<Read*> batch;
  std::vector<Read*> idle;
  for (std::uint32_t i = 0; i < shape.depth; ++i) idle.push_back(&slots[i]);
  std::uint32_t submitted = 0;
  std::uint32_t ended = 0;
  std::uint32_t batches = 0;
  while (ended < total) {
    batch.clear();
    while (!idle.empty() && submitted < total) {
      Read* read = idle.back();
      idle.pop_back();
      read->offset = (std::int64_t{submitted} * 7919 + 13) % sectors * kSector;
      read->bytesRead = 0xDEAD;  // the completion writes over it
      read->error = 0xDEAD;
      batch.push_back(read);
      ++submitted;
    }
    // Every other batch goes to the device only with the wait.
    const Submission when = ++batches % 2 == 0 ? Submission::kWithNextWait : Submission::kNow;
    ASSERT_EQ(Body().SubmitReads(queue, batch.data(), static_cast<std::uint32_t>(batch.size()),
                                 when),
              0u);
    for (const Read* read : batch) EXPECT_EQ(read->state, ReadState::kInFlight);
    // Waiting for all of a deferred batch proves that the wait submitted it.
    const std::uint32_t minimum =
        when == Submission::kWithNextWait ? static_cast<std::uint32_t>(batch.size()) : 1;
    ErrorCode error = 0;
    const int taken = Body().TakeCompletedReads(queue, completed.data(), shape.depth,
                                                std::max(minimum, 1u), kWaitWithoutBound, &error);
    ASSERT_GE(taken, 1) << error;
    for (int i = 0; i < taken; ++i) {
      Read* read = completed[static_cast<std::size_t>(i)];
      ASSERT_TRUE(read >= slots.get() && read < slots.get() + shape.depth);
      EXPECT_EQ(read->state, ReadState::kEnded);
      EXPECT_EQ(read->error, 0u);
      EXPECT_EQ(read->bytesRead, shape.blockBytes);
      EXPECT_EQ(CompareWithDevice(*read), "") << "slot " << (read - slots.get());
      idle.push_back(read);
    }
    ended += static_cast<std::uint32_t>(taken);
  }
  EXPECT_EQ(queue->inFlight, 0u);
  ErrorCode error = 0;
  EXPECT_EQ(Body().TakeCompletedReads(queue, completed.data(), shape.depth, 0, std::chrono::nanoseconds::zero(), &error), 0);

  EXPECT_EQ(BytesRead() - before, std::uint64_t{total} * shape.blockBytes);
  Body().CloseReadQueue(queue);
  EXPECT_EQ(OpenRings(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, UringReadsTest,
    ::testing::Values(QueueShape{1, 512}, QueueShape{8, 512}, QueueShape{32, 512},
                      QueueShape{1, 4096}, QueueShape{8, 4096}, QueueShape{32, 4096},
                      QueueShape{1, 1 << 20}, QueueShape{8, 1 << 20}, QueueShape{32, 1 << 20},
                      QueueShape{4, 3 << 20}),
    [](const ::testing::TestParamInfo<QueueShape>& shape) {
      return "Depth" + std::to_string(shape.param.depth) + "Block" +
             std::to_string(shape.param.blockBytes);
    });

// A read the device refuses (not on a sector, through O_DIRECT) and one at
// the end (no bytes) are records like any other: each with what it got.
TEST_F(UringQueueTest, AFailedReadAndAReadAtTheEndComeBackInTheirRecords) {
  Slots slots(4, 4096);
  ReadQueue* queue = nullptr;
  ASSERT_EQ(Body().OpenReadQueue(volume_, slots.get(), 4, &queue), 0u);
  slots[0].offset = 100;  // no sector starts there
  slots[1].offset = kDeviceBytes;
  slots[2].offset = kDeviceBytes - 1024;  // a short read
  Read* batch[] = {&slots[0], &slots[1], &slots[2]};
  ASSERT_EQ(Body().SubmitReads(queue, batch, 3, Submission::kNow), 0u);
  Read* completed[4] = {};
  std::uint32_t ended = 0;
  while (ended < 3) {
    ErrorCode error = 0;
    const int taken =
        Body().TakeCompletedReads(queue, completed + ended, 3 - ended, 1, kWaitWithoutBound, &error);
    ASSERT_GE(taken, 1) << error;
    ended += static_cast<std::uint32_t>(taken);
  }
  EXPECT_EQ(slots[0].error, static_cast<ErrorCode>(EINVAL));
  EXPECT_EQ(slots[0].bytesRead, 0u);
  EXPECT_EQ(slots[1].error, 0u);
  EXPECT_EQ(slots[1].bytesRead, 0u);
  EXPECT_EQ(slots[2].error, 0u);
  EXPECT_EQ(slots[2].bytesRead, 1024u);
  EXPECT_EQ(CompareWithDevice(slots[2]), "");
  Body().CloseReadQueue(queue);
}

// A take that waits for nothing still hands a deferred batch to the device,
// or it would never end.
TEST_F(UringQueueTest, ATakeWithoutWaitSubmitsADeferredBatch) {
  Slots slots(4, 4096);
  ReadQueue* queue = nullptr;
  ASSERT_EQ(Body().OpenReadQueue(volume_, slots.get(), 4, &queue), 0u);
  const std::int64_t offsets[] = {0, 8192, 40960, 4096};
  Read* batch[4];
  for (std::uint32_t i = 0; i < 4; ++i) {
    slots[i].offset = offsets[i];
    batch[i] = &slots[i];
  }
  ASSERT_EQ(Body().SubmitReads(queue, batch, 4, Submission::kWithNextWait), 0u);
  Read* completed[4];
  std::uint32_t ended = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ended < 4 && std::chrono::steady_clock::now() < giveUp) {
    ErrorCode error = 0;
    const int taken = Body().TakeCompletedReads(queue, completed + ended, 4 - ended, 0, std::chrono::nanoseconds::zero(), &error);
    ASSERT_GE(taken, 0) << error;
    ended += static_cast<std::uint32_t>(taken);
  }
  EXPECT_EQ(ended, 4u);
  for (std::uint32_t i = 0; i < ended; ++i) {
    EXPECT_EQ(completed[i]->error, 0u);
    EXPECT_EQ(CompareWithDevice(*completed[i]), "");
  }
  Body().CloseReadQueue(queue);
}

TEST_F(UringQueueTest, ARingThatCannotBeSetUpFailsWithItsError) {
  static int calls;
  calls = 0;
  platform::systemCalls.io_uring_queue_init = [](unsigned, io_uring*, unsigned) {
    ++calls;
    return -ENOSYS;
  };
  Slots slots(8, 4096);
  ReadQueue* queue = nullptr;

  EXPECT_EQ(Body().OpenReadQueue(volume_, slots.get(), 8, &queue), static_cast<ErrorCode>(ENOSYS));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(queue, nullptr);
  EXPECT_EQ(OpenRings(), 0);
}

TEST_F(UringQueueTest, CloseWithReadsInFlightEndsThemAll) {
  constexpr std::uint32_t kDepth = 16;
  constexpr std::uint32_t kBlock = 1 << 20;
  Slots slots(kDepth, kBlock);
  ReadQueue* queue = nullptr;
  ASSERT_EQ(Body().OpenReadQueue(volume_, slots.get(), kDepth, &queue), 0u);
  ASSERT_EQ(OpenRings(), 1);
  const std::uint64_t before = BytesRead();
  std::vector<Read*> reads;
  for (std::uint32_t i = 0; i < kDepth; ++i) {
    slots[i].offset = std::int64_t{i} * kBlock;
    reads.push_back(&slots[i]);
  }
  ASSERT_EQ(Body().SubmitReads(queue, reads.data(), kDepth, Submission::kNow), 0u);

  Body().CloseReadQueue(queue);

  EXPECT_TRUE(NothingInFlight(device_->Name())) << ReadSysfs(device_->Name(), "inflight");
  // Every read ended, read whole or cancelled before it reached the device,
  // before the close returned: nothing of the queue's is counted after it.
  const std::uint64_t atClose = BytesRead() - before;
  EXPECT_EQ(atClose % kBlock, 0u) << atClose;
  ::usleep(300000);
  EXPECT_EQ(BytesRead() - before, atClose);
  EXPECT_EQ(OpenRings(), 0);
}

class UringRefusalTest : public UringQueueTest,
                         public ::testing::WithParamInterface<test_support::ReadQueueRefusal> {};

TEST_P(UringRefusalTest, IsRefusedAndChangesNothing) {
  auto* memory = static_cast<unsigned char*>(Body().AllocateAligned(5 * 4096));
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(test_support::CheckReadQueueRefusal(Body(), GetParam(), volume_, memory), "");
  Body().FreeAligned(memory);
  EXPECT_EQ(OpenRings(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UringRefusalTest, ::testing::ValuesIn(test_support::ReadQueueRefusals()),
    [](const ::testing::TestParamInfo<test_support::ReadQueueRefusal>& refusal) {
      return test_support::ReadQueueRefusalName(refusal.param);
    });

// The largest read the loop device takes as one request, from its own
// limits: the request size, and one page per segment.
std::uint64_t RequestBytesOf(const std::string& name) {
  const std::uint64_t kilobytes = std::stoull(ReadSysfs(name, "queue/max_sectors_kb"));
  const std::uint64_t segments = std::stoull(ReadSysfs(name, "queue/max_segments"));
  return std::min<std::uint64_t>(kilobytes * 1024,
                                 segments * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

struct SetupCase {
  std::uint32_t blockBytes;
  bool split;  // sent as reads of the device's request size
};

class UringSetupTest : public UringQueueTest, public ::testing::WithParamInterface<SetupCase> {};

// A kernel of 6.1 or later (this one: the queue says so) takes every flag
// and registration; a read larger than the device takes as one request is
// sent as several that fit, and its record still gets the bytes at its
// offset, up to the device's end.
TEST_P(UringSetupTest, SaysHowTheQueueReads) {
  const SetupCase shape = GetParam();
  // Scattered pages: the device's segment limit counts one page a segment.
  const SmallPages memory(std::size_t{4} * shape.blockBytes);
  ASSERT_NE(memory.get(), nullptr);
  ASSERT_FALSE(platform::LiesOnHugePages(memory.get(), std::size_t{4} * shape.blockBytes));
  Slots slots(4, shape.blockBytes, memory.get());
  ReadQueue* queue = nullptr;
  ASSERT_EQ(Body().OpenReadQueue(volume_, slots.get(), 4, &queue), 0u);
  platform::ReadQueueSetup setup;
  ASSERT_EQ(Body().DescribeReadQueue(queue, &setup), 0u);

  EXPECT_EQ(setup.engine, "io_uring");
  EXPECT_EQ(setup.taskRun, "deferred");
  EXPECT_TRUE(setup.fileRegistered);
  EXPECT_TRUE(setup.ringRegistered);
  EXPECT_TRUE(setup.readsOnly);
  EXPECT_EQ(setup.deviceRequestBytes, RequestBytesOf(device_->Name()));
  EXPECT_TRUE(setup.buffersRegistered);
  EXPECT_EQ(setup.pieceBytes, shape.split ? setup.deviceRequestBytes : 0u);
  slots[1].offset = kDeviceBytes - shape.blockBytes - 3 * kSector;
  slots[3].offset = 7 * kSector;
  SubmitAndTakeAll(queue, {&slots[1], &slots[3]});
  // A read that runs past the end is short by what lies beyond it, all its
  // pieces counted.
  slots[0].offset = kDeviceBytes - 4096;
  Read* last = &slots[0];
  ASSERT_EQ(Body().SubmitReads(queue, &last, 1, Submission::kNow), 0u);
  ErrorCode error = 0;
  ASSERT_EQ(Body().TakeCompletedReads(queue, &last, 1, 1, kWaitWithoutBound, &error), 1) << error;
  EXPECT_EQ(slots[0].error, 0u);
  EXPECT_EQ(slots[0].bytesRead, 4096u);
  EXPECT_EQ(CompareWithDevice(slots[0]), "");
  Body().CloseReadQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Blocks, UringSetupTest,
                         ::testing::Values(SetupCase{4096, false}, SetupCase{512 * 1024, false},
                                           SetupCase{512 * 1024 + 4096, true},
                                           SetupCase{4 << 20, true}),
                         [](const ::testing::TestParamInfo<SetupCase>& shape) {
                           return "Block" + std::to_string(shape.param.blockBytes);
                         });

// Slots on huge pages are runs of memory that the device takes in segments
// of its own segment size: a read within its request size limit goes whole,
// however many ordinary pages it spans.
TEST_F(UringQueueTest, AReadOnHugePagesGoesWholeUpToTheRequestLimit) {
  constexpr std::uint32_t kBlock = 1 << 20;
  constexpr std::uint32_t kDepth = 4;
  Slots slots(kDepth, kBlock);
  ASSERT_NE(slots.memory(), nullptr);
  if (!platform::LiesOnHugePages(slots.memory(), std::size_t{kDepth} * kBlock)) {
    GTEST_SKIP() << "no huge pages for the slots here";
  }
  ReadQueue* queue = nullptr;
  ASSERT_EQ(Body().OpenReadQueue(volume_, slots.get(), kDepth, &queue), 0u);
  platform::ReadQueueSetup setup;
  ASSERT_EQ(Body().DescribeReadQueue(queue, &setup), 0u);
  const std::uint64_t limit =
      std::stoull(ReadSysfs(device_->Name(), "queue/max_sectors_kb")) * 1024;
  const std::uint64_t segments = std::stoull(ReadSysfs(device_->Name(), "queue/max_segments")) *
                                 std::stoull(ReadSysfs(device_->Name(), "queue/max_segment_size"));
  EXPECT_EQ(setup.deviceRequestBytes, std::min(limit, segments));
  EXPECT_EQ(setup.pieceBytes, kBlock <= setup.deviceRequestBytes ? 0u : setup.deviceRequestBytes);
  slots[2].offset = kDeviceBytes - kBlock - 5 * kSector;
  SubmitAndTakeAll(queue, {&slots[2]});
  Body().CloseReadQueue(queue);
}

// What the ring set-up is refused: the task-run flags a kernel does not
// know, or restrictions.
struct Refusals {
  unsigned refusedFlags = 0;  // io_uring_queue_init fails with EINVAL on any of them
  bool refuseRestrictions = false;
  std::vector<unsigned> flagsSeen;
};
Refusals* refusals;

int RefusingInit(unsigned entries, io_uring* ring, unsigned flags) {
  refusals->flagsSeen.push_back(flags);
  if ((flags & refusals->refusedFlags) != 0) return -EINVAL;
  return ::io_uring_queue_init(entries, ring, flags);
}

int RefusingRestrictions(io_uring* ring, io_uring_restriction* restrictions, unsigned count) {
  if (refusals->refuseRestrictions) return -EINVAL;
  return platform::DefaultSystemCalls().io_uring_register_restrictions(ring, restrictions, count);
}

struct FallbackCase {
  const char* name;
  unsigned refusedFlags;
  bool refuseRestrictions;
  const char* taskRun;
  bool readsOnly;
  int initCalls;
};

class UringFallbackTest : public UringQueueTest,
                          public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(UringFallbackTest, FallsBackAndSaysSo) {
  const FallbackCase fallback = GetParam();
  Refusals seen;
  seen.refusedFlags = fallback.refusedFlags;
  seen.refuseRestrictions = fallback.refuseRestrictions;
  refusals = &seen;
  platform::systemCalls.io_uring_queue_init = RefusingInit;
  platform::systemCalls.io_uring_register_restrictions = RefusingRestrictions;
  Slots slots(4, 4096);
  ReadQueue* queue = nullptr;

  ASSERT_EQ(Body().OpenReadQueue(volume_, slots.get(), 4, &queue), 0u);
  platform::ReadQueueSetup setup;
  ASSERT_EQ(Body().DescribeReadQueue(queue, &setup), 0u);
  EXPECT_EQ(setup.taskRun, fallback.taskRun);
  EXPECT_EQ(setup.readsOnly, fallback.readsOnly);
  EXPECT_EQ(static_cast<int>(seen.flagsSeen.size()), fallback.initCalls);
  EXPECT_TRUE(setup.fileRegistered);
  EXPECT_TRUE(setup.buffersRegistered);
  const std::int64_t offsets[] = {0, 8192, 40960, 4096};
  for (std::uint32_t i = 0; i < 4; ++i) slots[i].offset = offsets[i];
  SubmitAndTakeAll(queue, {&slots[0], &slots[1], &slots[2], &slots[3]});
  Body().CloseReadQueue(queue);
  EXPECT_EQ(OpenRings(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, UringFallbackTest,
    ::testing::Values(
        FallbackCase{"Nothing", 0, false, "deferred", true, 1},
        FallbackCase{"DeferredTaskRun", IORING_SETUP_DEFER_TASKRUN, false, "cooperative", true, 2},
        FallbackCase{"AllTaskRun", IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_COOP_TASKRUN, false,
                     "plain", true, 3},
        // A kernel before 5.10: no disabled start either, hence no restrictions.
        FallbackCase{"DisabledStart", IORING_SETUP_R_DISABLED, false, "plain", false, 4},
        FallbackCase{"Restrictions", 0, true, "deferred", false, 1}),
    [](const ::testing::TestParamInfo<FallbackCase>& fallback) { return fallback.param.name; });

// This process's reads of one device held to a rate by a cgroup v1 blkio
// throttle, for the life of the object; Problem() says why not where not.
class ThrottledProcess {
 public:
  ThrottledProcess(const std::string& device, const std::string& file, std::uint64_t limit) {
    if (::access((kBlkio + "/" + file).c_str(), W_OK) != 0) {
      problem_ = "no cgroup v1 blkio throttle here (" + kBlkio + ")";
      return;
    }
    group_ = kBlkio + "/randread-uring-" + std::to_string(::getpid());
    if (::mkdir(group_.c_str(), 0755) != 0) {
      problem_ = "cannot make " + group_ + ": " + std::strerror(errno);
      group_.clear();
      return;
    }
    if (!Write(group_ + "/" + file, ReadSysfs(device, "dev") + " " + std::to_string(limit)) ||
        !Write(group_ + "/cgroup.procs", std::to_string(::getpid()))) {
      problem_ = "cannot throttle this process in " + group_;
    }
  }
  ~ThrottledProcess() {
    if (group_.empty()) return;
    Write(kBlkio + "/cgroup.procs", std::to_string(::getpid()));
    ::rmdir(group_.c_str());
  }
  ThrottledProcess(const ThrottledProcess&) = delete;
  ThrottledProcess& operator=(const ThrottledProcess&) = delete;
  const std::string& Problem() const { return problem_; }

 private:
  static bool Write(const std::string& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    out.flush();
    return out.good();
  }
  const std::string kBlkio = "/sys/fs/cgroup/blkio";
  std::string group_;
  std::string problem_;
};

// Large reads at depth go at the throttled rate, not half of it: the block
// layer charges a read it splits itself twice, so the queue sends a read
// larger than a request as requests that fit.
TEST_F(UringQueueTest, LargeReadsAtDepthGoAtTheThrottledRate) {
  constexpr std::uint64_t kRate = 50 * kMiB;
  constexpr std::uint32_t kBlock = 4 << 20;
  constexpr std::uint32_t kDepth = 2;
  const ThrottledProcess throttle(device_->Name(), "blkio.throttle.read_bps_device", kRate);
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();
  Slots slots(kDepth, kBlock);
  ReadQueue* queue = nullptr;
  ASSERT_EQ(Body().OpenReadQueue(volume_, slots.get(), kDepth, &queue), 0u);
  const std::uint64_t before = BytesRead();
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  slots[1].offset = kBlock;
  Read* first[] = {&slots[0], &slots[1]};
  ASSERT_EQ(Body().SubmitReads(queue, first, kDepth, Submission::kNow), 0u);
  std::uint64_t blocks = 0;
  while (seconds() < 3) {
    Read* completed[kDepth];
    ErrorCode error = 0;
    const int taken =
        Body().TakeCompletedReads(queue, completed, kDepth, 1, kWaitWithoutBound, &error);
    ASSERT_GE(taken, 1) << error;
    for (int i = 0; i < taken; ++i) {
      ASSERT_EQ(completed[i]->bytesRead, kBlock) << completed[i]->error;
      completed[i]->offset = static_cast<std::int64_t>(blocks % 3) * kBlock;
      ASSERT_EQ(Body().SubmitReads(queue, &completed[i], 1, Submission::kNow), 0u);
      ++blocks;
    }
  }
  const double elapsed = seconds();
  const std::uint64_t deviceBytes = BytesRead() - before;
  Body().CloseReadQueue(queue);

  const double mibPerSecond = static_cast<double>(blocks * kBlock) / elapsed / kMiB;
  // Half the rate is the fault; the throttle's first slice lets a little more through.
  EXPECT_GE(mibPerSecond, 0.9 * kRate / kMiB);
  EXPECT_LE(mibPerSecond, 1.2 * kRate / kMiB);
  // Every piece of every block reached the device.
  EXPECT_GE(deviceBytes, blocks * kBlock);
  std::printf("4 MiB reads at depth 2, throttled to 50 MiB/s: %.1f MiB/s over %.2f s\n",
              mibPerSecond, elapsed);
}

// A queue opened over `volume` with every slot in flight, 64 KiB apart, for
// the tests on a throttled device.
void SubmitSpread(platform::Volume* volume, Slots& slots, Submission submission,
                  ReadQueue** queue, std::vector<Read*>* reads) {
  ASSERT_EQ(Body().OpenReadQueue(volume, slots.get(), slots.depth(), queue), 0u);
  for (std::uint32_t i = 0; i < slots.depth(); ++i) {
    slots[i].offset = std::int64_t{i} * 65536;
    reads->push_back(&slots[i]);
  }
  ASSERT_EQ(Body().SubmitReads(*queue, reads->data(), slots.depth(), submission), 0u);
}

// The cancellation's bound, on a device that a blkio throttle holds to 20
// reads a second: what it has not ended by then is left in flight, and
// stays so in its record; the close still waits for it.
TEST_F(UringQueueTest, CancelReturnsAtItsBoundWithWhatTheDeviceHolds) {
  const ThrottledProcess throttle(device_->Name(), "blkio.throttle.read_iops_device", 20);
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();
  constexpr std::uint32_t kDepth = 32;
  Slots slots(kDepth, 4096);
  ReadQueue* queue = nullptr;
  std::vector<Read*> reads;
  ASSERT_NO_FATAL_FAILURE(SubmitSpread(volume_, slots, Submission::kNow, &queue, &reads));

  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t left = Body().CancelReadQueue(queue, 300);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto stillOut = static_cast<std::uint32_t>(std::count_if(
      reads.begin(), reads.end(), [](const Read* read) { return read->state == ReadState::kInFlight; }));
  EXPECT_EQ(queue->inFlight, left);
  Body().CloseReadQueue(queue);

  // 32 reads at 20 a second take 1.6 s; in 0.3 s no more than a dozen end.
  EXPECT_GE(left, 16u);
  EXPECT_LE(left, kDepth);
  EXPECT_EQ(stillOut, left);
  EXPECT_LT(waited, 5.0) << "the bound did not hold";
  EXPECT_TRUE(NothingInFlight(device_->Name())) << ReadSysfs(device_->Name(), "inflight");
}

// A bounded wait, on a device held to 4 reads a second, returns when its
// time runs out with the reads that ended by then, fewer than asked; the
// rest come with a later wait.
TEST_F(UringQueueTest, ABoundedWaitReturnsWithFewerWhenTheTimeRunsOut) {
  const ThrottledProcess throttle(device_->Name(), "blkio.throttle.read_iops_device", 4);
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();
  constexpr std::uint32_t kDepth = 8;
  Slots slots(kDepth, 4096);
  ReadQueue* queue = nullptr;
  std::vector<Read*> reads;
  ASSERT_NO_FATAL_FAILURE(SubmitSpread(volume_, slots, Submission::kWithNextWait, &queue, &reads));
  Read* completed[kDepth] = {};
  ErrorCode error = 0;
  const auto start = std::chrono::steady_clock::now();
  const int taken = Body().TakeCompletedReads(queue, completed, kDepth, kDepth, std::chrono::milliseconds(250), &error);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_GE(taken, 0) << error;
  EXPECT_LT(taken, static_cast<int>(kDepth));
  EXPECT_LT(waited, 1.5);
  EXPECT_EQ(queue->inFlight, kDepth - static_cast<std::uint32_t>(taken));
  std::uint32_t ended = static_cast<std::uint32_t>(taken);
  while (ended < kDepth) {
    const int more = Body().TakeCompletedReads(queue, completed, kDepth, kDepth - ended,
                                               kWaitWithoutBound, &error);
    ASSERT_GE(more, 1) << error;
    for (int i = 0; i < more; ++i) EXPECT_EQ(CompareWithDevice(*completed[i]), "");
    ended += static_cast<std::uint32_t>(more);
  }
  Body().CloseReadQueue(queue);
}

TEST_F(UringQueueTest, CancelWithReadsInFlightEndsThemWithinItsBound) {
  constexpr std::uint32_t kDepth = 16;
  constexpr std::uint32_t kBlock = 1 << 20;
  Slots slots(kDepth, kBlock);
  ReadQueue* queue = nullptr;
  ASSERT_EQ(Body().OpenReadQueue(volume_, slots.get(), kDepth, &queue), 0u);
  std::vector<Read*> reads;
  for (std::uint32_t i = 0; i < kDepth; ++i) {
    slots[i].offset = std::int64_t{i} * kBlock;
    reads.push_back(&slots[i]);
  }
  ASSERT_EQ(Body().SubmitReads(queue, reads.data(), 8, Submission::kNow), 0u);
  ASSERT_EQ(Body().SubmitReads(queue, reads.data() + 8, 8, Submission::kWithNextWait), 0u);

  EXPECT_EQ(Body().CancelReadQueue(queue, 10000), 0u);
  EXPECT_TRUE(NothingInFlight(device_->Name()));
  EXPECT_EQ(queue->inFlight, 0u);
  for (const Read* read : reads) EXPECT_NE(read->state, ReadState::kInFlight);
  EXPECT_EQ(Body().CancelReadQueue(queue, 10000), 0u) << "nothing left to cancel";
  Body().CloseReadQueue(queue);
  EXPECT_EQ(OpenRings(), 0);
}

// The ring the queue reads on refuses a write: submitted to it directly
// (the queue itself never would), on a scratch file, which keeps its bytes.
TEST(ReadRingTest, RefusesAWrite) {
  char path[] = "/tmp/randread-ring-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  std::vector<unsigned char> before(4096, 0x5A);
  ASSERT_EQ(::pwrite(fd, before.data(), before.size(), 0), 4096);
  void* slot = Body().AllocateAligned(4096);
  ASSERT_NE(slot, nullptr);
  const iovec slots[] = {{slot, 4096}};
  io_uring ring{};
  platform::ReadQueueSetup setup;
  ASSERT_EQ(platform::SetUpReadRing(4, fd, slots, 1, true, &ring, &setup), 0);
  ASSERT_TRUE(setup.readsOnly);

  std::memset(slot, 0xA5, 4096);
  // One request at a time: a refused one stops the submission there.
  const auto resultOf = [&ring](bool isWrite, void* bytes) {
    io_uring_sqe* sqe = io_uring_get_sqe(&ring);
    if (isWrite) {
      io_uring_prep_write_fixed(sqe, 0, bytes, 4096, 0, 0);
    } else {
      io_uring_prep_read_fixed(sqe, 0, bytes, 4096, 0, 0);
    }
    sqe->flags |= IOSQE_FIXED_FILE;
    io_uring_submit_and_wait(&ring, 1);
    io_uring_cqe* cqe = nullptr;
    if (io_uring_wait_cqe(&ring, &cqe) != 0) return 1;
    const int result = cqe->res;
    io_uring_cqe_seen(&ring, cqe);
    return result;
  };
  const int writeResult = resultOf(true, slot);
  const int readResult = resultOf(false, slot);
  EXPECT_EQ(writeResult, -EACCES);
  EXPECT_EQ(readResult, 4096) << "a read on the same ring goes through";
  std::vector<unsigned char> after(4096);
  ASSERT_EQ(::pread(fd, after.data(), after.size(), 0), 4096);
  EXPECT_EQ(after, before);
  io_uring_queue_exit(&ring);
  Body().FreeAligned(slot);
  ::close(fd);
}

}  // namespace
