// The Linux body's queued reads (io_uring) on loop devices: the right bytes
// from the right offsets at every depth and block size, the device's own
// counters growing by what was read, a ring that cannot be set up, and a
// close with reads in flight. Needs root; skips, saying why, without it.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/operations.h"
#include "platform/linux/read_ring.h"
#include "platform/linux/system_calls.h"
#include "platform/platform.h"
#include "support/queue_refusals.h"
#include "support/scratch.h"

namespace {

using platform::CompletedRead;
using platform::QueuedRead;
using platform::SlotQueue;
using platform::Submission;
using test_support::kMiB;
using test_support::LoopDeviceOptions;
using test_support::ScratchLoopDevice;

constexpr std::int64_t kDeviceBytes = 16 * kMiB;
constexpr std::int64_t kSector = 512;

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

// "" when `bytes` are what the device holds at `offset`.
std::string CompareWithDevice(const unsigned char* bytes, std::int64_t offset, DWORD length) {
  for (DWORD at = 0; at < length; at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + at, 4);
    const auto sector = static_cast<std::uint32_t>((offset + at) / kSector);
    if (word != sector) {
      return "at " + std::to_string(offset + at) + ": sector " + std::to_string(word) +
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

// A loop device with the sector-index image, opened as the program opens
// its reading handle.
class QueuedDeviceTest : public ::testing::Test {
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
    const std::string path = "\\\\.\\" + device_->Argument();
    handle_ = platform::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << platform::GetLastError();
  }
  void TearDown() override {
    platform::systemCalls = platform::DefaultSystemCalls();
    if (handle_ != INVALID_HANDLE_VALUE) platform::CloseHandle(handle_);
  }

  std::uint64_t BytesRead() {
    platform::IoCounters counters;
    EXPECT_TRUE(platform::ReadIoCounters(handle_, &counters)) << platform::GetLastError();
    return counters.bytesRead;
  }

  std::unique_ptr<ScratchLoopDevice> device_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct QueueShape {
  std::uint32_t depth;
  std::uint32_t blockBytes;
};

class QueuedReadsTest : public QueuedDeviceTest,
                        public ::testing::WithParamInterface<QueueShape> {};

TEST_P(QueuedReadsTest, ReturnTheBytesAtTheirOffsetsAndCountOnTheDevice) {
  const QueueShape shape = GetParam();
  auto* buffer = static_cast<unsigned char*>(
      platform::_aligned_malloc(std::size_t{shape.depth} * shape.blockBytes, 4096));
  ASSERT_NE(buffer, nullptr);
  SlotQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, shape.depth, buffer, shape.blockBytes, &queue))
      << platform::GetLastError();
  const std::uint64_t before = BytesRead();

  // Three rounds of the depth, at sector-aligned offsets that are not
  // multiples of the block, each slot refilled as soon as it is taken.
  const std::uint32_t total = 3 * shape.depth;
  const std::int64_t sectors = (kDeviceBytes - shape.blockBytes) / kSector;
  std::vector<std::int64_t> offsetOfSlot(shape.depth, -1);
  std::vector<CompletedRead> completed(shape.depth);
  std::uint32_t submitted = 0;
  std::uint32_t ended = 0;
  std::uint32_t inFlight = 0;
  std::vector<QueuedRead> batch;
  std::vector<std::uint32_t> freeSlots;
  for (std::uint32_t slot = 0; slot < shape.depth; ++slot) freeSlots.push_back(slot);
  std::uint32_t batches = 0;
  while (ended < total) {
    batch.clear();
    while (!freeSlots.empty() && submitted < total) {
      const std::int64_t offset = (std::int64_t{submitted} * 7919 + 13) % sectors * kSector;
      batch.push_back(QueuedRead{offset, freeSlots.back()});
      offsetOfSlot[freeSlots.back()] = offset;
      freeSlots.pop_back();
      ++submitted;
    }
    // Every other batch goes to the device only with the wait.
    const Submission when = ++batches % 2 == 0 ? Submission::kWithNextWait : Submission::kNow;
    ASSERT_TRUE(platform::SubmitReads(queue, batch.data(),
                                      static_cast<std::uint32_t>(batch.size()), when))
        << platform::GetLastError();
    inFlight += static_cast<std::uint32_t>(batch.size());
    // Waiting for all of a deferred batch proves that the wait submitted it.
    const std::uint32_t minimum =
        when == Submission::kWithNextWait ? static_cast<std::uint32_t>(batch.size()) : 1;
    const int taken = platform::TakeCompletedReads(queue, completed.data(), shape.depth,
                                                   std::max(minimum, 1u));
    ASSERT_GE(taken, 1) << platform::GetLastError();
    for (int i = 0; i < taken; ++i) {
      const CompletedRead& read = completed[static_cast<std::size_t>(i)];
      ASSERT_LT(read.slot, shape.depth);
      EXPECT_EQ(read.error, 0u);
      EXPECT_EQ(read.bytesRead, shape.blockBytes);
      EXPECT_EQ(CompareWithDevice(buffer + std::size_t{read.slot} * shape.blockBytes,
                                  offsetOfSlot[read.slot], read.bytesRead),
                "")
          << "slot " << read.slot;
      freeSlots.push_back(read.slot);
    }
    ended += static_cast<std::uint32_t>(taken);
    inFlight -= static_cast<std::uint32_t>(taken);
  }
  EXPECT_EQ(inFlight, 0u);
  EXPECT_EQ(platform::TakeCompletedReads(queue, completed.data(), shape.depth, 0), 0);

  EXPECT_EQ(BytesRead() - before, std::uint64_t{total} * shape.blockBytes);
  platform::CloseReadQueue(queue);
  platform::_aligned_free(buffer);
  EXPECT_EQ(OpenRings(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QueuedReadsTest,
    ::testing::Values(QueueShape{1, 512}, QueueShape{8, 512}, QueueShape{32, 512},
                      QueueShape{1, 4096}, QueueShape{8, 4096}, QueueShape{32, 4096},
                      QueueShape{1, 1 << 20}, QueueShape{8, 1 << 20}, QueueShape{32, 1 << 20},
                      QueueShape{4, 3 << 20}),
    [](const ::testing::TestParamInfo<QueueShape>& shape) {
      return "Depth" + std::to_string(shape.param.depth) + "Block" +
             std::to_string(shape.param.blockBytes);
    });

// A take that waits for nothing still hands a deferred batch to the device,
// or it would never end.
TEST_F(QueuedDeviceTest, ATakeWithoutWaitSubmitsADeferredBatch) {
  constexpr std::uint32_t kDepth = 4;
  auto* buffer = static_cast<unsigned char*>(platform::_aligned_malloc(kDepth * 4096, 4096));
  SlotQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, kDepth, buffer, 4096, &queue))
      << platform::GetLastError();
  const QueuedRead reads[kDepth] = {{0, 0}, {8192, 1}, {40960, 2}, {4096, 3}};
  ASSERT_TRUE(platform::SubmitReads(queue, reads, kDepth, Submission::kWithNextWait));
  CompletedRead completed[kDepth];
  std::uint32_t ended = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ended < kDepth && std::chrono::steady_clock::now() < giveUp) {
    const int taken = platform::TakeCompletedReads(queue, completed + ended, kDepth - ended, 0);
    ASSERT_GE(taken, 0) << platform::GetLastError();
    ended += static_cast<std::uint32_t>(taken);
  }
  EXPECT_EQ(ended, kDepth);
  for (std::uint32_t i = 0; i < ended; ++i) {
    EXPECT_EQ(completed[i].error, 0u);
    EXPECT_EQ(CompareWithDevice(buffer + std::size_t{completed[i].slot} * 4096,
                                reads[completed[i].slot].offset, completed[i].bytesRead),
              "");
  }
  platform::CloseReadQueue(queue);
  platform::_aligned_free(buffer);
}

TEST_F(QueuedDeviceTest, ARingThatCannotBeSetUpFailsWithItsError) {
  int calls = 0;
  static int* callsSeen;
  callsSeen = &calls;
  platform::systemCalls.io_uring_queue_init = [](unsigned, io_uring*, unsigned) {
    ++*callsSeen;
    return -ENOSYS;
  };
  void* buffer = platform::_aligned_malloc(8 * 4096, 4096);
  SlotQueue* queue = nullptr;

  EXPECT_FALSE(platform::OpenReadQueue(handle_, 8, buffer, 4096, &queue));
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ENOSYS));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(queue, nullptr);
  EXPECT_EQ(OpenRings(), 0);
  platform::_aligned_free(buffer);
}

TEST_F(QueuedDeviceTest, CloseWithReadsInFlightEndsThemAll) {
  constexpr std::uint32_t kDepth = 16;
  constexpr std::uint32_t kBlock = 1 << 20;
  void* buffer = platform::_aligned_malloc(std::size_t{kDepth} * kBlock, 4096);
  SlotQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, kDepth, buffer, kBlock, &queue))
      << platform::GetLastError();
  ASSERT_EQ(OpenRings(), 1);
  const std::uint64_t before = BytesRead();
  std::vector<QueuedRead> reads;
  for (std::uint32_t slot = 0; slot < kDepth; ++slot) {
    reads.push_back(QueuedRead{std::int64_t{slot} * kBlock, slot});
  }
  ASSERT_TRUE(platform::SubmitReads(queue, reads.data(), kDepth)) << platform::GetLastError();

  platform::CloseReadQueue(queue);

  EXPECT_EQ(ReadSysfs(device_->Name(), "inflight").find_first_not_of(" 0"), std::string::npos)
      << ReadSysfs(device_->Name(), "inflight");
  // Every read ended, read whole or cancelled before it reached the device,
  // before the close returned: nothing of the queue's is counted after it.
  const std::uint64_t atClose = BytesRead() - before;
  EXPECT_EQ(atClose % kBlock, 0u) << atClose;
  ::usleep(300000);
  EXPECT_EQ(BytesRead() - before, atClose);
  EXPECT_EQ(OpenRings(), 0);
  platform::_aligned_free(buffer);
  EXPECT_TRUE(platform::CloseHandle(handle_)) << platform::GetLastError();
  handle_ = INVALID_HANDLE_VALUE;
}

class QueueRefusalDeviceTest : public QueuedDeviceTest,
                               public ::testing::WithParamInterface<test_support::QueueRefusal> {};

TEST_P(QueueRefusalDeviceTest, IsRefusedAndChangesNothing) {
  void* buffer = platform::_aligned_malloc(4 * 4096, 4096);
  EXPECT_EQ(test_support::CheckQueueRefusal(GetParam(), handle_, buffer, EINVAL), "");
  platform::_aligned_free(buffer);
  EXPECT_EQ(OpenRings(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueRefusalDeviceTest, ::testing::ValuesIn(test_support::QueueRefusals()),
    [](const ::testing::TestParamInfo<test_support::QueueRefusal>& refusal) {
      return test_support::QueueRefusalName(refusal.param);
    });

// The largest read the loop device takes as one request, from its own
// limits: the request size, and one page per segment.
std::uint64_t RequestBytesOf(const std::string& name) {
  const std::uint64_t kilobytes = std::stoull(ReadSysfs(name, "queue/max_sectors_kb"));
  const std::uint64_t segments = std::stoull(ReadSysfs(name, "queue/max_segments"));
  return std::min<std::uint64_t>(kilobytes * 1024, segments * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
}

// Memory on ordinary pages only, whatever the system's huge page setting.
class SmallPages {
 public:
  explicit SmallPages(std::size_t bytes) : bytes_(bytes) {
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    ::madvise(memory, bytes, MADV_NOHUGEPAGE);
    std::memset(memory, 0, bytes);
    memory_ = memory;
  }
  ~SmallPages() {
    if (memory_ != nullptr) ::munmap(memory_, bytes_);
  }
  SmallPages(const SmallPages&) = delete;
  SmallPages& operator=(const SmallPages&) = delete;
  void* get() const { return memory_; }

 private:
  void* memory_ = nullptr;
  std::size_t bytes_;
};

struct SetupCase {
  std::uint32_t blockBytes;
  bool split;  // sent as reads of the device's request size
};

class QueueSetupTest : public QueuedDeviceTest, public ::testing::WithParamInterface<SetupCase> {};

// A kernel of 6.1 or later (this one: the queue says so) takes every flag
// and registration; a block larger than the device takes as one request is
// sent as several that fit, and still reads the bytes at its offset.
TEST_P(QueueSetupTest, SaysHowTheQueueReads) {
  const SetupCase shape = GetParam();
  // Scattered pages: the device's segment limit counts one page a segment.
  const SmallPages memory(std::size_t{4} * shape.blockBytes);
  ASSERT_NE(memory.get(), nullptr);
  ASSERT_FALSE(platform::LiesOnHugePages(memory.get(), std::size_t{4} * shape.blockBytes));
  void* buffer = memory.get();
  SlotQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, 4, buffer, shape.blockBytes, &queue))
      << platform::GetLastError();
  platform::ReadQueueSetup setup;
  ASSERT_TRUE(platform::DescribeReadQueue(queue, &setup));

  EXPECT_EQ(setup.engine, "io_uring");
  EXPECT_EQ(setup.taskRun, "deferred");
  EXPECT_TRUE(setup.fileRegistered);
  EXPECT_TRUE(setup.ringRegistered);
  EXPECT_TRUE(setup.readsOnly);
  EXPECT_EQ(setup.deviceRequestBytes, RequestBytesOf(device_->Name()));
  EXPECT_TRUE(setup.buffersRegistered);
  EXPECT_EQ(setup.pieceBytes, shape.split ? setup.deviceRequestBytes : 0u);
  // And it reads, up to the device's end.
  const QueuedRead read{kDeviceBytes - shape.blockBytes - 3 * kSector, 1};
  ASSERT_TRUE(platform::SubmitReads(queue, &read, 1));
  CompletedRead completed;
  ASSERT_EQ(platform::TakeCompletedReads(queue, &completed, 1, 1), 1);
  EXPECT_EQ(completed.error, 0u);
  EXPECT_EQ(completed.bytesRead, shape.blockBytes);
  EXPECT_EQ(CompareWithDevice(static_cast<unsigned char*>(buffer) + shape.blockBytes,
                              read.offset, completed.bytesRead),
            "");
  platform::CloseReadQueue(queue);
}

INSTANTIATE_TEST_SUITE_P(Blocks, QueueSetupTest,
                         ::testing::Values(SetupCase{4096, false}, SetupCase{512 * 1024, false},
                                           SetupCase{512 * 1024 + 4096, true},
                                           SetupCase{4 << 20, true}),
                         [](const ::testing::TestParamInfo<SetupCase>& shape) {
                           return "Block" + std::to_string(shape.param.blockBytes);
                         });

// Slots on huge pages are runs of memory that the device takes in segments
// of its own segment size: a block within its request size limit goes
// whole, however many ordinary pages it spans.
TEST_F(QueuedDeviceTest, ABlockOnHugePagesGoesWholeUpToTheRequestLimit) {
  constexpr std::uint32_t kBlock = 1 << 20;
  constexpr std::uint32_t kDepth = 4;
  void* buffer = platform::_aligned_malloc(std::size_t{kDepth} * kBlock, 4096);
  ASSERT_NE(buffer, nullptr);
  if (!platform::LiesOnHugePages(buffer, std::size_t{kDepth} * kBlock)) {
    platform::_aligned_free(buffer);
    GTEST_SKIP() << "no huge pages for the slots here";
  }
  SlotQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, kDepth, buffer, kBlock, &queue))
      << platform::GetLastError();
  platform::ReadQueueSetup setup;
  ASSERT_TRUE(platform::DescribeReadQueue(queue, &setup));
  const std::uint64_t limit = std::stoull(ReadSysfs(device_->Name(), "queue/max_sectors_kb")) * 1024;
  const std::uint64_t segments = std::stoull(ReadSysfs(device_->Name(), "queue/max_segments")) *
                                 std::stoull(ReadSysfs(device_->Name(), "queue/max_segment_size"));
  EXPECT_EQ(setup.deviceRequestBytes, std::min(limit, segments));
  EXPECT_EQ(setup.pieceBytes, kBlock <= setup.deviceRequestBytes ? 0u : setup.deviceRequestBytes);
  const QueuedRead read{kDeviceBytes - kBlock - 5 * kSector, 2};
  ASSERT_TRUE(platform::SubmitReads(queue, &read, 1));
  CompletedRead completed;
  ASSERT_EQ(platform::TakeCompletedReads(queue, &completed, 1, 1), 1);
  EXPECT_EQ(completed.error, 0u);
  EXPECT_EQ(completed.bytesRead, kBlock);
  EXPECT_EQ(CompareWithDevice(static_cast<unsigned char*>(buffer) + 2 * std::size_t{kBlock},
                              read.offset, completed.bytesRead),
            "");
  platform::CloseReadQueue(queue);
  platform::_aligned_free(buffer);
}

// Memory on ordinary pages, or not aligned to a huge page, is not taken for
// huge pages.
TEST(HugePagesTest, OrdinaryOrUnalignedMemoryIsNotOnHugePages) {
  const SmallPages small(4 << 20);
  ASSERT_NE(small.get(), nullptr);
  EXPECT_FALSE(platform::LiesOnHugePages(small.get(), 4 << 20));
  void* huge = platform::_aligned_malloc(4 << 20, 4096);
  ASSERT_NE(huge, nullptr);
  EXPECT_FALSE(platform::LiesOnHugePages(static_cast<unsigned char*>(huge) + 4096, 1 << 20));
  platform::_aligned_free(huge);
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

class QueueFallbackTest : public QueuedDeviceTest,
                          public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(QueueFallbackTest, FallsBackAndSaysSo) {
  const FallbackCase fallback = GetParam();
  Refusals seen;
  seen.refusedFlags = fallback.refusedFlags;
  seen.refuseRestrictions = fallback.refuseRestrictions;
  refusals = &seen;
  platform::systemCalls.io_uring_queue_init = RefusingInit;
  platform::systemCalls.io_uring_register_restrictions = RefusingRestrictions;
  void* buffer = platform::_aligned_malloc(4 * 4096, 4096);
  SlotQueue* queue = nullptr;

  ASSERT_TRUE(platform::OpenReadQueue(handle_, 4, buffer, 4096, &queue))
      << platform::GetLastError();
  platform::ReadQueueSetup setup;
  ASSERT_TRUE(platform::DescribeReadQueue(queue, &setup));
  EXPECT_EQ(setup.taskRun, fallback.taskRun);
  EXPECT_EQ(setup.readsOnly, fallback.readsOnly);
  EXPECT_EQ(static_cast<int>(seen.flagsSeen.size()), fallback.initCalls);
  EXPECT_TRUE(setup.fileRegistered);
  EXPECT_TRUE(setup.buffersRegistered);
  const QueuedRead reads[] = {{0, 0}, {8192, 1}, {40960, 2}, {4096, 3}};
  ASSERT_TRUE(platform::SubmitReads(queue, reads, 4));
  CompletedRead completed[4];
  std::uint32_t ended = 0;
  while (ended < 4) {
    const int taken = platform::TakeCompletedReads(queue, completed, 4, 1);
    ASSERT_GE(taken, 1) << platform::GetLastError();
    for (int i = 0; i < taken; ++i) {
      EXPECT_EQ(completed[i].error, 0u);
      EXPECT_EQ(CompareWithDevice(static_cast<unsigned char*>(buffer) + completed[i].slot * 4096,
                                  reads[completed[i].slot].offset, completed[i].bytesRead),
                "");
    }
    ended += static_cast<std::uint32_t>(taken);
  }
  platform::CloseReadQueue(queue);
  platform::_aligned_free(buffer);
  EXPECT_EQ(OpenRings(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, QueueFallbackTest,
    ::testing::Values(
        FallbackCase{"Nothing", 0, false, "deferred", true, 1},
        FallbackCase{"DeferredTaskRun", IORING_SETUP_DEFER_TASKRUN, false, "cooperative", true, 2},
        FallbackCase{"AllTaskRun", IORING_SETUP_DEFER_TASKRUN | IORING_SETUP_COOP_TASKRUN, false,
                     "plain", true, 3},
        // A kernel before 5.10: no disabled start either, hence no restrictions.
        FallbackCase{"DisabledStart", IORING_SETUP_R_DISABLED, false, "plain", false, 4},
        FallbackCase{"Restrictions", 0, true, "deferred", false, 1}),
    [](const ::testing::TestParamInfo<FallbackCase>& fallback) { return fallback.param.name; });

// The ring the queue reads on refuses a write: submitted to it directly
// (the queue itself never would), on a scratch file, which keeps its bytes.
TEST(ReadRingTest, RefusesAWrite) {
  char path[] = "/tmp/randread-ring-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  std::vector<unsigned char> before(4096, 0x5A);
  ASSERT_EQ(::pwrite(fd, before.data(), before.size(), 0), 4096);
  void* slot = platform::_aligned_malloc(4096, 4096);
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
  platform::_aligned_free(slot);
  ::close(fd);
}

// This process's reads of one device held to a rate by a cgroup v1 blkio
// throttle, for the life of the object; Problem() says why not where not.
class ThrottledProcess {
 public:
  ThrottledProcess(const std::string& device, const std::string& file, std::uint64_t limit) {
    if (::access((kBlkio + "/" + file).c_str(), W_OK) != 0) {
      problem_ = "no cgroup v1 blkio throttle here (" + kBlkio + ")";
      return;
    }
    group_ = kBlkio + "/randread-queue-" + std::to_string(::getpid());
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

// Large blocks at depth read at the throttled rate, not half of it: the
// block layer charges a read it splits itself twice, so the queue sends a
// block larger than a request as reads that fit.
TEST_F(QueuedDeviceTest, LargeBlocksAtDepthReadAtTheThrottledRate) {
  constexpr std::uint64_t kRate = 50 * kMiB;
  constexpr std::uint32_t kBlock = 4 << 20;
  constexpr std::uint32_t kDepth = 2;
  const ThrottledProcess throttle(device_->Name(), "blkio.throttle.read_bps_device", kRate);
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();
  void* buffer = platform::_aligned_malloc(std::size_t{kDepth} * kBlock, 4096);
  SlotQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, kDepth, buffer, kBlock, &queue));
  const std::uint64_t before = BytesRead();
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const QueuedRead first[] = {{0, 0}, {kBlock, 1}};
  ASSERT_TRUE(platform::SubmitReads(queue, first, kDepth));
  std::uint64_t blocks = 0;
  while (seconds() < 3) {
    CompletedRead completed[kDepth];
    const int taken = platform::TakeCompletedReads(queue, completed, kDepth, 1);
    ASSERT_GE(taken, 1) << platform::GetLastError();
    for (int i = 0; i < taken; ++i) {
      ASSERT_EQ(completed[i].bytesRead, kBlock) << completed[i].error;
      const QueuedRead next{static_cast<std::int64_t>(blocks % 3) * kBlock, completed[i].slot};
      ASSERT_TRUE(platform::SubmitReads(queue, &next, 1));
      ++blocks;
    }
  }
  const double elapsed = seconds();
  const std::uint64_t deviceBytes = BytesRead() - before;
  platform::CloseReadQueue(queue);
  platform::_aligned_free(buffer);

  const double mibPerSecond = static_cast<double>(blocks * kBlock) / elapsed / kMiB;
  // Half the rate is the fault; the throttle's first slice lets a little more through.
  EXPECT_GE(mibPerSecond, 0.9 * kRate / kMiB);
  EXPECT_LE(mibPerSecond, 1.2 * kRate / kMiB);
  EXPECT_GE(deviceBytes, blocks * kBlock);
  std::printf("4 MiB blocks at depth 2, throttled to 50 MiB/s: %.1f MiB/s over %.2f s\n",
              mibPerSecond, elapsed);
}

// The cancellation's bound, on a device that a blkio throttle holds to 20
// reads a second: what it has not ended by then is left in flight, and the
// close still waits for it.
TEST_F(QueuedDeviceTest, CancelReturnsAtItsBoundWithWhatTheDeviceHolds) {
  const ThrottledProcess throttle(device_->Name(), "blkio.throttle.read_iops_device", 20);
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();
  constexpr std::uint32_t kDepth = 32;
  void* buffer = platform::_aligned_malloc(kDepth * 4096, 4096);
  SlotQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, kDepth, buffer, 4096, &queue));
  std::vector<QueuedRead> reads;
  for (std::uint32_t slot = 0; slot < kDepth; ++slot) {
    reads.push_back(QueuedRead{std::int64_t{slot} * 65536, slot});
  }
  ASSERT_TRUE(platform::SubmitReads(queue, reads.data(), kDepth));

  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t left = platform::CancelReadQueue(queue, 300);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  platform::CloseReadQueue(queue);
  const std::string inflight = ReadSysfs(device_->Name(), "inflight");
  platform::_aligned_free(buffer);

  // 32 reads at 20 a second take 1.6 s; in 0.3 s no more than a dozen end.
  EXPECT_GE(left, 16u);
  EXPECT_LE(left, kDepth);
  EXPECT_LT(waited, 5.0) << "the bound did not hold";
  EXPECT_EQ(inflight.find_first_not_of(" 0"), std::string::npos) << inflight;
  std::printf("cancel left %u of %u reads in flight after %.3f s\n", left, kDepth, waited);
}

TEST_F(QueuedDeviceTest, CancelWithReadsInFlightEndsThemWithinItsBound) {
  constexpr std::uint32_t kDepth = 16;
  constexpr std::uint32_t kBlock = 1 << 20;
  void* buffer = platform::_aligned_malloc(std::size_t{kDepth} * kBlock, 4096);
  SlotQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, kDepth, buffer, kBlock, &queue));
  std::vector<QueuedRead> reads;
  for (std::uint32_t slot = 0; slot < kDepth; ++slot) {
    reads.push_back(QueuedRead{std::int64_t{slot} * kBlock, slot});
  }
  ASSERT_TRUE(platform::SubmitReads(queue, reads.data(), 8));
  ASSERT_TRUE(platform::SubmitReads(queue, reads.data() + 8, 8, Submission::kWithNextWait));

  EXPECT_EQ(platform::CancelReadQueue(queue, 10000), 0u);
  EXPECT_EQ(ReadSysfs(device_->Name(), "inflight").find_first_not_of(" 0"), std::string::npos);
  EXPECT_EQ(platform::CancelReadQueue(queue, 10000), 0u) << "nothing left to cancel";
  platform::CloseReadQueue(queue);
  platform::_aligned_free(buffer);
  EXPECT_EQ(OpenRings(), 0);
}

}  // namespace
