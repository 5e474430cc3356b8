/*
 * Runs the whole program against a simulated platform and compares its exit status, printed text
 * and platform calls with exact expectations. A test first sets up the world (a device, perhaps a
 * fault, and a key press at a given millisecond of the fake's clock), then calls RunProgram, and
 * only then examines the model's output, log, opens and reads. The key press is what ends a run
 * that reaches measuring. Two of the parameterized tests predict the read offsets with a second
 * BlockPlacer, so they depend on equal drive figures giving an equal sequence.
 */
#include <gtest/gtest.h>

#include "fake_run.h"
#include "read/block_placer.h"

namespace {

using platform::ReadStep;

// One injected failure and what the program must show for it. The name becomes part of the
// generated test's name, so it must be unique among the rows and hold only letters, digits and
// underscores.
struct StageFailure {
  const char* name;
  platform::fake::Fault fault;
  int status;
  const char* output;
  // The releases at the end, in order.
  std::vector<std::string> releases;
};

class RunSequenceTest : public ::testing::TestWithParam<StageFailure> {};

TEST_P(RunSequenceTest, EachStageFailurePrintsItsLineAndReleasesInReverse) {
  const StageFailure& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  world.faults.Fail(c.fault);
  fake.PressKeyAt(1);  // after the first block

  EXPECT_EQ(RunProgram(world, {"C:\\data"}), c.status);
  EXPECT_EQ(fake.output, c.output);
  EXPECT_EQ(world.faults.Fired(), 1u) << "the row's failure was never injected";

  // The releases after the reading open, with its volume's name dropped.
  std::vector<std::string> releases;
  bool opened = false;
  for (const std::string& entry : fake.log) {
    // Releases count only once the reading open has succeeded, which skips the handles closed by
    // the two earlier probes. The prefix ends in "-> v", so an open logged as an error does not
    // match, and a row whose reading open fails expects no releases.
    if (entry.rfind(R"(OpenVolume(\\.\C:, reading) -> v)", 0) == 0) {
      opened = true;
    } else if (opened && entry.rfind("CloseVolume(", 0) == 0) {
      releases.push_back("CloseVolume");
    } else if (opened && entry.rfind("FreeAligned(", 0) == 0) {
      releases.push_back(entry);
    }
  }
  // Exact equality of the lists catches a wrong order and a repeated release as well as a missing
  // one.
  EXPECT_EQ(releases, c.releases);
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
}

// The block is allocated after the volume is opened, so it is freed first. The Allocation row
// never obtains a block and therefore expects the close alone.
const std::vector<std::string> kBoth = {"FreeAligned(a block)", "CloseVolume"};

// Rows follow the order of the program's stages; the numbers given to FaultAt are which call of
// that operation fails and with what code, so the three OpenVolume rows hit the geometry,
// alignment and reading opens in turn. Failures of the alignment probe and of the volume length
// query do not end the run: the status stays 0 and, since the key comes before a full second is
// measured, only the blank line and a zero average follow. Positioning and Reading fault the same
// operation and differ only in the step.
INSTANTIATE_TEST_SUITE_P(
    Stages, RunSequenceTest,
    ::testing::Values(StageFailure{"GeometryOpen",
                                   FaultAt(Operation::OpenVolume, 1, 5),
                                   -1,
                                   "GetDriveGeometryEx() failed: 5\n",
                                   {}},
                      StageFailure{"GeometryQuery",
                                   FaultAt(Operation::ReadGeometry, 1, 21),
                                   -1,
                                   "GetDriveGeometryEx() failed: 21\n",
                                   {}},
                      StageFailure{"AlignmentOpen", FaultAt(Operation::OpenVolume, 2, 5), 0,
                                   "DetectSectorSize() error: 5\n\n0.000000 MB/s\n", kBoth},
                      StageFailure{"AlignmentQuery", FaultAt(Operation::ReadAlignment, 1, 50), 0,
                                   "DetectSectorSize() error: 50\n\n0.000000 MB/s\n", kBoth},
                      StageFailure{"ReadingOpen",
                                   FaultAt(Operation::OpenVolume, 3, 32),
                                   -1,
                                   "CreateFile() failed: 32\n",
                                   {}},
                      StageFailure{"VolumeLengthQuery", FaultAt(Operation::ReadVolumeLength, 1, 50),
                                   0, "\n0.000000 MB/s\n", kBoth},
                      StageFailure{"Allocation",
                                   FaultAt(Operation::AllocateAligned, 1, 0),
                                   -1,
                                   "_aligned_malloc() failed\n",
                                   {"CloseVolume"}},
                      StageFailure{"Positioning",
                                   FaultAt(Operation::ReadAt, 1, 131, ReadStep::kPositioning), -1,
                                   "SetFilePointerEx() failed: 131\n", kBoth},
                      StageFailure{"Reading", FaultAt(Operation::ReadAt, 1, 23), -1,
                                   "ReadFile() failed: 23\n", kBoth}),
    [](const ::testing::TestParamInfo<StageFailure>& param) { return param.param.name; });

TEST(RunSequence, InvalidArgumentTouchesNoDevice) {
  for (const char* argument : {"rel\\x", "data\\x", "/", ""}) {
    // A new world for each argument keeps the output and opens of one run out of the next one's
    // checks.
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    // The device is present, so an empty list of opens shows that the argument was rejected, not
    // that the drive was absent.
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    EXPECT_EQ(RunProgram(world, {argument}), -1);
    EXPECT_EQ(fake.output, "invalid argument\n");
    EXPECT_TRUE(fake.opens.empty()) << argument;
  }
}

TEST(RunSequence, AMissingDeviceFailsAtTheGeometryOpen) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  EXPECT_EQ(RunProgram(world, {R"(\\server\share)"}), -1);
  EXPECT_EQ(fake.output, "GetDriveGeometryEx() failed: 2\n");
  EXPECT_EQ(fake.LogOf("OpenVolume"),
            std::vector<std::string>{R"(OpenVolume(\\.\\\server, geometry) -> error 2)"});
}

// The code comes back with the failed query; the probe's handle is closed
// after it, and the line carries the query's code.
TEST(RunSequence, TheLineCarriesTheFailedQuerysCodeAndTheProbeHandleIsClosed) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  world.faults.Fail(Operation::ReadGeometry, 1, 21);
  RunProgram(world, {"C:"});
  // The raw string holds a backslash and an n, because the log records a line end in escaped form.
  // The close must come directly before the output line.
  const std::vector<std::string> expected = {R"(OpenVolume(\\.\C:, geometry) -> v1)",
                                             "CloseVolume(v1)",
                                             "WriteOutput(GetDriveGeometryEx() failed: 21\n)"};
  // Stepping back three entries from the end is valid only if the log has at least three, so this
  // check has to stop the test.
  ASSERT_GE(fake.log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(fake.log.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                     fake.log.end()),
            expected);
}

TEST(RunSequence, OpensTheDeviceThreeTimesOneHandleAtATime) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  fake.PressKeyAt(50);
  // The second argument must change nothing: the run still succeeds on the drive named by the
  // first.
  ASSERT_EQ(RunProgram(world, {"C:\\data", "ignored"}), 0);

  std::vector<std::string> volumeCalls;
  int open = 0, mostOpen = 0;
  for (const std::string& entry : fake.log) {
    if (entry.rfind("OpenVolume", 0) == 0) {
      volumeCalls.push_back(entry);
      // The count is raised before the comparison, so mostOpen is the highest number of handles
      // held at once. If a probe kept its handle until the next open, it would reach 2.
      mostOpen = std::max(mostOpen, ++open);
    } else if (entry.rfind("CloseVolume", 0) == 0) {
      volumeCalls.push_back(entry);
      --open;
    } else if (entry.rfind("ReadGeometry", 0) == 0 || entry.rfind("ReadAlignment", 0) == 0 ||
               entry.rfind("ReadVolumeLength", 0) == 0) {
      volumeCalls.push_back(entry);
    }
  }
  EXPECT_EQ(mostOpen, 1);
  const std::vector<std::string> expected = {
      R"(OpenVolume(\\.\C:, geometry) -> v1)",  "ReadGeometry(v1)",     "CloseVolume(v1)",
      R"(OpenVolume(\\.\C:, alignment) -> v2)", "ReadAlignment(v2)",    "CloseVolume(v2)",
      R"(OpenVolume(\\.\C:, reading) -> v3)",   "ReadVolumeLength(v3)", "CloseVolume(v3)"};
  EXPECT_EQ(volumeCalls, expected);
  // One buffer of 1 MiB serves the whole run, however many blocks are read.
  EXPECT_EQ(fake.LogOf("AllocateAligned"), std::vector<std::string>{"AllocateAligned(1048576)"});
  // With no reads the loop below would pass without checking anything.
  ASSERT_FALSE(fake.reads.empty());
  for (const platform::fake::ReadDone& read : fake.reads) {
    ASSERT_EQ(read.volume, "v3");
    ASSERT_TRUE(read.intoAllocation);
    ASSERT_EQ(read.bytesAsked, 1048576u);
  }
}

// The expected sector is the physical size, unless that is zero or its query fails; then the
// logical size stands.
struct SectorCase {
  const char* name;
  std::uint32_t logical, physical;
  bool alignmentFails;
  std::uint32_t expectedSector;
};

class SectorSizeTest : public ::testing::TestWithParam<SectorCase> {};

TEST_P(SectorSizeTest, OffsetsAreTheGeneratorsForTheChosenSectorSize) {
  const SectorCase& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  // The extra 512 bytes make the size a whole number of 512-byte sectors but not of 4096-byte
  // ones.
  const std::int64_t size = 1000 * kMiB + 512;
  fake.AddDevice(kDrive, {size, c.logical, c.physical});
  if (c.alignmentFails) world.faults.Fail(Operation::ReadAlignment, 1, 1);
  fake.PressKeyAt(10 * 700);  // 700 reads: past the first regeneration
  ASSERT_EQ(RunProgram(world, {"C:"}), 0);
  EXPECT_EQ(world.faults.Fired(Operation::ReadAlignment), c.alignmentFails ? 1u : 0u);

  // This generator is given the expected sector size and must start from the same state as the
  // program's own. Calling it once per recorded read keeps the two sequences in step.
  BlockPlacer expected(DriveInfo{size, c.expectedSector});
  const std::vector<std::int64_t> positions = fake.ReadOffsets();
  ASSERT_EQ(positions.size(), 700u);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    ASSERT_EQ(positions[i], expected.NextBlockOffset()) << "block " << i + 1;
  }
}

// In FailedQueryKeepsLogical the device does have a 4096-byte physical sector, so an expected 512
// shows that the failed query's value was not used.
INSTANTIATE_TEST_SUITE_P(
    Devices, SectorSizeTest,
    ::testing::Values(SectorCase{"PhysicalReplacesLogical", 512, 4096, false, 4096},
                      SectorCase{"ZeroPhysicalKeepsLogical", 512, 0, false, 512},
                      SectorCase{"FailedQueryKeepsLogical", 512, 4096, true, 512},
                      SectorCase{"Logical4096", 4096, 4096, false, 4096}),
    [](const ::testing::TestParamInfo<SectorCase>& param) { return param.param.name; });

// The expected size is the smaller of the disk and the volume where the length query succeeds, and
// the whole disk where it fails. A volume of 100 MiB on the 1000 MiB + 512 disk gives 100 MiB; one
// of 2000 MiB gives the disk's size.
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
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {kDiskSize, 512, 512, c.volumeLength});
  if (c.lengthQueryFails) world.faults.Fail(Operation::ReadVolumeLength, 1, 50);
  fake.PressKeyAt(10 * 700);
  ASSERT_EQ(RunProgram(world, {"C:"}), 0);
  // Checks that the fault fired in the row that asks for it, so that row cannot pass on a
  // successful query.
  EXPECT_EQ(world.faults.Fired(Operation::ReadVolumeLength), c.lengthQueryFails ? 1u : 0u);

  BlockPlacer expected(DriveInfo{c.expectedDiskSize, 512});
  const std::vector<std::int64_t> positions = fake.ReadOffsets();
  ASSERT_EQ(positions.size(), 700u);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    ASSERT_EQ(positions[i], expected.NextBlockOffset()) << "block " << i + 1;
    // The end of the block counts, not just its start: on a 100 MiB volume the last permitted
    // offset is 99 MiB.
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
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {1000 * kMiB, 512, 512, 100 * kMiB});
  fake.PressKeyAt(3000);  // 10 ms per block: three seconds of 100 blocks
  ASSERT_EQ(RunProgram(world, {"C:"}), 0);
  // 100 blocks of 1 MiB in each second make exactly 100, so MB here means 1048576 bytes. A single
  // short read would lower a second's figure. The three interval lines are followed by a blank
  // line and the average.
  EXPECT_EQ(fake.output,
            "100.000000 MB/s\n100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n");
}

TEST(RunSequence, ADeviceSmallerThanABlockFailsAtTheFirstPositioning) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  // No whole block fits: the device's size less one block is 512 KiB - 1 MiB, which is negative.
  // The program makes no earlier check of its own, so the failure surfaces at the first
  // positioning.
  fake.AddDevice(kDrive, {kMiB / 2, 512, 512});
  EXPECT_EQ(RunProgram(world, {"C:"}), -1);
  EXPECT_EQ(fake.output, "SetFilePointerEx() failed: 131\n");
  // The fake records the failed attempt too, so one entry with no bytes means that the run stopped
  // there without trying again.
  EXPECT_EQ(fake.reads.size(), 1u);
  EXPECT_EQ(fake.reads[0].failedStep, platform::ReadStep::kPositioning);
  EXPECT_EQ(fake.reads[0].bytesRead, 0u);
}

}  // namespace
