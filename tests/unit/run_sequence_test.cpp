#include <gtest/gtest.h>

#include "read/block_placer.h"
#include "fake_run.h"

namespace {

using platform::Call;

struct StageFailure {
  const char* name;
  Call call;
  std::uint64_t nth;
  DWORD error;
  int status;
  const char* output;
  // The releases at the end, in order.
  std::vector<std::string> releases;
};

class RunSequenceTest : public ::testing::TestWithParam<StageFailure> {};

TEST_P(RunSequenceTest, EachStageFailurePrintsItsLineAndReleasesInReverse) {
  const StageFailure& c = GetParam();
  platform::FakeOperations fake;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  fake.FailCall(c.call, c.nth, c.error);
  fake.PressKeyAt(1);  // after the first block

  EXPECT_EQ(RunProgram({"C:\\data"}), c.status);
  EXPECT_EQ(fake.output, c.output);
  EXPECT_EQ(fake.FaultsFired(), 1u) << "the row's failure was never injected";

  // The releases after the reading open, with its handle's name dropped.
  std::vector<std::string> releases;
  bool opened = false;
  for (const platform::FakeEvent& event : fake.events) {
    if (event.call == Call::CreateFileA && event.code == GENERIC_READ) {
      opened = !event.handle.empty();
    } else if (opened && event.call == Call::CloseHandle) {
      releases.push_back("CloseHandle");
    } else if (opened && event.call == Call::_aligned_free) {
      releases.push_back("_aligned_free(" + event.text + ")");
    }
  }
  EXPECT_EQ(releases, c.releases);
  EXPECT_EQ(fake.OpenHandleCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
}

const std::vector<std::string> kBoth = {"_aligned_free(block buffer)", "CloseHandle"};

INSTANTIATE_TEST_SUITE_P(
    Stages, RunSequenceTest,
    ::testing::Values(
        StageFailure{"GeometryOpen", Call::CreateFileA, 1, 5, -1,
                     "GetDriveGeometryEx() failed: 5\n", {}},
        StageFailure{"GeometryQuery", Call::DeviceIoControl, 1, 21, -1,
                     "GetDriveGeometryEx() failed: 21\n", {}},
        StageFailure{"AlignmentOpen", Call::CreateFileA, 2, 5, 0,
                     "DetectSectorSize() error: 5\n\n0.000000 MB/s\n", kBoth},
        StageFailure{"AlignmentQuery", Call::DeviceIoControl, 2, 50, 0,
                     "DetectSectorSize() error: 50\n\n0.000000 MB/s\n", kBoth},
        StageFailure{"ReadingOpen", Call::CreateFileA, 3, 32, -1, "CreateFile() failed: 32\n", {}},
        StageFailure{"VolumeLengthQuery", Call::DeviceIoControl, 3, 50, 0, "\n0.000000 MB/s\n",
                     kBoth},
        StageFailure{"Allocation", Call::_aligned_malloc, 1, 0, -1, "_aligned_malloc() failed\n",
                     {"CloseHandle"}},
        StageFailure{"Positioning", Call::SetFilePointerEx, 1, 131, -1,
                     "SetFilePointerEx() failed: 131\n", kBoth},
        StageFailure{"Reading", Call::ReadFile, 1, 23, -1, "ReadFile() failed: 23\n", kBoth}),
    [](const ::testing::TestParamInfo<StageFailure>& param) { return param.param.name; });

TEST(RunSequence, InvalidArgumentTouchesNoDevice) {
  for (const char* argument : {"rel\\x", "data\\x", "/", ""}) {
    platform::FakeOperations fake;
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    EXPECT_EQ(RunProgram({argument}), -1);
    EXPECT_EQ(fake.output, "invalid argument\n");
    EXPECT_TRUE(fake.CallsTo("CreateFileA").empty()) << argument;
  }
}

TEST(RunSequence, AMissingDeviceFailsAtTheGeometryOpen) {
  platform::FakeOperations fake;
  EXPECT_EQ(RunProgram({R"(\\server\share)"}), -1);
  EXPECT_EQ(fake.output, "GetDriveGeometryEx() failed: 2\n");
  EXPECT_EQ(fake.CallsTo("CreateFileA"),
            std::vector<std::string>{R"(CreateFileA(\\.\\\server, 0x0, 0x3, null, 3, 0x0, null) -> INVALID)"});
}

// The code comes back with the failed query; the probe's handle is closed
// after it, and the line carries the query's code.
TEST(RunSequence, TheLineCarriesTheFailedQuerysCodeAndTheProbeHandleIsClosed) {
  platform::FakeOperations fake;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  fake.FailCall(Call::DeviceIoControl, 1, 21);
  RunProgram({"C:"});
  const std::vector<std::string> expected = {
      "DeviceIoControl(h1, 0x700A0, in 0, out 40)", "GetLastError() -> 21", "CloseHandle(h1)",
      "printf(GetDriveGeometryEx() failed: 21\n)"};
  ASSERT_GE(fake.log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(fake.log.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                     fake.log.end()),
            expected);
}

TEST(RunSequence, OpensTheDeviceThreeTimesOneHandleAtATime) {
  platform::FakeOperations fake;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  fake.PressKeyAt(50);
  ASSERT_EQ(RunProgram({"C:\\data", "ignored"}), 0);

  std::vector<std::string> handleCalls;
  int open = 0, mostOpen = 0;
  for (const std::string& entry : fake.log) {
    if (entry.rfind("CreateFileA", 0) == 0) {
      handleCalls.push_back(entry);
      mostOpen = std::max(mostOpen, ++open);
    } else if (entry.rfind("CloseHandle", 0) == 0) {
      handleCalls.push_back(entry);
      --open;
    } else if (entry.rfind("DeviceIoControl", 0) == 0) {
      handleCalls.push_back(entry);
    }
  }
  EXPECT_EQ(mostOpen, 1);
  const std::vector<std::string> expected = {
      R"(CreateFileA(\\.\C:, 0x0, 0x3, null, 3, 0x0, null) -> h1)",
      "DeviceIoControl(h1, 0x700A0, in 0, out 40)",
      "CloseHandle(h1)",
      R"(CreateFileA(\\.\C:, 0x20000, 0x3, null, 3, 0x80, null) -> h2)",
      "DeviceIoControl(h2, 0x2D1400, in 12, out 28)",
      "CloseHandle(h2)",
      R"(CreateFileA(\\.\C:, 0x80000000, 0x3, null, 3, 0x0, null) -> h3)",
      "DeviceIoControl(h3, 0x7405C, in 0, out 8)",
      "CloseHandle(h3)"};
  EXPECT_EQ(handleCalls, expected);
  EXPECT_EQ(fake.CallsTo("_aligned_malloc"), std::vector<std::string>{"_aligned_malloc(1048576, 4096)"});
  for (const std::string& read : fake.CallsTo("ReadFile")) {
    ASSERT_EQ(read, "ReadFile(h3, block buffer, 1048576)");
  }
}

struct SectorCase {
  const char* name;
  DWORD logical, physical;
  bool alignmentFails;
  DWORD expectedSector;
};

class SectorSizeTest : public ::testing::TestWithParam<SectorCase> {};

TEST_P(SectorSizeTest, OffsetsAreTheGeneratorsForTheChosenSectorSize) {
  const SectorCase& c = GetParam();
  platform::FakeOperations fake;
  const std::int64_t size = 1000 * kMiB + 512;
  fake.AddDevice(kDrive, {size, c.logical, c.physical});
  if (c.alignmentFails) fake.FailCall(Call::DeviceIoControl, 2, 1);
  fake.PressKeyAt(10 * 700);  // 700 reads: past the first regeneration
  ASSERT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.FaultsFired(Call::DeviceIoControl), c.alignmentFails ? 1u : 0u);

  BlockPlacer expected(DriveInfo{size, c.expectedSector});
  const std::vector<std::int64_t> positions = fake.Positions();
  ASSERT_EQ(positions.size(), 700u);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    ASSERT_EQ(positions[i], expected.NextBlockOffset()) << "block " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, SectorSizeTest,
    ::testing::Values(SectorCase{"PhysicalReplacesLogical", 512, 4096, false, 4096},
                      SectorCase{"ZeroPhysicalKeepsLogical", 512, 0, false, 512},
                      SectorCase{"FailedQueryKeepsLogical", 512, 4096, true, 512},
                      SectorCase{"Logical4096", 4096, 4096, false, 4096}),
    [](const ::testing::TestParamInfo<SectorCase>& param) { return param.param.name; });

struct VolumeCase {
  const char* name;
  std::int64_t volumeLength;  // negative: the same as the disk
  bool lengthQueryFails;
  std::int64_t expectedDiskSize;
};

class VolumeLengthTest : public ::testing::TestWithParam<VolumeCase> {};

// A volume's geometry is its whole disk's; the offsets must stay within the
// volume where its length is known.
TEST_P(VolumeLengthTest, OffsetsAreDrawnOverTheVolumeWhereItsLengthIsKnown) {
  const VolumeCase& c = GetParam();
  constexpr std::int64_t kDiskSize = 1000 * kMiB + 512;
  platform::FakeOperations fake;
  fake.AddDevice(kDrive, {kDiskSize, 512, 512, c.volumeLength});
  if (c.lengthQueryFails) fake.FailCall(Call::DeviceIoControl, 3, 50);
  fake.PressKeyAt(10 * 700);
  ASSERT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.FaultsFired(Call::DeviceIoControl), c.lengthQueryFails ? 1u : 0u);

  BlockPlacer expected(DriveInfo{c.expectedDiskSize, 512});
  const std::vector<std::int64_t> positions = fake.Positions();
  ASSERT_EQ(positions.size(), 700u);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    ASSERT_EQ(positions[i], expected.NextBlockOffset()) << "block " << i + 1;
    ASSERT_LE(positions[i] + kMiB, c.expectedDiskSize) << "block " << i + 1;
  }
  // No line of its own, whether the query succeeds or not.
  EXPECT_EQ(fake.output.find("failed"), std::string::npos) << fake.output;
  EXPECT_EQ(fake.output.find("error"), std::string::npos) << fake.output;
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeLengthTest,
    ::testing::Values(VolumeCase{"ShorterThanItsDisk", 100 * kMiB, false, 100 * kMiB},
                      VolumeCase{"AsLongAsItsDisk", -1, false, 1000 * kMiB + 512},
                      VolumeCase{"LengthQueryFails", 100 * kMiB, true, 1000 * kMiB + 512},
                      VolumeCase{"LongerThanItsDisk", 2000 * kMiB, false, 1000 * kMiB + 512}),
    [](const ::testing::TestParamInfo<VolumeCase>& param) { return param.param.name; });

TEST(RunSequence, OnAShorterVolumeEveryReadIsAWholeBlock) {
  platform::FakeOperations fake;
  fake.AddDevice(kDrive, {1000 * kMiB, 512, 512, 100 * kMiB});
  fake.PressKeyAt(3000);  // 10 ms per block: three seconds of 100 blocks
  ASSERT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output,
            "100.000000 MB/s\n100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n");
}

// The handles are released for tidiness only: a release that fails is no
// failure of the run.
TEST(RunSequence, ReleasesThatFailChangeNeitherTheLinesNorTheStatus) {
  platform::FakeOperations fake;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  fake.FailCall(Call::CloseHandle, 1, 6, platform::FailMode::FromThenOn);
  fake.PressKeyAt(2000);
  ASSERT_EQ(RunProgram({"C:"}), 0);
  EXPECT_EQ(fake.output, "100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n");
  EXPECT_EQ(fake.FaultsFired(Call::CloseHandle), 3u) << "every handle's release, each once";
  EXPECT_EQ(fake.FaultsFired(), 3u);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
}

TEST(RunSequence, ADeviceSmallerThanABlockFailsAtTheFirstPositioning) {
  platform::FakeOperations fake;
  fake.AddDevice(kDrive, {kMiB / 2, 512, 512});
  EXPECT_EQ(RunProgram({"C:"}), -1);
  EXPECT_EQ(fake.output, "SetFilePointerEx() failed: 131\n");
  EXPECT_TRUE(fake.CallsTo("ReadFile").empty());
}

}  // namespace
