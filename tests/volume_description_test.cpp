// The Linux body's description of a device and its I/O counters, on real
// loop devices: what sysfs and the block-device ioctls say, reached from the
// reading handle alone.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "measure/run_statistics.h"
#include "platform/platform.h"
#include "support/scratch.h"

namespace {

using namespace test_support;

struct Described {
  const char* name;
  unsigned sectorSize;  // 0: the default
  bool directIo;
};

void PrintTo(const Described& c, std::ostream* out) { *out << c.name; }

class DescribeLoopTest : public ::testing::TestWithParam<Described> {};

// Goes through the same table of operations as the program, with the prefix `\\.\` put before the
// device's argument. The caller must check for INVALID_HANDLE_VALUE and close the handle.
HANDLE OpenForReading(const ScratchLoopDevice& device) {
  const std::string path = "\\\\.\\" + device.Argument();
  return platform::RealOperations().CreateFileA(path.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr);
}

// Counts directory entries, so the result also includes `.`, `..` and the descriptor opendir
// itself holds: with only 0, 1 and 2 open it returns 6. The excess is the same each time, so two
// results can be compared with each other, but one alone is not the number of open files. Returns
// -1 if the directory cannot be opened.
int OpenDescriptorCount() {
  int count = 0;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return -1;
  while (readdir(directory) != nullptr) ++count;
  closedir(directory);
  return count;
}

TEST_P(DescribeLoopTest, SaysWhatTheLoopDeviceIsAndWhatItReads) {
  const Described& c = GetParam();
  // A machine that cannot provide loop devices skips the test instead of failing it. The same goes
  // below for a device that could not be set up with these options.
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  LoopDeviceOptions options;
  options.sectorSize = c.sectorSize;
  options.directIo = c.directIo;
  ScratchLoopDevice device(options);
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  platform::Operations& real = platform::RealOperations();
  const HANDLE handle = OpenForReading(device);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);

  platform::VolumeDescription description;
  // Stale text put in beforehand, so that the empty model expected below proves the call clears
  // the field rather than leaving it alone.
  description.model = "left over";
  ASSERT_TRUE(real.DescribeVolume(handle, &description)) << real.GetLastError();
  EXPECT_EQ(description.path, device.Node());
  // A case with sector size 0 leaves the choice to the default, which has to show up as 512 in
  // both the logical and the physical size.
  const unsigned sector = c.sectorSize != 0 ? c.sectorSize : 512;
  EXPECT_EQ(description.logicalSectorBytes, sector);
  EXPECT_EQ(description.physicalSectorBytes, sector);
  EXPECT_TRUE(description.loop);
  EXPECT_EQ(description.loopBackingFile, device.ImagePath());
  // The field is a number, not a bool, so the option is turned into 1 or 0 for the comparison.
  EXPECT_EQ(description.loopDirectIo, c.directIo ? 1 : 0);
  // A loop device has no hardware to name, but its queue says whether it
  // spins.
  EXPECT_EQ(description.model, "");
  EXPECT_EQ(description.vendor, "");
  EXPECT_NE(description.rotational, -1);
  EXPECT_TRUE(real.CloseHandle(handle));
}

INSTANTIATE_TEST_SUITE_P(Devices, DescribeLoopTest,
                         ::testing::Values(Described{"Buffered", 0, false},
                                           Described{"DirectIo", 0, true},
                                           Described{"Sectors4096", 4096, true}),
                         [](const ::testing::TestParamInfo<Described>& param) {
                           return param.param.name;
                         });

// Reads one block of the device at `offset` through the real body.
bool ReadBlock(HANDLE handle, void* buffer, std::int64_t offset) {
  // The && chain moves the position first and reads only if that worked. A short read counts as
  // failure, so true means the buffer, which must hold 1 MiB, was filled completely.
  platform::Operations& real = platform::RealOperations();
  LARGE_INTEGER position;
  position.QuadPart = offset;
  DWORD got = 0;
  return real.SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) &&
         real.ReadFile(handle, buffer, 1 << 20, &got, nullptr) && got == 1u << 20;
}

// The device's counters cover everyone's I/O, so the run's recorded blocks have to be told apart
// from the rest. In the first interval 4 MiB of own reads and 3 MiB by dd must leave 3 MiB of
// other reads. In the second, 1 MiB of own reads and a 2 MiB write by dd must leave no other reads
// and 2 MiB of other writes.
TEST(IoCounters, ADirectReadByAnotherProgramIsOtherIoAndTheRunsOwnIsNot) {
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  LoopDeviceOptions options;
  options.filled = true;
  ScratchLoopDevice device(options);
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  // Whatever udev reads of a new device, it reads now, not during the test.
  RunCommand({"udevadm", "settle"});
  platform::Operations& real = platform::RealOperations();
  // Taken before the handle is opened, so that the count at the end shows whether everything
  // opened since was closed again.
  const int descriptorsBefore = OpenDescriptorCount();
  const HANDLE handle = OpenForReading(device);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  void* buffer = real._aligned_malloc(1 << 20, 4096);
  ASSERT_NE(buffer, nullptr);

  RunStatistics statistics;
  StartRunStatistics(&statistics, 64 * kMiB);
  platform::IoCounters counters;
  ASSERT_TRUE(real.ReadIoCounters(handle, &counters)) << real.GetLastError();
  // Sets the starting point of the first interval. It has to come before the reads, or their bytes
  // would not lie between two readings of the counters.
  NoteCounters(&statistics, &counters);
  for (std::int64_t offset : {0, 5, 17, 40}) {
    ASSERT_TRUE(ReadBlock(handle, buffer, offset * kMiB));
    // Recording the block is what marks its bytes as the run's own; a read left unrecorded would
    // turn up as other I/O.
    RecordBlock(&statistics, offset * kMiB, 1 << 20, 1000, false);
  }
  // Reads 3 MiB starting at 7 MiB. With iflag=direct the read bypasses the page cache, so it
  // reaches the device and its counters.
  const CommandResult dd = RunCommand({"dd", "if=" + device.Node(), "of=/dev/null", "bs=1M",
                                       "count=3", "skip=7", "iflag=direct", "status=none"});
  ASSERT_TRUE(dd.finished && dd.exitCode == 0) << dd.output;
  // Read only after dd has exited, so that all of its I/O falls into the interval finished next.
  ASSERT_TRUE(real.ReadIoCounters(handle, &counters)) << real.GetLastError();
  FinishInterval(&statistics, 0, 1, 4, &counters);

  // A write by another program, to the device's last MiB.
  const CommandResult write = RunCommand({"dd", "if=/dev/zero", "of=" + device.Node(), "bs=1M",
                                          "count=2", "seek=60", "oflag=direct", "status=none"});
  ASSERT_TRUE(write.finished && write.exitCode == 0) << write.output;
  ASSERT_TRUE(ReadBlock(handle, buffer, 0));
  RecordBlock(&statistics, 0, 1 << 20, 1000, false);
  ASSERT_TRUE(real.ReadIoCounters(handle, &counters)) << real.GetLastError();
  FinishInterval(&statistics, 1, 1, 1, &counters);

  ASSERT_EQ(statistics.intervals.size(), 2u);
  EXPECT_TRUE(statistics.intervals[0].otherIoKnown);
  EXPECT_EQ(statistics.intervals[0].otherReadBytes, std::uint64_t{3 * kMiB});
  EXPECT_EQ(statistics.intervals[0].otherWriteBytes, 0u);
  EXPECT_TRUE(statistics.intervals[1].otherIoKnown);
  EXPECT_EQ(statistics.intervals[1].otherReadBytes, 0u);
  EXPECT_EQ(statistics.intervals[1].otherWriteBytes, std::uint64_t{2 * kMiB});
  // Both intervals saw other I/O, yet a single note is expected for the run.
  EXPECT_EQ(NotesOf(statistics).size(), 1u);

  // Buffer and handle are released before the descriptors are counted again, since an open handle
  // would raise the count.
  real._aligned_free(buffer);
  EXPECT_TRUE(real.CloseHandle(handle));
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore) << "the counters' file is closed too";
}

// Both a null handle and INVALID_HANDLE_VALUE must fail with EBADF. The error is checked right
// after each call, before the next one can replace it.
TEST(IoCounters, AHandleThatIsNoDeviceHasNoCountersAndNoDescription) {
  platform::Operations& real = platform::RealOperations();
  platform::IoCounters counters;
  platform::VolumeDescription description;
  EXPECT_FALSE(real.ReadIoCounters(nullptr, &counters));
  EXPECT_EQ(real.GetLastError(), static_cast<DWORD>(EBADF));
  EXPECT_FALSE(real.DescribeVolume(INVALID_HANDLE_VALUE, &description));
  EXPECT_EQ(real.GetLastError(), static_cast<DWORD>(EBADF));
}

}  // namespace
