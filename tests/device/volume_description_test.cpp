// The Linux body's description of a device and its I/O counters, on real
// loop devices: what sysfs and the block-device ioctls say, reached from the
// reading volume alone.
#include "platform/linux/volume_description.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "read/zero_check.h"
#include "record/run_record.h"
#include "report/notes.h"
#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"
#include "support/scratch.h"

namespace {

using namespace test_support;

// One row of the loop device cases. `name` becomes the suffix of the generated test name, so it
// may hold only letters, digits and underscores, as GoogleTest demands.
struct Described {
  const char* name;
  unsigned sectorSize;  // 0: the default
  bool directIo;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Described& c, std::ostream* out) { *out << c.name; }

class DescribeLoopTest : public ::testing::TestWithParam<Described> {};

platform::System& Body() { return platform::LinuxBody(); }

// The device opened as a run opens its reading volume; nullptr where it
// cannot be, the code said.
platform::Volume* OpenForReading(const ScratchLoopDevice& device) {
  platform::Volume* volume = nullptr;
  const platform::ErrorCode error =
      Body().OpenVolume(device.Node(), platform::OpenFor::kReading, &volume);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in a void
  // function. The failure is recorded here, but the caller still has to stop on nullptr itself.
  EXPECT_EQ(error, 0u) << device.Node();
  return error == 0 ? volume : nullptr;
}

// Counts the entries of /proc/self/fd, which include ".", ".." and the descriptor opendir itself
// holds. With only 0, 1 and 2 open the answer is 6, so a result means something only when compared
// with another call. Returns -1 where the directory cannot be opened.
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
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  LoopDeviceOptions options;
  options.sectorSize = c.sectorSize;
  options.directIo = c.directIo;
  ScratchLoopDevice device(options);
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  platform::Volume* volume = OpenForReading(device);
  ASSERT_NE(volume, nullptr);

  platform::VolumeDescription description;
  // A value from an earlier use of the struct. A loop device has no model, so the empty string
  // expected below shows that DescribeVolume clears the field rather than leaving it when it finds
  // nothing.
  description.model = "left over";
  ASSERT_EQ(Body().DescribeVolume(volume, &description), 0u);
  EXPECT_EQ(description.path, device.Node());
  // 0 in the table leaves the size to the loop driver, whose sectors are then 512 bytes; 4096 is
  // expected back as it was asked for.
  const unsigned sector = c.sectorSize != 0 ? c.sectorSize : 512;
  EXPECT_EQ(description.logicalSectorBytes, sector);
  EXPECT_EQ(description.physicalSectorBytes, sector);
  EXPECT_TRUE(description.loop);
  EXPECT_EQ(description.loopBackingFile, device.ImagePath());
  // An int with three states: 1 and 0 for a loop device with and without direct I/O, and -1 for
  // what is no loop device, as the sda tests below expect.
  EXPECT_EQ(description.loopDirectIo, c.directIo ? 1 : 0);
  // A loop device has no hardware to name, but its queue says whether it
  // spins.
  EXPECT_EQ(description.model, "");
  EXPECT_EQ(description.vendor, "");
  // -1 stands for not known. Either real answer passes, since the test fixes only that the queue
  // was asked.
  EXPECT_NE(description.rotational, -1);
  // Nor a link.
  EXPECT_EQ(description.link, "");
  EXPECT_EQ(description.linkBytesPerSecond, 0u);
  Body().CloseVolume(volume);
}

// The rows vary one thing at a time: the defaults, then direct I/O, then 4096-byte sectors on top
// of direct I/O.
INSTANTIATE_TEST_SUITE_P(Devices, DescribeLoopTest,
                         ::testing::Values(Described{"Buffered", 0, false},
                                           Described{"DirectIo", 0, true},
                                           Described{"Sectors4096", 4096, true}),
                         [](const ::testing::TestParamInfo<Described>& param) {
                           return param.param.name;
                         });

// A backing file whose name holds bytes a terminal would act on (the image
// renamed under the attached device: sysfs gives its name as it is now).
// -v shows each of them escaped; nothing raw reaches the terminal.
TEST(DescribeLoop, AHostileBackingFileNameReachesTheTerminalEscaped) {
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device(LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  const std::string image = device.ImagePath();
  // Keeps the trailing slash, so /tmp/x/disk.img gives /tmp/x/ and a new file name can be appended
  // directly.
  const std::string directory = image.substr(0, image.rfind('/') + 1);
  // Holds ESC [2J (clear the screen), ESC ]0; up to BEL (set the window title), 0x9b (the one-byte
  // form of ESC [) and 0xff, which no UTF-8 text contains. The plain backslash and the two bytes
  // of a valid UTF-8 letter are there to show what must pass unchanged.
  const std::string hostile = directory + "disk\x1b[2J\x1b]0;owned\x07\x9b\xff\\x\xc3\xa9.img";
  // The new name is in the same directory, so the rename stays on one filesystem and the attached
  // device keeps its file.
  ASSERT_EQ(std::rename(image.c_str(), hostile.c_str()), 0) << std::strerror(errno);
  // Puts the old name back on each way out of the test, a failed ASSERT included. It is declared
  // after the device and both strings, so it is destroyed before them: the references are still
  // valid, and the image has its old name again when the device is torn down.
  struct RenameBack {
    const std::string& from;
    const std::string& to;
    ~RenameBack() { std::rename(from.c_str(), to.c_str()); }
  } renameBack{hostile, image};

  const CommandResult run = RunCommand({RANDREAD_BINARY, "-v", "-t", "1", device.Argument()}, 20);
  ASSERT_TRUE(run.finished && run.exitCode == 0) << run.output;
  // What must be shown: each of the four kinds of bad byte as four plain characters, such as \x1b
  // for ESC, while the single backslash and the UTF-8 letter stand as they were.
  const std::string shown = directory + "disk\\x1b[2J\\x1b]0;owned\\x07\\x9b\\xff\\x\xc3\xa9.img";
  const std::string firstLine = run.output.substr(0, run.output.find('\n'));
  EXPECT_NE(firstLine.find(", loop device over " + shown + " without direct I/O"),
            std::string::npos)
      << firstLine;
  EXPECT_NE(run.output.find("note: The loop device reads its backing file " + shown + " without"),
            std::string::npos)
      << run.output;
  for (const char c : run.output) {
    // Plain char may be signed, and 0x9b would then compare as a negative number. Bytes from 0x80
    // up are let through apart from 0x9b and 0xff, because the UTF-8 letter in the name is made of
    // such bytes.
    const unsigned char byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f && byte != 0x9b && byte != 0xff))
        << "byte " << static_cast<int>(byte);
  }
}

// Reads one block of the device at `offset` through the real body.
bool ReadBlock(platform::Volume* volume, void* buffer, std::int64_t offset) {
  platform::Read read;
  read.offset = offset;
  // `buffer` must have room for this whole MiB.
  read.bytesAsked = 1 << 20;
  read.data = static_cast<unsigned char*>(buffer);
  // A short read counts as a failure too. The caller records a full MiB as the run's own, and the
  // sums below hold only if the device really delivered that much.
  return Body().ReadAt(volume, &read) == platform::ReadStep::kNone && read.error == 0 &&
         read.bytesRead == 1u << 20;
}

TEST(IoCounters, ADirectReadByAnotherProgramIsOtherIoAndTheRunsOwnIsNot) {
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  LoopDeviceOptions options;
  options.filled = true;
  ScratchLoopDevice device(options);
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  // Whatever udev reads of a new device, it reads now, not during the test.
  RunCommand({"udevadm", "settle"});
  // Taken before the volume is opened, so that the same count after CloseVolume shows that neither
  // the volume nor the counters' file stayed open.
  const int descriptorsBefore = OpenDescriptorCount();
  platform::Volume* volume = OpenForReading(device);
  ASSERT_NE(volume, nullptr);
  void* buffer = Body().AllocateAligned(1 << 20);
  ASSERT_NE(buffer, nullptr);

  RunStatistics statistics;
  StartRunStatistics(&statistics, 64 * kMiB);
  platform::IoCounters counters;
  // The starting point. The device's counters run from its creation, so only differences from this
  // reading say anything about the run, and it must come before the first block.
  ASSERT_EQ(Body().ReadIoCounters(volume, &counters), 0u);
  NoteCounters(&statistics, &counters);
  // Four blocks of one MiB, none of them overlapping the MiB 7 to 9 that dd reads below. Each is
  // recorded as the run's own, 4 MiB in all.
  for (std::int64_t offset : {0, 5, 17, 40}) {
    ASSERT_TRUE(ReadBlock(volume, buffer, offset * kMiB));
    RecordBlock(&statistics, offset * kMiB, 1 << 20, 1 << 20, 1000, false);
  }
  // iflag=direct goes round the page cache: cached pages would make the device read less than dd
  // asked for, and readahead more. So exactly 3 MiB are added to the device's counter.
  const CommandResult dd = RunCommand({"dd", "if=" + device.Node(), "of=/dev/null", "bs=1M",
                                       "count=3", "skip=7", "iflag=direct", "status=none"});
  ASSERT_TRUE(dd.finished && dd.exitCode == 0) << dd.output;
  // Read after dd has ended, so its whole 3 MiB fall into the first interval. The counter has
  // grown by 4 + 3 = 7 MiB, of which 4 are the run's own.
  ASSERT_EQ(Body().ReadIoCounters(volume, &counters), 0u);
  FinishInterval(&statistics, 1, 1, &counters);
  // A copy, because the second interval's result is later read from the same field.
  const OtherIo first = statistics.current.otherIo;
  StartInterval(&statistics, 1);

  // A write by another program, to the device's last MiB.
  const CommandResult write = RunCommand({"dd", "if=/dev/zero", "of=" + device.Node(), "bs=1M",
                                          "count=2", "seek=60", "oflag=direct", "status=none"});
  ASSERT_TRUE(write.finished && write.exitCode == 0) << write.output;
  // One block of the run's own beside the foreign write. If it were not taken off, the second
  // interval would show 1 MiB of other reads instead of 0.
  ASSERT_TRUE(ReadBlock(volume, buffer, 0));
  RecordBlock(&statistics, 0, 1 << 20, 1 << 20, 1000, false);
  ASSERT_EQ(Body().ReadIoCounters(volume, &counters), 0u);
  FinishInterval(&statistics, 2, 1, &counters);
  const OtherIo second = statistics.current.otherIo;

  EXPECT_TRUE(first.known);
  // Exact and not a lower bound: 7 MiB counted by the device less the 4 MiB recorded leaves 3.
  EXPECT_EQ(first.readBytes, std::uint64_t{3 * kMiB});
  EXPECT_EQ(first.writeBytes, 0u);
  EXPECT_TRUE(second.known);
  EXPECT_EQ(second.readBytes, 0u);
  EXPECT_EQ(second.writeBytes, std::uint64_t{2 * kMiB});
  // Other I/O was seen in both intervals, reads in one and writes in the other, yet the run gets a
  // single note.
  EXPECT_EQ(NotesOf(statistics, FiguresOf(statistics), nullptr).size(), 1u);

  Body().FreeAligned(buffer);
  Body().CloseVolume(volume);
  EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore) << "the counters' file is closed too";
}

// No volume, and a volume whose descriptor is none.
TEST(IoCounters, AVolumeThatIsNoDeviceHasNoCountersAndNoDescription) {
  platform::LinuxVolume closed;
  // The casts give both entries one type; without them the element type of the list could not be
  // deduced from nullptr and a LinuxVolume pointer.
  for (platform::Volume* volume : {static_cast<platform::Volume*>(nullptr),
                                   static_cast<platform::Volume*>(&closed)}) {
    SCOPED_TRACE(volume == nullptr ? "no volume" : "no descriptor");
    platform::IoCounters counters;
    platform::VolumeDescription description;
    // A null volume has to give the same error as a closed one, so the body must test the pointer
    // before it looks for a descriptor.
    EXPECT_EQ(Body().ReadIoCounters(volume, &counters), static_cast<platform::ErrorCode>(EBADF));
    EXPECT_EQ(Body().DescribeVolume(volume, &description),
              static_cast<platform::ErrorCode>(EBADF));
  }
}

// A made-up sysfs for a SATA disk sda (8:0) with a partition sda1 (8:1),
// under a directory named for this process, which the system calls below
// see in place of /sys/dev/block. The table takes plain functions, so the
// place is found from the process id rather than kept.
std::string FakeSysfs() { return "/tmp/randread-fake-sysfs-" + std::to_string(::getpid()); }

// Swaps only the leading directory: /sys/dev/block/8:1/stat becomes 8:1/stat under the made-up
// tree. A path that starts otherwise comes back as it is, so /dev/null and /proc still mean the
// real ones.
std::string Redirected(const char* path) {
  const std::string text = path;
  const std::string real = "/sys/dev/block/";
  return text.compare(0, real.size(), real) == 0 ? FakeSysfs() + "/" + text.substr(real.size())
                                                 : text;
}

// Starts from the real table, so a call not replaced here keeps working. The lambdas capture
// nothing, which is what lets them turn into plain function pointers.
platform::SystemCalls FakeSysfsCalls() {
  platform::SystemCalls calls = platform::DefaultSystemCalls();
  calls.open = [](const char* path, int flags) {
    // Goes to the default table and not to platform::systemCalls, which holds this very lambda
    // during a test and would call it again without end.
    return platform::DefaultSystemCalls().open(Redirected(path).c_str(), flags);
  };
  calls.stat = [](const char* path, struct stat* status) {
    return ::stat(Redirected(path).c_str(), status);
  };
  // Descriptor 1000 is sda, 1001 sda1; anything else is no device.
  calls.fstat = [](int fd, struct stat* status) {
    if (fd != 1000 && fd != 1001) return ::fstat(fd, status);
    std::memset(status, 0, sizeof *status);
    status->st_mode = S_IFBLK | 0600;
    // The minor number comes from the descriptor: 1001 - 1000 = 1 gives 8:1, the name of the
    // partition's link in the tree. Major 8 is that of SCSI disks.
    status->st_rdev = makedev(8, static_cast<unsigned>(fd - 1000));
    return 0;
  };
  // Answers for whatever descriptor it is given, since 1000 and 1001 are not open. The two sizes
  // differ so that mixing up logical and physical would show. The kernel writes an int for
  // BLKSSZGET and an unsigned for BLKPBSZGET, hence the two casts. Other requests fail.
  calls.ioctl = [](int, unsigned long request, void* argument) {
    if (request == BLKSSZGET) *static_cast<int*>(argument) = 512;
    if (request == BLKPBSZGET) *static_cast<unsigned*>(argument) = 4096;
    return request == BLKSSZGET || request == BLKPBSZGET ? 0 : -1;
  };
  // Behaves as the real call does: it cuts the text to the buffer, adds no NUL and returns the
  // number of bytes written. A buffer of 4 bytes would get /dev and the answer 4, so the caller
  // must go by the count.
  calls.readlink = [](const char* path, char* buffer, std::size_t size) -> ssize_t {
    const std::string name = std::string(path) == "/proc/self/fd/1000"   ? "/dev/sda"
                             : std::string(path) == "/proc/self/fd/1001" ? "/dev/sda1"
                                                                         : "";
    if (name.empty()) return ::readlink(path, buffer, size);
    std::memcpy(buffer, name.data(), std::min(size, name.size()));
    return static_cast<ssize_t>(std::min(size, name.size()));
  };
  return calls;
}

// Creates the missing parent directories and replaces the old content of a file that is already
// there, which the short stat test relies on.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Builds the tree for each test and puts the redirecting calls into the global table
// platform::systemCalls. The table is shared by the whole process, so tests using this fixture
// cannot run beside others in threads.
class FakeSysfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const fs::path root = FakeSysfs();
    // An earlier process with the same id may have died before its TearDown. Where nothing is
    // there, remove_all does nothing.
    fs::remove_all(root);
    // Inquiry strings padded with spaces, as SCSI gives them.
    WriteText(root / "devices/sda/device/model", "Spinner 9000    \n");
    WriteText(root / "devices/sda/device/vendor", "ATA     \n");
    WriteText(root / "devices/sda/queue/rotational", "1\n");
    WriteText(root / "devices/sda/stat", "1 2 3 4 5 6 7 8\n");
    // The partition gets only this file and its own stat. Model, vendor and rotational exist
    // solely in the disk's directory above, so a description of sda1 must go up one level to find
    // them.
    WriteText(root / "devices/sda/sda1/partition", "1\n");
    // The third number is sectors read and the seventh sectors written. The disk's own stat has 3
    // and 7 in those places, so counters taken from the disk instead of the partition would show.
    WriteText(root / "devices/sda/sda1/stat",
              "     120        0     4096      30       10        0     2048      12        0\n");
    // Links, as in the real /sys/dev/block. The kernel follows them before it applies "..", so
    // 8:1/.. is the disk's directory and not the root of the tree.
    fs::create_directory_symlink(root / "devices/sda", root / "8:0");
    fs::create_directory_symlink(root / "devices/sda/sda1", root / "8:1");
    platform::systemCalls = FakeSysfsCalls();
  }
  void TearDown() override {
    // Runs after a failed ASSERT in the test body as well. Without it the following tests would go
    // on seeing the made-up devices.
    platform::systemCalls = platform::DefaultSystemCalls();
    std::filesystem::remove_all(FakeSysfs());
  }
};

TEST_F(FakeSysfsTest, APartitionIsDescribedByItsDisk) {
  for (int fd : {1000, 1001}) {
    platform::VolumeDescription description;
    ASSERT_EQ(platform::DescribeBlockDeviceAt(fd, &description), 0) << fd;
    // The path stays that of the descriptor itself; only the hardware facts are borrowed from the
    // disk.
    EXPECT_EQ(description.path, fd == 1000 ? "/dev/sda" : "/dev/sda1");
    EXPECT_EQ(description.logicalSectorBytes, 512u);
    EXPECT_EQ(description.physicalSectorBytes, 4096u);
    // The padding and the newline are gone: the file holds four spaces and a line end after the
    // name.
    EXPECT_EQ(description.model, "Spinner 9000");
    EXPECT_EQ(description.vendor, "ATA");
    EXPECT_EQ(description.rotational, 1);
    EXPECT_FALSE(description.loop);
    EXPECT_EQ(description.loopDirectIo, -1);
  }
}

TEST_F(FakeSysfsTest, CountersAreSectorsOfFiveHundredTwelveBytesReadAfreshEachTime) {
  // -1 asks for the stat file to be opened. The call leaves the descriptor here for the next one,
  // and the caller has to close it.
  int statFd = -1;
  platform::IoCounters counters;
  ASSERT_EQ(platform::ReadBlockDeviceCountersAt(1001, &statFd, &counters), 0);
  ASSERT_GE(statFd, 0);
  // 4096 sectors of 512 bytes are 2097152 bytes. The unit is 512 even though this disk's physical
  // sectors are 4096 bytes.
  EXPECT_EQ(counters.bytesRead, 4096u * 512);
  EXPECT_EQ(counters.bytesWritten, 2048u * 512);
  // Rewritten in place, as the kernel makes the text anew: the kept
  // descriptor sees the new numbers.
  const int kept = statFd;
  {
    // Opened for reading and writing, which neither truncates nor replaces the file, so the kept
    // descriptor still refers to it. The new line is as long as the old one and leaves no old
    // tail. The closing brace flushes it before the next reading.
    std::fstream file(FakeSysfs() + "/devices/sda/sda1/stat");
    file << "     121        0     8192      30       11        0     2056      12        0\n";
  }
  // The first call has already read the file, so this one gets the new text only by reading from
  // the start again.
  ASSERT_EQ(platform::ReadBlockDeviceCountersAt(1001, &statFd, &counters), 0);
  EXPECT_EQ(statFd, kept) << "opened once";
  EXPECT_EQ(counters.bytesRead, 8192u * 512);
  EXPECT_EQ(counters.bytesWritten, 2056u * 512);
  ::close(statFd);
}

TEST_F(FakeSysfsTest, NoCountersFromAShortStatFileOrFromWhatIsNoDevice) {
  // Six numbers stop just before the seventh, the sectors written. The reading must fail rather
  // than report a count that was not there.
  WriteText(FakeSysfs() + "/devices/sda/stat", "1 2 3 4 5 6\n");
  int statFd = -1;
  platform::IoCounters counters;
  EXPECT_NE(platform::ReadBlockDeviceCountersAt(1000, &statFd, &counters), 0);
  // Whether the failed call kept the file open is left to it; either way nothing stays open here.
  if (statFd >= 0) ::close(statFd);
  // Back to -1, so that the last check shows that a refused descriptor opened no stat file.
  statFd = -1;
  platform::VolumeDescription description;
  // A character device, so it has a device number but is no block device. Its descriptor is not
  // one of the two made-up ones and therefore reaches the real fstat.
  const int notADevice = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(platform::ReadBlockDeviceCountersAt(notADevice, &statFd, &counters), ENOTBLK);
  EXPECT_EQ(platform::DescribeBlockDeviceAt(notADevice, &description), ENOTBLK);
  EXPECT_EQ(statFd, -1);
  ::close(notADevice);
}

// A device's place under /sys/devices, laid out in a scratch directory as
// the kernel lays it out: the files on its way up, and the link they give.
struct SysfsLink {
  const char* name;
  const char* device;  // the block device's directory, under devices/
  // Pairs of a path and its text; the test adds the newline that sysfs ends such files with.
  std::vector<std::pair<const char*, const char*>> files;  // under devices/
  // Empty where no link can be told, and then the speed below is 0.
  std::string link;
  // What the link can carry after its line coding, which is less than the raw signalling rate.
  std::uint64_t bytesPerSecond;
};

void PrintTo(const SysfsLink& c, std::ostream* out) { *out << c.name; }

class SysfsLinkTest : public ::testing::TestWithParam<SysfsLink> {};

TEST_P(SysfsLinkTest, IsTheNearestLinkOnTheWayUp) {
  const SysfsLink& c = GetParam();
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const std::string devices = scratch.Path() + "/sys/devices/";
  // Made separately because a case may have no files at all, as Loop does, or only files outside
  // the device's own directory.
  std::filesystem::create_directories(devices + c.device);
  for (const auto& [path, text] : c.files) {
    const std::string file = devices + path;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << text << "\n";
  }
  platform::VolumeDescription description;
  platform::DescribeLink(devices + c.device, &description);
  EXPECT_EQ(description.link, c.link);
  EXPECT_EQ(description.linkBytesPerSecond, c.bytesPerSecond);
}

const char kNvmeFunction[] = "pci0000:00/0000:00:1d.0/0000:3d:00.0";

// The speeds are worked out from the coding and cut to whole bytes. 8 GT/s on four lanes is 32e9
// bits, times 128/130 and divided by 8 gives 3938461538.46, so 3938461538. PCIe at 2.5 GT/s, SATA
// and USB at 5000 Mbps send 10 bits for each byte: 6.0 Gbps gives 600000000. USB at 480 Mbps is
// simply divided by 8, giving 60000000. In the Sata and UsbSuperSpeed trees a link further up has
// another speed and must not be taken.
INSTANTIATE_TEST_SUITE_P(
    Trees, SysfsLinkTest,
    ::testing::Values(
        // 8 GT/s at 128b/130b on four lanes; the root port above has its
        // own, faster link, which is not the drive's.
        SysfsLink{"NvmeGen3x4",
                  "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1",
                  {{"pci0000:00/0000:00:1d.0/0000:3d:00.0/current_link_speed", "8.0 GT/s PCIe"},
                   {"pci0000:00/0000:00:1d.0/0000:3d:00.0/current_link_width", "4"},
                   {"pci0000:00/0000:00:1d.0/current_link_speed", "16.0 GT/s PCIe"},
                   {"pci0000:00/0000:00:1d.0/current_link_width", "16"}},
                  "PCIe 8.0 GT/s x4", 3938461538},
        SysfsLink{"NvmeGen1x1OlderWords",
                  "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1",
                  {{"pci0000:00/0000:00:1d.0/0000:3d:00.0/current_link_speed", "2.5 GT/s"},
                   {"pci0000:00/0000:00:1d.0/0000:3d:00.0/current_link_width", "1"}},
                  "PCIe 2.5 GT/s x1", 250000000},
        SysfsLink{"NvmeSpeedUnknown",
                  "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1",
                  {{"pci0000:00/0000:00:1d.0/0000:3d:00.0/current_link_speed", "Unknown"},
                   {"pci0000:00/0000:00:1d.0/0000:3d:00.0/current_link_width", "4"}},
                  "", 0},
        SysfsLink{"NvmeMultipathSubsystem",
                  "virtual/nvme-subsystem/nvme-subsys0/nvme0n1",
                  {{"virtual/nvme-subsystem/nvme-subsys0/nvme0/device/current_link_speed",
                    "16.0 GT/s PCIe"},
                   {"virtual/nvme-subsystem/nvme-subsys0/nvme0/device/current_link_width", "4"}},
                  "PCIe 16.0 GT/s x4", 7876923076},
        SysfsLink{"Sata",
                  "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda",
                  {{"pci0000:00/0000:00:17.0/ata3/link3/ata_link/link3/sata_spd", "6.0 Gbps"},
                   {"pci0000:00/0000:00:17.0/current_link_speed", "8.0 GT/s PCIe"},
                   {"pci0000:00/0000:00:17.0/current_link_width", "1"}},
                  "SATA 6.0 Gbps", 600000000},
        SysfsLink{"SataLinkDown",
                  "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0/block/sda",
                  {{"pci0000:00/0000:00:17.0/ata3/link3/ata_link/link3/sata_spd", "<unknown>"}},
                  "", 0},
        SysfsLink{"UsbSuperSpeed",
                  "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb",
                  {{"pci0000:00/0000:00:14.0/usb2/2-1/speed", "5000"},
                   {"pci0000:00/0000:00:14.0/usb2/2-1/busnum", "2"},
                   {"pci0000:00/0000:00:14.0/usb2/speed", "10000"},
                   {"pci0000:00/0000:00:14.0/usb2/busnum", "2"}},
                  "USB 5000 Mbps", 500000000},
        SysfsLink{"UsbHighSpeed",
                  "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc",
                  {{"pci0000:00/0000:00:14.0/usb1/1-2/speed", "480"},
                   {"pci0000:00/0000:00:14.0/usb1/1-2/busnum", "1"}},
                  "USB 480 Mbps", 60000000},
        // A virtual disk on a PCIe function: the function's link is not
        // the disk's.
        SysfsLink{"VirtioOnPcie",
                  "pci0000:00/0000:00:02.0/virtio1/block/vda",
                  {{"pci0000:00/0000:00:02.0/current_link_speed", "2.5 GT/s PCIe"},
                   {"pci0000:00/0000:00:02.0/current_link_width", "1"}},
                  "", 0},
        SysfsLink{"Loop", "virtual/block/loop0", {}, "", 0}),
    [](const ::testing::TestParamInfo<SysfsLink>& param) { return std::string(param.param.name); });

}  // namespace
