// The Windows body's queued reads (overlapped ReadFile, a completion port)
// on a plain file opened with FILE_FLAG_OVERLAPPED: the bytes at their
// offsets, the end of the file, the refusals, and a close with reads in
// flight. Built only for Windows; runs under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using platform::CompletedRead;
using platform::QueuedRead;
using platform::ReadQueue;

constexpr std::uint32_t kBlock = 4096;
constexpr std::int64_t kFileBytes = 64 * 4096;
constexpr DWORD kInvalidHandle = 6;
constexpr DWORD kInvalidParameter = 87;

// A file whose 512-byte sectors each hold their own index; removed at the
// end.
class QueuedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             (std::string("randread-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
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
  ReadQueue* queue_ = nullptr;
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

  ReadQueue* other = nullptr;
  EXPECT_FALSE(platform::OpenReadQueue(INVALID_HANDLE_VALUE, 8, buffer_, kBlock, &other));
  EXPECT_EQ(platform::GetLastError(), kInvalidHandle);
  EXPECT_EQ(other, nullptr);
}

TEST_F(QueuedFileTest, CloseWithReadsInFlightLeavesTheHandleClosable) {
  std::vector<QueuedRead> reads;
  for (std::uint32_t slot = 0; slot < 8; ++slot) reads.push_back(QueuedRead{slot * 8192, slot});
  ASSERT_TRUE(platform::SubmitReads(queue_, reads.data(), 8));

  platform::CloseReadQueue(queue_);
  queue_ = nullptr;

  EXPECT_TRUE(platform::CloseHandle(handle_)) << platform::GetLastError();
  handle_ = INVALID_HANDLE_VALUE;
}

}  // namespace
