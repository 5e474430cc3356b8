// The Windows body's queued reads (overlapped ReadFile, a completion port)
// on a plain file opened with FILE_FLAG_OVERLAPPED: the bytes at their
// offsets, the end of the file, the refusals, and a close with reads in
// flight. Built only for Windows; runs under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/queue_refusals.h"

namespace {

using platform::CompletedRead;
using platform::QueuedRead;
using platform::SlotQueue;

constexpr std::uint32_t kBlock = 4096;
constexpr std::int64_t kFileBytes = 64 * 4096;
constexpr DWORD kInvalidHandle = 6;
constexpr DWORD kInvalidParameter = 87;

// A file whose 512-byte sectors each hold their own index; removed at the
// end.
class QueuedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterized test's name holds a slash.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    path_ = (std::filesystem::temp_directory_path() / ("randread-" + name)).string();
    std::ofstream out(path_, std::ios::binary);
    for (std::uint32_t sector = 0; sector < kFileBytes / 512; ++sector) {
      for (int i = 0; i < 128; ++i) out.write(reinterpret_cast<const char*>(&sector), 4);
    }
    out.close();
    ASSERT_TRUE(out.good());
    handle_ = platform::CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE) << platform::GetLastError();
    buffer_ = static_cast<unsigned char*>(platform::_aligned_malloc(8 * kBlock, 4096));
    ASSERT_TRUE(platform::OpenReadQueue(handle_, 8, buffer_, kBlock, &queue_))
        << platform::GetLastError();
  }
  void TearDown() override {
    platform::CloseReadQueue(queue_);
    platform::_aligned_free(buffer_);
    if (handle_ != INVALID_HANDLE_VALUE) platform::CloseHandle(handle_);
    if (!path_.empty()) std::remove(path_.c_str());
  }
  bool SlotHolds(std::uint32_t slot, std::int64_t offset, DWORD length) const {
    for (DWORD at = 0; at < length; at += 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, buffer_ + slot * kBlock + at, 4);
      if (word != static_cast<std::uint32_t>((offset + at) / 512)) return false;
    }
    return true;
  }

  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  unsigned char* buffer_ = nullptr;
  SlotQueue* queue_ = nullptr;
};

TEST_F(QueuedFileTest, ReadsTheBytesAtTheirOffsets) {
  // The last two: 1 KiB before the end (a short read), and at the end.
  const QueuedRead reads[] = {{0, 0},     {40960, 1}, {512, 2},
                              {8192, 3},  {131072, 4}, {99840, 5},
                              {kFileBytes - 1024, 6}, {kFileBytes, 7}};
  ASSERT_TRUE(platform::SubmitReads(queue_, reads, 8)) << platform::GetLastError();
  CompletedRead completed[8];
  std::uint32_t ended = 0;
  std::vector<bool> seen(8, false);
  while (ended < 8) {
    const int taken = platform::TakeCompletedReads(queue_, completed, 8, 1);
    ASSERT_GE(taken, 1) << platform::GetLastError();
    for (int i = 0; i < taken; ++i) {
      const CompletedRead& read = completed[i];
      ASSERT_LT(read.slot, 8u);
      EXPECT_FALSE(seen[read.slot]);
      seen[read.slot] = true;
      EXPECT_EQ(read.error, 0u) << "slot " << read.slot;
      const DWORD expected = read.slot == 6 ? 1024 : read.slot == 7 ? 0 : kBlock;
      EXPECT_EQ(read.bytesRead, expected) << "slot " << read.slot;
      EXPECT_TRUE(SlotHolds(read.slot, reads[read.slot].offset, read.bytesRead))
          << "slot " << read.slot;
    }
    ended += static_cast<std::uint32_t>(taken);
  }
  EXPECT_EQ(platform::TakeCompletedReads(queue_, completed, 8, 0), 0);
}

TEST_F(QueuedFileTest, RefusesWhatCouldNotBeDone) {
  const QueuedRead first{0, 0};
  ASSERT_TRUE(platform::SubmitReads(queue_, &first, 1));
  const QueuedRead again{4096, 0};
  EXPECT_FALSE(platform::SubmitReads(queue_, &again, 1));
  EXPECT_EQ(platform::GetLastError(), kInvalidParameter);
  CompletedRead completed[8];
  EXPECT_EQ(platform::TakeCompletedReads(queue_, completed, 8, 2), -1);
  EXPECT_EQ(platform::GetLastError(), kInvalidParameter);
  ASSERT_EQ(platform::TakeCompletedReads(queue_, completed, 8, 1), 1);
  EXPECT_EQ(completed[0].slot, 0u);

  SlotQueue* other = nullptr;
  EXPECT_FALSE(platform::OpenReadQueue(INVALID_HANDLE_VALUE, 8, buffer_, kBlock, &other));
  EXPECT_EQ(platform::GetLastError(), kInvalidHandle);
  EXPECT_EQ(other, nullptr);
}

// The cancellation takes every read it cancels, or that ends, from the
// port: none is left, and the close that follows has nothing to wait for.
TEST_F(QueuedFileTest, CancelEndsEveryReadInFlight) {
  std::vector<QueuedRead> reads;
  for (std::uint32_t slot = 0; slot < 8; ++slot) reads.push_back(QueuedRead{slot * 8192, slot});
  ASSERT_TRUE(platform::SubmitReads(queue_, reads.data(), 8));

  EXPECT_EQ(platform::CancelReadQueue(queue_, 10000), 0u);
  EXPECT_EQ(platform::CancelReadQueue(queue_, 10000), 0u);
}

// Each slot is either untouched (cancelled) or holds its read's bytes, and
// stays so after the close: nothing lands in the buffer after it.
TEST_F(QueuedFileTest, CloseWithReadsInFlightEndsThemFirst) {
  std::memset(buffer_, 0xEE, 8 * kBlock);
  std::vector<QueuedRead> reads;
  for (std::uint32_t slot = 0; slot < 8; ++slot) reads.push_back(QueuedRead{slot * 8192, slot});
  ASSERT_TRUE(platform::SubmitReads(queue_, reads.data(), 8));

  platform::CloseReadQueue(queue_);
  queue_ = nullptr;

  const std::vector<unsigned char> atClose(buffer_, buffer_ + 8 * kBlock);
  for (std::uint32_t slot = 0; slot < 8; ++slot) {
    const bool untouched = std::all_of(atClose.begin() + slot * kBlock,
                                       atClose.begin() + (slot + 1) * kBlock,
                                       [](unsigned char byte) { return byte == 0xEE; });
    EXPECT_TRUE(untouched || SlotHolds(slot, reads[slot].offset, kBlock)) << "slot " << slot;
  }
  ::Sleep(200);
  EXPECT_TRUE(std::equal(atClose.begin(), atClose.end(), buffer_));
  EXPECT_TRUE(platform::CloseHandle(handle_)) << platform::GetLastError();
  handle_ = INVALID_HANDLE_VALUE;
}

TEST_F(QueuedFileTest, SaysItIsACompletionPort) {
  platform::ReadQueueSetup setup;
  ASSERT_TRUE(platform::DescribeReadQueue(queue_, &setup));
  EXPECT_EQ(setup.engine, "completion port");
  EXPECT_EQ(setup.taskRun, "");
  EXPECT_FALSE(setup.readsOnly);
}

// A handle without read access: ReadFile fails at once, and no completion
// comes through the port; each read still ends, with the error, and
// the queue takes new reads after.
TEST_F(QueuedFileTest, AReadRefusedAtOnceEndsWithItsError) {
  HANDLE attributesOnly = platform::CreateFileA(path_.c_str(), FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(attributesOnly, INVALID_HANDLE_VALUE) << platform::GetLastError();
  auto* buffer = static_cast<unsigned char*>(platform::_aligned_malloc(2 * kBlock, 4096));
  SlotQueue* queue = nullptr;
  ASSERT_TRUE(platform::OpenReadQueue(attributesOnly, 2, buffer, kBlock, &queue))
      << platform::GetLastError();
  for (int round = 0; round < 2; ++round) {
    const QueuedRead reads[] = {{0, 0}, {4096, 1}};
    ASSERT_TRUE(platform::SubmitReads(queue, reads, 2));
    CompletedRead completed[2];
    ASSERT_EQ(platform::TakeCompletedReads(queue, completed, 2, 2), 2);
    for (const CompletedRead& read : completed) {
      EXPECT_EQ(read.error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "slot " << read.slot;
      EXPECT_EQ(read.bytesRead, 0u);
    }
  }
  platform::CloseReadQueue(queue);
  platform::_aligned_free(buffer);
  platform::CloseHandle(attributesOnly);
}

class QueueRefusalFileTest : public QueuedFileTest,
                             public ::testing::WithParamInterface<test_support::QueueRefusal> {};

TEST_P(QueueRefusalFileTest, IsRefusedAndChangesNothing) {
  // A handle carries one queue in its life: each case opens its own.
  platform::CloseReadQueue(queue_);
  queue_ = nullptr;
  platform::CloseHandle(handle_);
  handle_ = platform::CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  EXPECT_EQ(test_support::CheckQueueRefusal(GetParam(), handle_, buffer_, kInvalidParameter), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueRefusalFileTest, ::testing::ValuesIn(test_support::QueueRefusals()),
    [](const ::testing::TestParamInfo<test_support::QueueRefusal>& refusal) {
      return test_support::QueueRefusalName(refusal.param);
    });

}  // namespace
