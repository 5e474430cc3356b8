// The Linux body's queued reads (io_uring) on loop devices: the right bytes
// from the right offsets at every depth and block size, the device's own
// counters growing by what was read, a ring that cannot be set up, and a
// close with reads in flight. Needs root; skips, saying why, without it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/system_calls.h"
#include "platform/platform.h"
#include "support/scratch.h"

namespace {

using platform::CompletedRead;
using platform::QueuedRead;
using platform::ReadQueue;
using platform::Submission;
using test_support::kMiB;
using test_support::LoopDeviceOptions;
using test_support::ScratchLoopDevice;

// A whole number of MiB, because the image is filled in chunks of 1 MiB.
constexpr std::int64_t kDeviceBytes = 16 * kMiB;
constexpr std::int64_t kSector = 512;

// Each 512-byte sector of the image holds its own index, 128 times over.
std::string FillWithSectorIndex(const std::string& image) {
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return "open " + image + ": " + std::strerror(errno);
  // 262144 words of 4 bytes make one chunk of 1 MiB.
  std::vector<std::uint32_t> chunk(kMiB / 4);
  std::string problem;
  for (std::int64_t offset = 0; offset < kDeviceBytes && problem.empty(); offset += kMiB) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      // The word's byte position divided by the sector size. In the chunk at 1 MiB, word 127 gives
      // 2048 and word 128 gives (1048576 + 512) / 512 = 2049.
      chunk[i] = static_cast<std::uint32_t>((offset + static_cast<std::int64_t>(i) * 4) / kSector);
    }
    if (::pwrite(fd, chunk.data(), kMiB, offset) != kMiB) problem = "short write";
  }
  // Reached with an empty problem only if every write was complete, so the first error is the one
  // reported. The fsync brings out a late write error here, before it could show up as wrong bytes
  // in a test.
  if (problem.empty() && ::fsync(fd) != 0) problem = std::strerror(errno);
  ::close(fd);
  return problem;
}

// "" when `bytes` are what the device holds at `offset`.
std::string CompareWithDevice(const unsigned char* bytes, std::int64_t offset, DWORD length) {
  // Goes word by word, so `length` must be a multiple of 4. A length of 0 compares nothing and
  // gives "".
  for (DWORD at = 0; at < length; at += 4) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + at, 4);
    const auto sector = static_cast<std::uint32_t>((offset + at) / kSector);
    // The word found is itself a sector index, so the message tells where the wrong bytes came
    // from as well as where they were expected.
    if (word != sector) {
      return "at " + std::to_string(offset + at) + ": sector " + std::to_string(word) +
             " instead of " + std::to_string(sector);
    }
  }
  return "";
}

// Returns the first line only, and an empty string if the file cannot be read.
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
  // -1 cannot be mistaken for a count, so a check for 0 rings fails if the directory cannot be
  // listed.
  if (fds == nullptr) return -1;
  while (dirent* entry = ::readdir(fds)) {
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminator. The zeroed array and the byte held back keep `target` a valid
    // string for strstr. Entries that are not links, such as "." and "..", make readlink fail and
    // are passed over.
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
  // A skip or a fatal failure here keeps the test body from running, but TearDown still runs. That
  // is why handle_ starts out as INVALID_HANDLE_VALUE.
  void SetUp() override {
    if (const std::string problem = test_support::RootProblem(); !problem.empty()) {
      GTEST_SKIP() << problem;
    }
    LoopDeviceOptions options;
    options.size = kDeviceBytes;
    device_ = std::make_unique<ScratchLoopDevice>(options);
    if (!device_->Problem().empty()) GTEST_SKIP() << device_->Problem();
    // The image is filled before the device is opened for reading, so the handle never sees a
    // half-written pattern.
    ASSERT_EQ(FillWithSectorIndex(device_->ImagePath()), "");
    const std::string path = "\\\\.\\" + device_->Argument();
    handle_ = platform::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << platform::GetLastError();
  }
  void TearDown() override {
    // systemCalls is shared by the whole process, and one test below replaces an entry. Restoring
    // it here works even when that test stops early, and it comes first so that CloseHandle runs
    // with the default calls.
    platform::systemCalls = platform::DefaultSystemCalls();
    if (handle_ != INVALID_HANDLE_VALUE) platform::CloseHandle(handle_);
  }

  // The count covers more than one test's reads, so callers take the difference of two calls.
  // EXPECT is used because ASSERT needs a function that returns void.
  std::uint64_t BytesRead() {
    platform::IoCounters counters;
    EXPECT_TRUE(platform::ReadIoCounters(handle_, &counters)) << platform::GetLastError();
    return counters.bytesRead;
  }

  // Destroyed with the fixture, after TearDown has closed the handle on it.
  std::unique_ptr<ScratchLoopDevice> device_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct QueueShape {
  std::uint32_t depth;
  std::uint32_t blockBytes;
};

// Takes WithParamInterface rather than TestWithParam, because the latter would bring in a second
// ::testing::Test base beside the fixture's.
class QueuedReadsTest : public QueuedDeviceTest,
                        public ::testing::WithParamInterface<QueueShape> {};

TEST_P(QueuedReadsTest, ReturnTheBytesAtTheirOffsetsAndCountOnTheDevice) {
  const QueueShape shape = GetParam();
  // One block for each slot: the bytes of slot n start at n * blockBytes.
  auto* buffer = static_cast<unsigned char*>(
      platform::_aligned_malloc(std::size_t{shape.depth} * shape.blockBytes, 4096));
  ASSERT_NE(buffer, nullptr);
  ReadQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, shape.depth, buffer, shape.blockBytes, &queue))
      << platform::GetLastError();
  const std::uint64_t before = BytesRead();

  // Three rounds of the depth, at sector-aligned offsets that are not
  // multiples of the block, each slot refilled as soon as it is taken.
  const std::uint32_t total = 3 * shape.depth;
  // The number of allowed starting sectors, chosen so that a read never passes the end of the
  // device. For 1 MiB blocks it is (16777216 - 1048576) / 512 = 30720.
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
      // Spreads the reads over the device in a repeatable way. With 30720 sectors, read 0 starts
      // at sector 13 (byte 6656), read 1 at 7932, and read 4 wraps from 31689 to 969.
      const std::int64_t offset = (std::int64_t{submitted} * 7919 + 13) % sectors * kSector;
      // A slot is in freeSlots only while no read uses it, so two reads in flight never share a
      // part of the buffer.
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
    // Once all reads are submitted the batch can be empty, which would make the minimum 0 for a
    // deferred one. Raising it to 1 waits for a read still in flight instead of spinning.
    const int taken = platform::TakeCompletedReads(queue, completed.data(), shape.depth,
                                                   std::max(minimum, 1u));
    ASSERT_GE(taken, 1) << platform::GetLastError();
    for (int i = 0; i < taken; ++i) {
      const CompletedRead& read = completed[static_cast<std::size_t>(i)];
      // Fatal, because the slot is used as an index into the buffer and offsetOfSlot just below.
      // Reads may complete in any order, so the slot is what ties a completion to its offset.
      ASSERT_LT(read.slot, shape.depth);
      EXPECT_EQ(read.error, 0u);
      // The comparison below covers only bytesRead bytes, so a short read has to be caught here.
      EXPECT_EQ(read.bytesRead, shape.blockBytes);
      EXPECT_EQ(CompareWithDevice(buffer + std::size_t{read.slot} * shape.blockBytes,
                                  offsetOfSlot[read.slot], read.bytesRead),
                "")
          << "slot " << read.slot;
      // Freed only after its bytes were compared, since the next read into the slot overwrites
      // them.
      freeSlots.push_back(read.slot);
    }
    ended += static_cast<std::uint32_t>(taken);
    inFlight -= static_cast<std::uint32_t>(taken);
  }
  EXPECT_EQ(inFlight, 0u);
  // With nothing in flight and a minimum of 0, the call must return 0 at once.
  EXPECT_EQ(platform::TakeCompletedReads(queue, completed.data(), shape.depth, 0), 0);

  // Exact, not a lower bound: depth 8 with 4096-byte blocks must add 24 * 4096 = 98304 bytes.
  EXPECT_EQ(BytesRead() - before, std::uint64_t{total} * shape.blockBytes);
  platform::CloseReadQueue(queue);
  platform::_aligned_free(buffer);
  EXPECT_EQ(OpenRings(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, QueuedReadsTest,
    ::testing::Values(QueueShape{1, 512}, QueueShape{8, 512}, QueueShape{32, 512},
                      QueueShape{1, 4096}, QueueShape{8, 4096}, QueueShape{32, 4096},
                      QueueShape{1, 1 << 20}, QueueShape{8, 1 << 20}, QueueShape{32, 1 << 20}),
    [](const ::testing::TestParamInfo<QueueShape>& shape) {
      return "Depth" + std::to_string(shape.param.depth) + "Block" +
             std::to_string(shape.param.blockBytes);
    });

// A take that waits for nothing still hands a deferred batch to the device,
// or it would never end.
TEST_F(QueuedDeviceTest, ATakeWithoutWaitSubmitsADeferredBatch) {
  constexpr std::uint32_t kDepth = 4;
  auto* buffer = static_cast<unsigned char*>(platform::_aligned_malloc(kDepth * 4096, 4096));
  ReadQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, kDepth, buffer, 4096, &queue))
      << platform::GetLastError();
  // Each entry is an offset and a slot. Entry i uses slot i, which lets the check below look up
  // the offset by the slot of a completion.
  const QueuedRead reads[kDepth] = {{0, 0}, {8192, 1}, {40960, 2}, {4096, 3}};
  ASSERT_TRUE(platform::SubmitReads(queue, reads, kDepth, Submission::kWithNextWait));
  CompletedRead completed[kDepth];
  std::uint32_t ended = 0;
  // The takes below do not wait, so a batch that was never submitted would keep the loop going
  // forever. The deadline turns that into a failed count.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ended < kDepth && std::chrono::steady_clock::now() < giveUp) {
    // Appends behind the completions already taken and offers only the room that is left.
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
  // The replacement is a lambda without captures, so it reaches the counter through a static
  // pointer. The pointer is assigned separately because a static initializer runs only once and
  // would keep a dead address if the test were repeated.
  static int* callsSeen;
  callsSeen = &calls;
  platform::systemCalls.io_uring_queue_init = [](unsigned, io_uring*, unsigned) {
    ++*callsSeen;
    // liburing returns a negated error number instead of setting errno, so GetLastError must yield
    // the positive ENOSYS.
    return -ENOSYS;
  };
  void* buffer = platform::_aligned_malloc(8 * 4096, 4096);
  ReadQueue* queue = nullptr;

  EXPECT_FALSE(platform::OpenReadQueue(handle_, 8, buffer, 4096, &queue));
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ENOSYS));
  // One call means that the failure is reported without a second attempt.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(queue, nullptr);
  EXPECT_EQ(OpenRings(), 0);
  platform::_aligned_free(buffer);
}

TEST_F(QueuedDeviceTest, CloseWithReadsInFlightEndsThemAll) {
  constexpr std::uint32_t kDepth = 16;
  constexpr std::uint32_t kBlock = 1 << 20;
  void* buffer = platform::_aligned_malloc(std::size_t{kDepth} * kBlock, 4096);
  ReadQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(handle_, kDepth, buffer, kBlock, &queue))
      << platform::GetLastError();
  // Shows that OpenRings does see a live ring, which gives the 0 after the close its meaning.
  ASSERT_EQ(OpenRings(), 1);
  const std::uint64_t before = BytesRead();
  std::vector<QueuedRead> reads;
  for (std::uint32_t slot = 0; slot < kDepth; ++slot) {
    // Sixteen blocks of 1 MiB side by side cover the device exactly, the last one ending at its
    // end.
    reads.push_back(QueuedRead{std::int64_t{slot} * kBlock, slot});
  }
  ASSERT_TRUE(platform::SubmitReads(queue, reads.data(), kDepth)) << platform::GetLastError();

  // No completion was taken, so the close itself has to deal with whatever is still in flight.
  platform::CloseReadQueue(queue);

  // The file holds counts separated by spaces, so any character other than a space or 0 means that
  // a request is still pending.
  EXPECT_EQ(ReadSysfs(device_->Name(), "inflight").find_first_not_of(" 0"), std::string::npos)
      << ReadSysfs(device_->Name(), "inflight");
  // An upper bound only, because a cancelled read need not reach the device's counter.
  EXPECT_LE(BytesRead() - before, std::uint64_t{kDepth} * kBlock);
  EXPECT_EQ(OpenRings(), 0);
  platform::_aligned_free(buffer);
  EXPECT_TRUE(platform::CloseHandle(handle_)) << platform::GetLastError();
  // Keeps TearDown from closing the same handle again.
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace
