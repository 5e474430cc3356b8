// The Windows system body outside its queue: a run's argument and the
// current directory to a volume, opening and reading a volume (here a plain
// file, which takes the same calls), the clock, memory, the thread clock,
// processors, text files and error words. Built only for Windows; runs
// under Wine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/windows/system.h"
#include "sector_file.h"

namespace {

using platform::ErrorCode;
using platform::OpenFor;
using platform::Read;
using platform::ReadStep;
using test_support::SectorFile;

// Win32 error numbers, written out so that the tests compare against the system's own codes; 0
// means success throughout.
constexpr ErrorCode kFileNotFound = 2;
constexpr ErrorCode kAccessDenied = 5;
constexpr ErrorCode kInvalidHandle = 6;
constexpr ErrorCode kInvalidParameter = 87;
constexpr ErrorCode kNegativeSeek = 131;

// One row of the argument table. A non-empty `devicePath` marks a row that must resolve, and `why`
// is compared only when it is empty.
struct NamedVolume {
  const char* argument;
  // The device path, or "" where the argument is refused with `why`.
  const char* devicePath;
  const char* why;
};

class ResolveArgument : public ::testing::TestWithParam<NamedVolume> {};

TEST_P(ResolveArgument, GivesTheRootNamesDeviceOrRefusesIt) {
  const NamedVolume& expected = GetParam();
  platform::WindowsSystem system;
  platform::ResolvedVolume volume;
  platform::ResolveFailure failure;
  // The outcome is held in a variable because the branch below decides whether true or false is
  // the right answer for this row.
  const bool resolved = system.ResolveVolume(expected.argument, &volume, &failure);
  if (*expected.devicePath != '\0') {
    ASSERT_TRUE(resolved) << failure.operation << " " << failure.why;
    EXPECT_EQ(volume.devicePath, expected.devicePath);
    // The path comes back exactly as typed: "c:relative" stays so, while the device is cut down to
    // "\\.\c:".
    EXPECT_EQ(volume.path, expected.argument);
    EXPECT_EQ(volume.noDeviceCode, 0u);
  } else {
    ASSERT_FALSE(resolved) << volume.devicePath;
    // A refusal made on the argument's form alone has an empty operation and code 0; only `why`
    // explains it.
    EXPECT_EQ(failure.operation, "");
    EXPECT_EQ(failure.code, 0u);
    EXPECT_EQ(failure.why, expected.why);
  }
}

const char kRelative[] = "a relative path names no volume";
const char kNoName[] = "no device name before the colon";

// The device is "\\.\" plus the text up to and including the colon, with its case kept. With two
// leading separators of either kind it is the text before the next separator, so "\\server\share"
// gives "\\.\" followed by "\\server". A single leading separator counts as relative, as does the
// empty argument.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolveArgument,
    ::testing::Values(NamedVolume{"C:\\data", "\\\\.\\C:", ""},
                      NamedVolume{"c:", "\\\\.\\c:", ""},
                      NamedVolume{"c:relative", "\\\\.\\c:", ""},
                      NamedVolume{"Q:\\x", "\\\\.\\Q:", ""},
                      NamedVolume{"sdb1:", "\\\\.\\sdb1:", ""},
                      NamedVolume{"\\\\server\\share", "\\\\.\\\\\\server", ""},
                      NamedVolume{"//server/share", "\\\\.\\//server", ""},
                      NamedVolume{"rel\\x", "", kRelative},
                      NamedVolume{"\\rooted", "", kRelative},
                      NamedVolume{"/rooted", "", kRelative},
                      NamedVolume{"", "", kRelative},
                      NamedVolume{":", "", kNoName},
                      NamedVolume{":\\x", "", kNoName}),
    [](const ::testing::TestParamInfo<NamedVolume>& named) {
      // GoogleTest allows only letters, digits and underscores in these names and needs them
      // unique, so the index serves where the argument could not.
      return "Case" + std::to_string(named.index);
    });

// Without an argument: the current directory's drive, and the directory
// as the user would write it.
TEST(ResolveCurrentDirectory, IsTheVolumeOfItsDrive) {
  // The current directory belongs to the whole process, so it is saved here and put back before
  // the results are checked.
  char saved[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryA(MAX_PATH, saved), 0u);
  char temporary[MAX_PATH];
  // More than two characters guarantees that the drive letter and colon at indexes 0 and 1 can be
  // read.
  ASSERT_GT(::GetTempPathA(MAX_PATH, temporary), 2u);
  ASSERT_EQ(temporary[1], ':') << temporary;
  ASSERT_TRUE(::SetCurrentDirectoryA(temporary));
  // Read back rather than reusing `temporary`, since GetTempPathA ends its path with a backslash
  // and the current directory normally has none.
  char current[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryA(MAX_PATH, current), 0u);

  platform::WindowsSystem system;
  platform::ResolvedVolume volume;
  platform::ResolveFailure failure;
  // Not asserted at once: a failing ASSERT leaves the test, which would skip restoring the
  // directory.
  const bool resolved = system.ResolveVolume(nullptr, &volume, &failure);
  ::SetCurrentDirectoryA(saved);
  ASSERT_TRUE(resolved) << failure.operation << " " << failure.code;
  EXPECT_EQ(volume.devicePath, std::string("\\\\.\\") + temporary[0] + ":");
  EXPECT_EQ(volume.path, current);
  EXPECT_EQ(volume.noDeviceCode, 0u);
}

// A drive that is not there fails every open alike, with the system's code.
TEST(OpenVolume, ADriveThatIsNotThereFailsEveryUse) {
  platform::WindowsSystem system;
  for (const OpenFor use :
       {OpenFor::kGeometry, OpenFor::kAlignment, OpenFor::kReading, OpenFor::kQueuedReading}) {
    platform::Volume* volume = nullptr;
    // Relies on the machine having no drive Q:. The code must be the same for each use, and the
    // output pointer must still be null afterwards.
    EXPECT_EQ(system.OpenVolume("\\\\.\\Q:", use, &volume), kFileNotFound)
        << static_cast<int>(use);
    EXPECT_EQ(volume, nullptr);
  }
}

// One row of the read table; `step` names the step that fails, with kNone for success.
struct PositionedRead {
  const char* name;
  std::int64_t offset;
  ReadStep step;
  std::uint32_t bytesRead;
  ErrorCode error;
};

class ReadAtOffset : public ::testing::TestWithParam<PositionedRead> {};

TEST_P(ReadAtOffset, ReadsOrSaysWhichStepFailed) {
  const PositionedRead& expected = GetParam();
  SectorFile file;
  ASSERT_TRUE(file.written());
  platform::WindowsSystem system;
  platform::Volume* volume = nullptr;
  ASSERT_EQ(system.OpenVolume(file.path(), OpenFor::kReading, &volume), 0u);
  auto* memory = static_cast<unsigned char*>(system.AllocateAligned(4096));
  Read read;
  read.data = memory;
  read.bytesAsked = 4096;
  read.offset = expected.offset;
  // No row expects 7, so a field that ReadAt left unwritten would show up as a mismatch.
  read.bytesRead = 7;
  read.error = 7;
  EXPECT_EQ(system.ReadAt(volume, &read), expected.step);
  EXPECT_EQ(read.bytesRead, expected.bytesRead);
  EXPECT_EQ(read.error, expected.error);
  // A failed read promises no contents, so the bytes are compared only on success, and only as
  // many as were reported read.
  if (expected.step == ReadStep::kNone) {
    EXPECT_TRUE(SectorFile::Holds(memory, expected.offset, read.bytesRead));
  }
  system.FreeAligned(memory);
  system.CloseVolume(volume);
}

// Each row asks for 4096 bytes. Starting 1024 before the end returns 1024 and still succeeds, and
// starting at the end succeeds with 0. A negative offset fails while positioning, before any read.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadAtOffset,
    ::testing::Values(PositionedRead{"Start", 0, ReadStep::kNone, 4096, 0},
                      PositionedRead{"OneSectorIn", 512, ReadStep::kNone, 4096, 0},
                      PositionedRead{"ShortBeforeTheEnd", SectorFile::kBytes - 1024,
                                     ReadStep::kNone, 1024, 0},
                      PositionedRead{"AtTheEnd", SectorFile::kBytes, ReadStep::kNone, 0, 0},
                      PositionedRead{"Negative", -4096, ReadStep::kPositioning, 0,
                                     kNegativeSeek}),
    [](const ::testing::TestParamInfo<PositionedRead>& named) {
      return std::string(named.param.name);
    });

// Opened for the geometry query (access 0): no right to read, so the read
// fails at its second step.
TEST(ReadAt, AVolumeOpenedForItsGeometryCannotBeRead) {
  SectorFile file;
  ASSERT_TRUE(file.written());
  platform::WindowsSystem system;
  platform::Volume* volume = nullptr;
  ASSERT_EQ(system.OpenVolume(file.path(), OpenFor::kGeometry, &volume), 0u);
  std::vector<unsigned char> memory(4096);
  Read read;
  read.data = memory.data();
  read.bytesAsked = 4096;
  // Positioning needs no read right, so the failure must be reported for the reading step, with
  // access denied and no bytes.
  EXPECT_EQ(system.ReadAt(volume, &read), ReadStep::kReading);
  EXPECT_EQ(read.error, kAccessDenied);
  EXPECT_EQ(read.bytesRead, 0u);
  system.CloseVolume(volume);
  // Closing null must be harmless.
  system.CloseVolume(nullptr);
}

TEST(DescribeVolume, NeedsAVolume) {
  platform::WindowsSystem system;
  platform::VolumeDescription description;
  EXPECT_EQ(system.DescribeVolume(nullptr, &description), kInvalidHandle);
}

// The one clock: monotonic, in nanoseconds, across a wait.
TEST(NowNanoseconds, CountsTheTimeAWaitTakes) {
  platform::WindowsSystem system;
  const std::int64_t start = system.NowNanoseconds();
  system.WaitMilliseconds(50);
  const std::int64_t end = system.NowNanoseconds();
  // The wait is 50 ms but 40 ms passes, leaving room for a timer that wakes slightly early.
  EXPECT_GE(end - start, 40 * 1000000LL);
  EXPECT_LT(end - start, 10 * 1000000000LL);  // only a hang
  std::int64_t last = end;
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = system.NowNanoseconds();
    // Equal readings are allowed, because two calls can fall within one tick; only a step
    // backwards fails.
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(AllocateAligned, GivesPageAlignedMemory) {
  platform::WindowsSystem system;
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  // 512 bytes is less than a page, yet its address must still be a multiple of the page size.
  for (const std::size_t bytes : {std::size_t{512}, std::size_t{4096}, std::size_t{1} << 20}) {
    void* memory = system.AllocateAligned(bytes);
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % info.dwPageSize, 0u) << bytes;
    system.FreeAligned(memory);
  }
  system.FreeAligned(nullptr);
}

TEST(ThreadClock, ReadsTheRunningTimeAndNoWait) {
  platform::WindowsSystem system;
  platform::ThreadClock* clock = nullptr;
  ASSERT_EQ(system.OpenThreadClock(&clock), 0u);
  // Being volatile keeps the compiler from removing the loop, so the thread really uses processor
  // time. The loop is long because thread times can advance in coarse steps, and a short one might
  // read 0.
  volatile std::uint64_t spin = 0;
  for (int i = 0; i < 20000000; ++i) spin = spin + static_cast<std::uint64_t>(i);
  platform::ThreadTimes times;
  ASSERT_EQ(system.ReadThreadClock(clock, &times), 0u);
  EXPECT_GT(times.runningNanoseconds, 0);
  // -1 means that no waiting time is available, which a reading of 0 would not tell apart from no
  // wait.
  EXPECT_EQ(times.waitingNanoseconds, -1);
  system.CloseThreadClock(clock);
  system.CloseThreadClock(nullptr);
  EXPECT_EQ(system.OpenThreadClock(nullptr), kInvalidParameter);
  EXPECT_EQ(system.ReadThreadClock(nullptr, &times), kInvalidParameter);
}

TEST(Processors, ListsThemAndRefusesOneOutOfRange) {
  platform::WindowsSystem system;
  std::vector<int> processors;
  ASSERT_EQ(system.ListAvailableProcessors(&processors), 0u);
  ASSERT_FALSE(processors.empty());
  EXPECT_EQ(system.PinThreadToProcessor(processors.front()), 0u);
  // Processor numbers index a 64-bit mask, so 0 to 63 are the possible ones; -1 and 64 are the
  // nearest values outside.
  EXPECT_EQ(system.PinThreadToProcessor(-1), kInvalidParameter);
  EXPECT_EQ(system.PinThreadToProcessor(64), kInvalidParameter);
}

TEST(OpenTextFile, RefusesADeviceAndSaysWhyAFileIsMissing) {
  platform::WindowsSystem system;
  // Starts at a value no check expects, so the 0 below shows that the refusal wrote it.
  ErrorCode error = 99;
  // Windows itself would open NUL. Null with code 0 therefore means refused by choice, unlike the
  // missing file, which carries the system's code.
  EXPECT_EQ(system.OpenTextFile("NUL", &error), nullptr);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(system.OpenTextFile("C:\\no-such-randread-file.jsonl", &error), nullptr);
  EXPECT_EQ(error, kFileNotFound);
  SectorFile file;
  ASSERT_TRUE(file.written());
  std::FILE* opened = system.OpenTextFile(file.path(), &error);
  ASSERT_NE(opened, nullptr) << error;
  // The caller owns the returned stream and closes it.
  std::fclose(opened);
}

TEST(DescribeErrorCode, GivesTheSystemsWordsWithoutTheFullStop) {
  platform::WindowsSystem system;
  const std::string words = system.DescribeErrorCode(kFileNotFound);
  ASSERT_FALSE(words.empty());
  // Windows messages usually end in a full stop and a line break, so both are checked for. The
  // ASSERT above comes first because back() on an empty string is undefined.
  EXPECT_NE(words.back(), '.');
  EXPECT_NE(words.back(), '\n');
  // A bare "error 2" would not pass: the text must be the system's description.
  EXPECT_EQ(words.find("error "), std::string::npos) << words;
}

}  // namespace
