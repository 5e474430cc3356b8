// The Linux system body's volumes, on loop devices: which names lead to
// which device (or to none, and why), what is opened and how, the geometry,
// alignment and length, positioned reads, descriptions and counters, the
// calls failed on cue through platform::systemCalls, and the body's memory,
// output and keys. Then whole runs in this process over the body. Needs root
// for the devices; skips, saying why, without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"
#include "support/in_process_run.h"
#include "support/names_scene.h"
#include "support/scratch.h"
#include "support/terminal_session.h"

namespace {

using platform::ErrorCode;
using platform::OpenFor;
using platform::Read;
using platform::ReadStep;
using test_support::kMiB;
using test_support::LoopDeviceOptions;
using test_support::RunOutcome;
using test_support::ScratchDirectory;
using test_support::ScratchLoopDevice;
using Scene = test_support::NamesScene;

// Returns a reference, so state that the body keeps carries over from one test to the next in the
// same process. The keys test at the end depends on this.
platform::System& Body() { return platform::LinuxBody(); }

// The three outcomes of ResolveVolume. kToTheDevice and kToNoDevice both return true and differ in
// whether devicePath is filled or noDeviceCode is set. kNowhere returns false, with the reason in
// the failure.
enum class Leads { kToTheDevice, kToNoDevice, kNowhere };

// One row of the table below. The argument is a function because the table is built before any
// scene exists, and the mount points and device node are known once a test has made one.
struct NameCase {
  const char* name;
  std::function<std::string(const Scene&)> argument;
  Leads leads;
  // kToNoDevice: why (the code); kNowhere: the refusal's words.
  int code = 0;
  // Compared for kNowhere rows alone; the others leave it empty.
  const char* why = "";
};

// A path that does not exist yet leads to the device its existing part lies on, so Ext4() +
// "/new/deeper/file" gives the loop device. On a file system without a device the two cases
// differ: the tmpfs mount itself gives ENODEV, but a missing file beneath it gives ENOENT.
const NameCase kNames[] = {
    {"DeviceNode", [](const Scene& s) { return s.Device().Node(); }, Leads::kToTheDevice},
    {"LinkToTheNode", [](const Scene& s) { return s.Link(); }, Leads::kToTheDevice},
    {"LinkToALink", [](const Scene& s) { return s.LinkToLink(); }, Leads::kToTheDevice},
    {"MountPoint", [](const Scene& s) { return s.Ext4(); }, Leads::kToTheDevice},
    {"NotYetThere", [](const Scene& s) { return s.Ext4() + "/new/deeper/file"; },
     Leads::kToTheDevice},
    {"ThroughALinkedDirectory", [](const Scene& s) { return s.LinkToExt4() + "/new"; },
     Leads::kToTheDevice},
    {"NameAndColon", [](const Scene& s) { return s.Device().Argument(); }, Leads::kToTheDevice},
    {"NameColonAndPath", [](const Scene& s) { return s.Device().Argument() + "/any/path"; },
     Leads::kToTheDevice},
    // //x is /x, not a network name, and a backslash is a name's own
    // character.
    {"NodeAfterTwoSlashes", [](const Scene& s) { return "/" + s.Device().Node(); },
     Leads::kToTheDevice},
    {"SlashesDoubledInside", [](const Scene& s) { return "/" + s.Ext4() + "//new//file"; },
     Leads::kToTheDevice},
    {"BackslashInAName", [](const Scene& s) { return s.Ext4() + "/\\new"; }, Leads::kToTheDevice},
    {"ColonAlone", [](const Scene&) { return std::string(":"); }, Leads::kNowhere, 0,
     "no device name before the colon"},
    {"Relative", [](const Scene&) { return std::string("data/x"); }, Leads::kNowhere, 0,
     "a relative path names no volume"},
    {"Dot", [](const Scene&) { return std::string("."); }, Leads::kNowhere, 0,
     "a relative path names no volume"},
    {"Empty", [](const Scene&) { return std::string(); }, Leads::kNowhere, 0,
     "a relative path names no volume"},
    {"BackslashFirst", [](const Scene&) { return std::string("\\x"); }, Leads::kNowhere, 0,
     "a relative path names no volume"},
    // Names that would leave /dev, or a network name, are no device.
    {"DotAndColon", [](const Scene&) { return std::string(".:"); }, Leads::kToNoDevice, ENOENT},
    {"ParentAndColon", [](const Scene&) { return std::string("..:/x"); }, Leads::kToNoDevice,
     ENOENT},
    {"NetworkName", [](const Scene&) { return std::string("\\\\server\\share"); },
     Leads::kToNoDevice, ENOENT},
    {"Proc", [](const Scene&) { return std::string("/proc"); }, Leads::kToNoDevice, ENODEV},
    {"Tmpfs", [](const Scene& s) { return s.Tmpfs(); }, Leads::kToNoDevice, ENODEV},
    {"NotYetThereOnTmpfs", [](const Scene& s) { return s.Tmpfs() + "/new/file"; },
     Leads::kToNoDevice, ENOENT},
    {"CharacterDevice", [](const Scene&) { return std::string("/dev/null"); },
     Leads::kToNoDevice, ENODEV},
    // A link that cannot be followed names no volume, not the one it lies on.
    {"DanglingLink", [](const Scene& s) { return s.DanglingLink(); }, Leads::kToNoDevice, ENOENT},
    {"BeneathADanglingLink", [](const Scene& s) { return s.DanglingLink() + "/new"; },
     Leads::kToNoDevice, ENOENT},
    {"LinkLoop", [](const Scene& s) { return s.LinkLoop(); }, Leads::kToNoDevice, ELOOP},
    {"BeneathALinkLoop", [](const Scene& s) { return s.LinkLoop() + "/new/file"; },
     Leads::kToNoDevice, ELOOP},
};

TEST(LinuxVolumesNames, EachFormLeadsToItsDeviceOrSaysWhyNot) {
  if (const std::string problem = test_support::RootProblem(); !problem.empty()) {
    GTEST_SKIP() << problem;
  }
  Scene scene;
  if (!scene.Problem().empty()) GTEST_SKIP() << scene.Problem();

  for (const NameCase& c : kNames) {
    const std::string argument = c.argument(scene);
    SCOPED_TRACE(std::string(c.name) + ": " + argument);
    platform::ResolvedVolume volume;
    // A value no row expects, so that the 0 wanted beside a device must have been written by
    // ResolveVolume and not just left there.
    volume.noDeviceCode = 12345;
    platform::ResolveFailure failure;
    const bool resolved = Body().ResolveVolume(argument.c_str(), &volume, &failure);
    // A refusal in words leaves the operation empty. A failed system call names its operation
    // instead, as the deleted current directory does below.
    if (c.leads == Leads::kNowhere) {
      EXPECT_FALSE(resolved);
      EXPECT_EQ(failure.operation, "");
      EXPECT_EQ(failure.why, c.why);
      continue;
    }
    ASSERT_TRUE(resolved) << failure.operation << " " << failure.why;
    // The path comes back as it was typed, with its doubled slashes and links; only devicePath is
    // resolved.
    EXPECT_EQ(volume.path, argument);
    if (c.leads == Leads::kToTheDevice) {
      EXPECT_EQ(volume.devicePath, scene.Device().Node());
      EXPECT_EQ(volume.noDeviceCode, 0u);
    } else {
      EXPECT_EQ(volume.devicePath, "");
      EXPECT_EQ(volume.noDeviceCode, static_cast<ErrorCode>(c.code));
    }
  }
}

// The current directory for the length of a test.
class InDirectory {
 public:
  // With a null buffer getcwd allocates the string itself, so it is freed here; freeing null after
  // a failure does nothing. The old directory is noted before the change, and a failed chdir shows
  // through Entered().
  explicit InDirectory(const std::string& directory) {
    char* here = ::getcwd(nullptr, 0);
    if (here != nullptr) before_ = here;
    std::free(here);
    entered_ = ::chdir(directory.c_str()) == 0;
  }
  // Goes back by the absolute path noted at the start, or stays where it is if that could not be
  // read. A destructor has no result to return, so a failure is printed.
  ~InDirectory() {
    if (!before_.empty() && ::chdir(before_.c_str()) != 0) std::perror(before_.c_str());
  }
  // A copy would change the directory a second time when it ended.
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
  bool Entered() const { return entered_; }

 private:
  std::string before_;
  bool entered_ = false;
};

TEST(LinuxVolumesNames, TheCurrentDirectoryLeadsToTheDeviceThatHoldsIt) {
  if (const std::string problem = test_support::RootProblem(); !problem.empty()) {
    GTEST_SKIP() << problem;
  }
  Scene scene;
  if (!scene.Problem().empty()) GTEST_SKIP() << scene.Problem();
  struct Directory {
    std::string path;
    std::string devicePath;
    int code;
  };
  for (const Directory& c : {Directory{scene.Ext4(), scene.Device().Node(), 0},
                             Directory{scene.Tmpfs(), "", ENODEV},
                             Directory{"/proc", "", ENODEV}}) {
    SCOPED_TRACE(c.path);
    // Lives for one turn of the loop, so the process has left the directory before the next case,
    // and before the scene ends. A current directory inside a mount would keep that mount busy.
    const InDirectory there(c.path);
    ASSERT_TRUE(there.Entered());
    platform::ResolvedVolume volume;
    platform::ResolveFailure failure;
    // A null argument asks for the current directory, and volume.path then holds that directory's
    // path.
    ASSERT_TRUE(Body().ResolveVolume(nullptr, &volume, &failure)) << failure.operation;
    EXPECT_EQ(volume.devicePath, c.devicePath);
    EXPECT_EQ(volume.noDeviceCode, static_cast<ErrorCode>(c.code));
    EXPECT_EQ(volume.path, c.path);
  }
}

// Linux lets an empty directory be removed while a process stands in it, after which getcwd fails
// with ENOENT. Here ResolveVolume returns false, because there is no path to report, and the
// failure carries both the operation and the code.
TEST(LinuxVolumesNames, ADeletedCurrentDirectoryFailsAsTheQueryForIt) {
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const std::string gone = scratch.File("gone");
  ASSERT_EQ(::mkdir(gone.c_str(), 0700), 0);
  const InDirectory there(gone);
  ASSERT_TRUE(there.Entered());
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  platform::ResolvedVolume volume;
  platform::ResolveFailure failure;
  EXPECT_FALSE(Body().ResolveVolume(nullptr, &volume, &failure));
  EXPECT_EQ(failure.operation, "GetCurrentDirectory");
  EXPECT_EQ(failure.code, static_cast<ErrorCode>(ENOENT));
}

// --- Opening, and what an open volume says -----------------------------------

int FlagsOf(platform::Volume* volume) {
  // The cast relies on the body's volumes being LinuxVolume objects. F_GETFL gives the access mode
  // and O_DIRECT but not close-on-exec, which belongs to the descriptor and is asked for with
  // F_GETFD.
  return ::fcntl(static_cast<platform::LinuxVolume*>(volume)->fd, F_GETFL);
}

// Gives each test a loop device of its own and a second descriptor on the file behind it, so that
// bytes read through the body can be compared with bytes read around it.
class LinuxVolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string problem = test_support::RootProblem(); !problem.empty()) {
      GTEST_SKIP() << problem;
    }
    LoopDeviceOptions options;
    // 8 * 1048576 = 8388608 bytes, the number the JSON run below looks for as text. With 4096-byte
    // sectors an offset of 512 is off the sector, which the read cases use.
    options.size = 8 * kMiB;
    options.sectorSize = 4096;
    options.filled = true;
    device_ = std::make_unique<ScratchLoopDevice>(options);
    if (!device_->Problem().empty()) GTEST_SKIP() << device_->Problem();
    // Opened with the plain call and not through platform::systemCalls, so a test's scripted calls
    // never touch the comparison.
    image_ = ::open(device_->ImagePath().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(image_, 0);
  }
  // Runs after a skip or a failed ASSERT too. The table is global, so a test that stopped before
  // its own reset would otherwise pass its faults on to the next one; image_ is still -1 if SetUp
  // stopped early.
  void TearDown() override {
    platform::systemCalls = platform::DefaultSystemCalls();
    if (image_ >= 0) ::close(image_);
  }

  // A refused open is recorded with EXPECT, which does not end the test, and the null pointer is
  // returned to the caller.
  platform::Volume* Open(OpenFor use) {
    platform::Volume* volume = nullptr;
    EXPECT_EQ(Body().OpenVolume(device_->Node(), use, &volume), 0u);
    return volume;
  }

  // "" when the read's bytes are the image's at its offset.
  std::string SameAsImage(const Read& read) {
    // Compares as many bytes as the read reports, not as many as it asked for. A read at the end
    // of the device, with 0 bytes, therefore matches; the count has to be checked on its own.
    std::vector<unsigned char> expected(read.bytesRead);
    if (::pread(image_, expected.data(), expected.size(), read.offset) !=
        static_cast<ssize_t>(expected.size())) {
      return "the image could not be read";
    }
    return std::memcmp(expected.data(), read.data, expected.size()) == 0 ? "" : "other bytes";
  }

  std::unique_ptr<ScratchLoopDevice> device_;
  int image_ = -1;
};

// Geometry and alignment are asked by ioctl and need no direct access. The two reading uses must
// have O_DIRECT, or the page cache would answer in place of the device.
TEST_F(LinuxVolumeTest, OpensReadOnlyAndDirectOnlyForReading) {
  struct Use {
    OpenFor use;
    bool direct;
  };
  for (const Use c : {Use{OpenFor::kGeometry, false}, Use{OpenFor::kAlignment, false},
                      Use{OpenFor::kReading, true}, Use{OpenFor::kQueuedReading, true}}) {
    SCOPED_TRACE(static_cast<int>(c.use));
    platform::Volume* volume = Open(c.use);
    ASSERT_NE(volume, nullptr);
    const int flags = FlagsOf(volume);
    // O_RDONLY is 0, so it cannot be tested as a bit: the access mode is masked out and compared
    // whole.
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ((flags & O_DIRECT) != 0, c.direct);
    EXPECT_NE(::fcntl(static_cast<platform::LinuxVolume*>(volume)->fd, F_GETFD) & FD_CLOEXEC, 0);
    Body().CloseVolume(volume);
  }
  // Closing no volume is allowed and does nothing that shows.
  Body().CloseVolume(nullptr);
}

// What exists but is not a block device gives ENOTBLK, whatever its kind; what cannot be found
// gives ENOENT. /dev/tty must give ENOTBLK even in a process without a controlling terminal, where
// a plain open would fail with ENXIO, so the node's type has to be looked at first.
TEST_F(LinuxVolumeTest, OpensNothingButABlockDevice) {
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const std::string file = scratch.File("file");
  ASSERT_EQ(test_support::RunCommand({"touch", file}).exitCode, 0);
  struct Refused {
    std::string path;
    int code;
  };
  for (const Refused& c : {Refused{"/dev/null", ENOTBLK}, Refused{"/dev/tty", ENOTBLK},
                           Refused{"/tmp", ENOTBLK}, Refused{file, ENOTBLK},
                           Refused{"/dev/randread-none", ENOENT},
                           // Relative names are never looked up from here.
                           Refused{device_->Name(), ENOENT}, Refused{"", ENOENT}}) {
    SCOPED_TRACE(c.path);
    platform::Volume* volume = nullptr;
    EXPECT_EQ(Body().OpenVolume(c.path, OpenFor::kReading, &volume),
              static_cast<ErrorCode>(c.code));
    // A failed open must leave the caller's pointer null, so there is nothing to close.
    EXPECT_EQ(volume, nullptr);
  }
}

// Asks each question of a volume opened for that use, since the uses differ in their open flags.
// The length and the geometry's diskBytes must agree at 8 MiB.
TEST_F(LinuxVolumeTest, GeometryAlignmentAndLengthAreTheDevices) {
  platform::Volume* geometryVolume = Open(OpenFor::kGeometry);
  platform::VolumeGeometry geometry;
  ASSERT_EQ(Body().ReadGeometry(geometryVolume, &geometry), 0u);
  EXPECT_EQ(geometry.diskBytes, 8 * kMiB);
  EXPECT_EQ(geometry.bytesPerSector, 4096u);
  Body().CloseVolume(geometryVolume);

  platform::Volume* alignmentVolume = Open(OpenFor::kAlignment);
  platform::VolumeAlignment alignment;
  ASSERT_EQ(Body().ReadAlignment(alignmentVolume, &alignment), 0u);
  EXPECT_EQ(alignment.bytesPerLogicalSector, 4096u);
  EXPECT_EQ(alignment.bytesPerPhysicalSector, 4096u);
  Body().CloseVolume(alignmentVolume);

  platform::Volume* reading = Open(OpenFor::kReading);
  std::int64_t length = 0;
  ASSERT_EQ(Body().ReadVolumeLength(reading, &length), 0u);
  EXPECT_EQ(length, 8 * kMiB);
  Body().CloseVolume(reading);
}

// The Nth call of one ioctl request fails with `error`.
struct IoctlFault {
  unsigned long request = 0;
  int error = 0;
  int calls = 0;
};
IoctlFault ioctlFault;

// A matching request is counted and fails without reaching the device; other requests go to the
// real ioctl. That lets one query of several fail while those before it succeed.
int FaultyIoctl(int fd, unsigned long request, void* argument) {
  if (request == ioctlFault.request) {
    ++ioctlFault.calls;
    errno = ioctlFault.error;
    return -1;
  }
  return platform::DefaultSystemCalls().ioctl(fd, request, argument);
}

// Geometry needs BLKGETSIZE64 and BLKSSZGET, alignment BLKPBSZGET and BLKSSZGET, length
// BLKGETSIZE64. Each is refused in turn, and the code must come back unchanged.
TEST_F(LinuxVolumeTest, ARefusedQueryFailsWithItsCode) {
  platform::Volume* volume = Open(OpenFor::kReading);
  ASSERT_NE(volume, nullptr);
  // Replaced after the volume is open, so that the open itself runs on the real calls.
  platform::systemCalls.ioctl = FaultyIoctl;
  struct Refused {
    unsigned long request;
    std::function<ErrorCode()> query;
  };
  platform::VolumeGeometry geometry;
  platform::VolumeAlignment alignment;
  std::int64_t length = 0;
  for (const Refused& c : {
           Refused{BLKGETSIZE64, [&] { return Body().ReadGeometry(volume, &geometry); }},
           Refused{BLKSSZGET, [&] { return Body().ReadGeometry(volume, &geometry); }},
           Refused{BLKPBSZGET, [&] { return Body().ReadAlignment(volume, &alignment); }},
           Refused{BLKSSZGET, [&] { return Body().ReadAlignment(volume, &alignment); }},
           Refused{BLKGETSIZE64, [&] { return Body().ReadVolumeLength(volume, &length); }}}) {
    // Assigning the whole struct also sets the count back to 0. The count of 1 checked below shows
    // both that the refused request was reached and that it was not tried again.
    ioctlFault = IoctlFault{c.request, ENOTTY, 0};
    EXPECT_EQ(c.query(), static_cast<ErrorCode>(ENOTTY));
    EXPECT_EQ(ioctlFault.calls, 1);
  }
  platform::systemCalls = platform::DefaultSystemCalls();
  Body().CloseVolume(volume);
}

// pread's result, in turn, for the calls of a test; past them, the real one.
std::vector<int> preadErrors;
// Counts the calls passed on to the real pread as well as the failed ones. A test sets it to 0
// together with preadErrors, because it is also the index into that list.
int preadCalls = 0;

// An entry of 0 in preadErrors lets that call through, so {0, 0, EIO} fails the third call and no
// other.
ssize_t ScriptedPread(int fd, void* buffer, std::size_t count, off_t offset) {
  const std::size_t call = static_cast<std::size_t>(preadCalls++);
  if (call < preadErrors.size() && preadErrors[call] != 0) {
    errno = preadErrors[call];
    return -1;
  }
  return platform::DefaultSystemCalls().pread(fd, buffer, count, offset);
}

TEST_F(LinuxVolumeTest, APositionedReadIsOnePreadAtItsOffset) {
  platform::Volume* volume = Open(OpenFor::kReading);
  ASSERT_NE(volume, nullptr);
  // From the body's own allocator, because the volume is open with O_DIRECT, which needs an
  // aligned buffer as well as an aligned offset.
  auto* memory = static_cast<unsigned char*>(Body().AllocateAligned(1 * kMiB));
  ASSERT_NE(memory, nullptr);
  platform::systemCalls.pread = ScriptedPread;
  struct ReadCase {
    const char* name;
    std::int64_t offset;
    std::vector<int> errors;  // of the preads made, in turn
    ReadStep step;
    ErrorCode error;
    std::uint32_t bytes;
    int preads;
  };
  // ShortAtTheEnd starts 8192 bytes before the end and asks for 1 MiB, so 8192 come back without
  // an error; at the end itself 0 bytes is no error either. Two EINTRs cost two extra calls, so
  // the third pread reads. The negative offset is refused before any pread, hence kPositioning and
  // 0 calls.
  const ReadCase cases[] = {
      {"AtTheStart", 0, {}, ReadStep::kNone, 0, 1 << 20, 1},
      {"Within", 3 * kMiB + 4096, {}, ReadStep::kNone, 0, 1 << 20, 1},
      {"ShortAtTheEnd", 8 * kMiB - 8192, {}, ReadStep::kNone, 0, 8192, 1},
      {"AtTheEnd", 8 * kMiB, {}, ReadStep::kNone, 0, 0, 1},
      {"InterruptedAndRetried", 4096, {EINTR, EINTR}, ReadStep::kNone, 0, 1 << 20, 3},
      {"Failed", 4096, {EIO}, ReadStep::kReading, EIO, 0, 1},
      // O_DIRECT: an offset off the sector is the device's refusal.
      {"OffTheSector", 512, {}, ReadStep::kReading, EINVAL, 0, 1},
      {"NegativeOffset", -4096, {}, ReadStep::kPositioning, EINVAL, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    preadErrors = c.errors;
    preadCalls = 0;
    Read read;
    read.offset = c.offset;
    read.bytesAsked = 1 << 20;
    read.data = memory;
    // Marks that no case expects: ReadAt must set both fields itself, the count to 0 on a failure
    // and the error to 0 on success.
    read.bytesRead = 0xDEAD;
    read.error = 0xDEAD;
    EXPECT_EQ(Body().ReadAt(volume, &read), c.step);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.bytesRead, c.bytes);
    EXPECT_EQ(preadCalls, c.preads);
    if (c.step == ReadStep::kNone) {
      EXPECT_EQ(SameAsImage(read), "");
    }
  }
  platform::systemCalls = platform::DefaultSystemCalls();
  Body().FreeAligned(memory);
  Body().CloseVolume(volume);
}

// The descriptors the body opens and closes, counted.
int opens = 0;
// Set to 0 with opens at the start of the test that uses them.
int closes = 0;
// A failed open gives no descriptor and is not counted, so opens and closes can be compared
// directly.
int CountedOpen(const char* path, int flags) {
  const int fd = platform::DefaultSystemCalls().open(path, flags);
  if (fd >= 0) ++opens;
  return fd;
}
int CountedClose(int fd) {
  ++closes;
  return platform::DefaultSystemCalls().close(fd);
}

TEST_F(LinuxVolumeTest, DescribesTheDeviceCountsItsReadsAndClosesAllItOpened) {
  opens = closes = 0;
  // In place before the volume is opened, so that its own descriptor counts along with those
  // opened to describe it and to read its counters.
  platform::systemCalls.open = CountedOpen;
  platform::systemCalls.close = CountedClose;
  platform::Volume* volume = Open(OpenFor::kReading);
  ASSERT_NE(volume, nullptr);
  platform::VolumeDescription description;
  ASSERT_EQ(Body().DescribeVolume(volume, &description), 0u);
  EXPECT_EQ(description.path, device_->Node());
  EXPECT_EQ(description.logicalSectorBytes, 4096u);
  EXPECT_TRUE(description.loop);
  EXPECT_EQ(description.loopBackingFile, device_->ImagePath());

  platform::IoCounters before;
  ASSERT_EQ(Body().ReadIoCounters(volume, &before), 0u);
  auto* memory = static_cast<unsigned char*>(Body().AllocateAligned(1 * kMiB));
  Read read;
  read.offset = 2 * kMiB;
  read.bytesAsked = 1 << 20;
  read.data = memory;
  ASSERT_EQ(Body().ReadAt(volume, &read), ReadStep::kNone);
  platform::IoCounters after;
  ASSERT_EQ(Body().ReadIoCounters(volume, &after), 0u);
  // The counters run on for the life of the device, so the difference is what counts: one direct
  // read of 1 MiB must add exactly 1048576 bytes. The loop device belongs to this test, which
  // writes nothing to it.
  EXPECT_EQ(after.bytesRead - before.bytesRead, std::uint64_t{1} << 20);
  EXPECT_EQ(after.bytesWritten, before.bytesWritten);
  Body().FreeAligned(memory);
  Body().CloseVolume(volume);
  // Without this, a body that went round the table would pass the next check with 0 equal to 0.
  EXPECT_GT(opens, 0);
  EXPECT_EQ(closes, opens) << "a descriptor was left open";
}

// Resident memory of this process, from /proc/self/statm.
std::size_t ResidentBytes() {
  // The first two numbers in statm are the total and the resident size, both in pages, hence the
  // page size below. 0 stands for a failure, which the caller checks for. The "e" opens the file
  // close-on-exec.
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long pages = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Many readers' 1 MiB slots, each of which a huge page would round up to
// 2 MiB: together they hold no more than their size and a few pages, and
// the first still lies on a huge page where the system gives them; freed,
// they give their rounding back, so that the next run's first does again.
// First of the memory tests: freed buffers of other sizes before it leave
// the allocator's heap on ordinary pages, which a whole-binary run would
// hand it.
TEST(LinuxVolumesMemory, ManyBlockBuffersStayWithinTheirSizeAndGiveTheirRoundingBack) {
  // 64 buffers of 1 MiB are 64 MiB, and the bound below allows 70. Had each been rounded up to a 2
  // MiB huge page they would hold 128 MiB.
  constexpr std::size_t kBuffers = 64;
  // A trial of 4 MiB, large enough to hold whole huge pages, tells whether this system gives them.
  // Where it does not, the huge-page checks are left out and the size bound still holds.
  void* whole = Body().AllocateAligned(4 << 20);
  ASSERT_NE(whole, nullptr);
  const bool hugePagesHere = platform::LiesOnHugePages(whole, 4 << 20);
  Body().FreeAligned(whole);
  // The first round cannot show that anything was given back. The second and third start from
  // memory already freed once and must meet the same bounds.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = ResidentBytes();
    ASSERT_GT(before, 0u);
    std::vector<void*> buffers;
    for (std::size_t i = 0; i < kBuffers; ++i) {
      buffers.push_back(Body().AllocateAligned(1 << 20));
      ASSERT_NE(buffers.back(), nullptr);
      // Memory that was never written need not be resident, so without this the growth would say
      // little.
      std::memset(buffers.back(), 0x5a, 1 << 20);  // as a read fills it
    }
    const std::size_t grown = ResidentBytes() - before;
    EXPECT_LE(grown, kBuffers * kMiB + 6 * kMiB) << grown / 1024 << " KiB for " << kBuffers;
    if (hugePagesHere) {
      // The first buffer is on a huge page and the last is not: the rounding is paid for at the
      // front and not for each buffer.
      EXPECT_TRUE(platform::LiesOnHugePages(buffers.front(), 1 << 20));
      EXPECT_FALSE(platform::LiesOnHugePages(buffers.back(), 1 << 20));
    }
    for (void* buffer : buffers) Body().FreeAligned(buffer);
  }
}

TEST(LinuxVolumesMemory, IsPageAlignedAndWholeAndFreed) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // 512 is less than a page and must still start on one; 3 MiB is no power of two, so a size need
  // not be one even though an alignment must.
  for (const std::size_t bytes :
       {std::size_t{512}, std::size_t{4096}, std::size_t{1} << 20, std::size_t{3} << 20}) {
    SCOPED_TRACE(bytes);
    // Two at once, so that they are also seen not to overlap.
    auto* first = static_cast<unsigned char*>(Body().AllocateAligned(bytes));
    auto* second = static_cast<unsigned char*>(Body().AllocateAligned(bytes));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % page, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second) % page, 0u);
    std::memset(first, 0xa5, bytes);
    // Written after the first buffer. If the two overlapped at either end of the first, the checks
    // below would find 0x5a there in place of 0xa5.
    std::memset(second, 0x5a, bytes);
    EXPECT_EQ(first[0], 0xa5);
    EXPECT_EQ(first[bytes - 1], 0xa5);
    Body().FreeAligned(second);
    Body().FreeAligned(first);
  }
  Body().FreeAligned(nullptr);
}

TEST(LinuxVolumesMemory, AnAlignmentThatIsNotAPowerOfTwoFails) {
  // 24 is a multiple of a pointer's size and 3 MiB a multiple of the page, so being a multiple is
  // not enough: neither is a power of two.
  for (const std::size_t alignment :
       {std::size_t{0}, std::size_t{3}, std::size_t{24}, std::size_t{3} << 20}) {
    // Cleared on each turn, so that the EINVAL of the turn before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(platform::AllocateOnPages(1 << 20, alignment), nullptr) << alignment;
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(LinuxVolumesMemory, RefusedMemoryIsNone) {
  platform::systemCalls.posix_memalign = [](void**, std::size_t, std::size_t) { return ENOMEM; };
  EXPECT_EQ(Body().AllocateAligned(1 << 20), nullptr);
  platform::systemCalls = platform::DefaultSystemCalls();
}

// Standard output sent to `path` while `write` runs.
ErrorCode WriteWithOutputAt(const char* path, const std::string& text) {
  // Text already buffered belongs to the real output and has to leave before descriptor 1 is
  // pointed elsewhere.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int target = ::open(path, O_WRONLY | O_CLOEXEC);
  // 0xFFFF is no errno value, so a redirection that failed cannot be taken for a result of
  // WriteOutput.
  if (saved < 0 || target < 0 || ::dup2(target, 1) < 0) return 0xFFFF;
  const ErrorCode error = Body().WriteOutput(text);
  // A failed write leaves the error mark set on stdout, which outlives this call. It is cleared
  // before descriptor 1 goes back, so that later output starts from a clean stream.
  std::clearerr(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(target);
  return error;
}

TEST(LinuxVolumesOutput, AWriteReachesTheFileAtOnceOrSaysWhyNot) {
  ScratchDirectory scratch;
  ASSERT_EQ(scratch.Problem(), "");
  const std::string file = scratch.File("out");
  ASSERT_EQ(test_support::RunCommand({"touch", file}).exitCode, 0);
  EXPECT_EQ(WriteWithOutputAt(file.c_str(), "12.345678 MB/s\n"), 0u);
  // Read while standard output is still this process's: it was flushed.
  std::FILE* written = std::fopen(file.c_str(), "r");
  ASSERT_NE(written, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, written), nullptr);
  std::fclose(written);
  EXPECT_STREQ(line, "12.345678 MB/s\n");
  // /dev/full refuses written bytes with ENOSPC, but not until they leave the buffer. The code can
  // come back from this call only if WriteOutput flushes before it returns.
  EXPECT_EQ(WriteWithOutputAt("/dev/full", "12.345678 MB/s\n"), static_cast<ErrorCode>(ENOSPC));
}

// --- Opening where /proc is not there, on a scripted system-call table -------

constexpr int kLookFd = 40;  // the O_PATH look
constexpr int kProcFd = 41;  // the reopen through /proc/self/fd
// The three numbers are never real descriptors: fstat and close are scripted as well. They differ
// so that the list of closed ones shows which was closed, and when.
constexpr int kNodeFd = 42;  // the node opened itself

struct OpenCall {
  std::string path;
  int flags;
};

// What the scripted calls answer, and what they were asked.
struct Script {
  // What fstat tells of kLookFd; `opened` is what it tells of any other descriptor.
  struct stat looked {};
  struct stat opened {};
  int procError = 0;  // errno of the reopen through /proc/self/fd; 0: it works
  std::vector<OpenCall> opens;
  // In the order of closing, which the test compares too.
  std::vector<int> closed;
};
// The table holds plain functions, which can carry no state, so they reach the current test's
// script through this pointer. It is null outside SwappedNodeOpenTest.
Script* script = nullptr;

int ScriptedOpen(const char* path, int flags) {
  script->opens.push_back({path, flags});
  // The flags are asked before the path, so the first look is known by O_PATH alone. The 14 below
  // is the length of "/proc/self/fd/", whatever number follows it.
  if ((flags & O_PATH) != 0) return kLookFd;
  if (std::strncmp(path, "/proc/self/fd/", 14) == 0) {
    if (script->procError == 0) return kProcFd;
    errno = script->procError;
    return -1;
  }
  return kNodeFd;
}

int ScriptedFstat(int fd, struct stat* status) {
  *status = fd == kLookFd ? script->looked : script->opened;
  return 0;
}

int ScriptedClose(int fd) {
  script->closed.push_back(fd);
  return 0;
}

// st_rdev is the device the node stands for; st_dev and st_ino say which file system holds the
// node and which node it is there. The cases below change one of these at a time.
struct stat BlockDevice(unsigned major, unsigned minor, ino_t inode) {
  struct stat status {};
  status.st_mode = S_IFBLK | 0660;
  status.st_rdev = makedev(major, minor);
  status.st_dev = makedev(0, 5);
  status.st_ino = inode;
  return status;
}

// The same numbers as the node looked at, with only the type changed: a comparison of st_rdev
// alone would accept it.
struct stat CharacterDevice() {
  struct stat status = BlockDevice(7, 3, 1234);
  status.st_mode = S_IFCHR | 0660;
  return status;
}

// The same device and inode number on another file system. Inode numbers are unique only within
// one, so st_dev has to be compared too.
struct stat OtherFileSystem() {
  struct stat status = BlockDevice(7, 3, 1234);
  status.st_dev = makedev(0, 6);
  return status;
}

// One way the node at a path can change between the look and the open, and what must come of it.
struct SwappedNode {
  const char* name;
  int procError;       // how the reopen through /proc/self/fd fails
  struct stat opened;  // what the node's own open turns out to be
  OpenFor use;
  int expectedError;     // 0: the open succeeds
  int expectedVolumeFd;  // the descriptor the volume reads; -1 when it fails
};

// GoogleTest finds this by its name and prints the case with it; without it a failure would show
// the struct's raw bytes.
void PrintTo(const SwappedNode& c, std::ostream* out) { *out << c.name; }

class SwappedNodeOpenTest : public ::testing::TestWithParam<SwappedNode> {
 protected:
  void SetUp() override {
    script = &script_;
    platform::systemCalls.open = ScriptedOpen;
    platform::systemCalls.fstat = ScriptedFstat;
    platform::systemCalls.close = ScriptedClose;
  }
  void TearDown() override {
    // The real calls go back before the pointer is cleared, as a scripted call would follow it.
    platform::systemCalls = platform::DefaultSystemCalls();
    script = nullptr;
  }

  Script script_;
};

TEST_P(SwappedNodeOpenTest, OpensOnlyTheBlockDeviceThatWasLookedAt) {
  const SwappedNode& c = GetParam();
  // The look finds the same node in each case: device 7:3, inode 1234. What varies is what the
  // later open turns out to be.
  script_.looked = BlockDevice(7, 3, 1234);
  script_.opened = c.opened;
  script_.procError = c.procError;
  const bool reading = c.use == OpenFor::kReading || c.use == OpenFor::kQueuedReading;

  platform::Volume* volume = nullptr;
  const ErrorCode error = Body().OpenVolume("/dev/loop3", c.use, &volume);

  ASSERT_FALSE(script_.opens.empty());
  EXPECT_EQ(script_.opens[0].path, "/dev/loop3");
  EXPECT_NE(script_.opens[0].flags & O_PATH, 0);
  // Every open is read-only, and only the reading one bypasses the cache.
  for (const OpenCall& open : script_.opens) {
    EXPECT_EQ(open.flags & O_ACCMODE, O_RDONLY) << open.path;
    EXPECT_NE(open.flags & O_CLOEXEC, 0) << open.path;
    // The look is left out, since an O_PATH descriptor does no reading and needs no O_DIRECT.
    if ((open.flags & O_PATH) == 0) {
      EXPECT_EQ((open.flags & O_DIRECT) != 0, reading) << open.path;
    }
  }
  // Three opens are the look, the reopen that failed and the node itself. Where the reopen works
  // or is refused for another reason there are at most two.
  const bool nodeOpened = script_.opens.size() == 3;
  if (c.procError == ENOENT) {
    // Only where /proc/self/fd is missing is the node itself opened: without
    // blocking and without taking a controlling terminal.
    ASSERT_TRUE(nodeOpened);
    EXPECT_EQ(script_.opens[2].path, "/dev/loop3");
    EXPECT_NE(script_.opens[2].flags & O_NONBLOCK, 0);
    EXPECT_NE(script_.opens[2].flags & O_NOCTTY, 0);
  } else {
    EXPECT_LE(script_.opens.size(), 2u);
  }
  if (c.expectedError != 0) {
    EXPECT_EQ(error, static_cast<ErrorCode>(c.expectedError));
    EXPECT_EQ(volume, nullptr);
    // Everything that was opened is closed again: the look, and the node.
    std::vector<int> expectedClosed = {kLookFd};
    // The node is closed before the look. For OtherDeviceNumber, 7:4 is found where 7:3 was looked
    // at, so 42 and then 40 are closed.
    if (nodeOpened) expectedClosed = {kNodeFd, kLookFd};
    EXPECT_EQ(script_.closed, expectedClosed);
    return;
  }
  ASSERT_EQ(error, 0u);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(static_cast<platform::LinuxVolume*>(volume)->fd, c.expectedVolumeFd);
  // On success the look is closed before OpenVolume returns, and the volume keeps one descriptor,
  // which CloseVolume then closes.
  EXPECT_EQ(script_.closed, std::vector<int>{kLookFd});
  Body().CloseVolume(volume);
  EXPECT_EQ(script_.closed, (std::vector<int>{kLookFd, c.expectedVolumeFd}));
}

// ProcReopens describes the opened node as a character device and still expects success: what is
// reached through /proc/self/fd is the node already looked at, so it is not compared again. The
// names become parts of test names, so they must differ and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    WithoutProc, SwappedNodeOpenTest,
    ::testing::Values(
        SwappedNode{"SameDevice_Reading", ENOENT, BlockDevice(7, 3, 1234), OpenFor::kReading, 0,
                    kNodeFd},
        SwappedNode{"SameDevice_Geometry", ENOENT, BlockDevice(7, 3, 1234), OpenFor::kGeometry, 0,
                    kNodeFd},
        SwappedNode{"OtherDeviceNumber", ENOENT, BlockDevice(7, 4, 1234),
                    OpenFor::kQueuedReading, ENOTBLK, -1},
        SwappedNode{"CharacterDeviceOfTheSameNumber", ENOENT, CharacterDevice(),
                    OpenFor::kAlignment, ENOTBLK, -1},
        SwappedNode{"OtherNodeOfTheSameDevice", ENOENT, BlockDevice(7, 3, 999), OpenFor::kReading,
                    ENOTBLK, -1},
        SwappedNode{"NodeOnAnotherFileSystem", ENOENT, OtherFileSystem(), OpenFor::kGeometry,
                    ENOTBLK, -1},
        // With /proc there, the node itself is never opened, and a refused
        // reopen is reported as it is.
        SwappedNode{"ProcReopens", 0, CharacterDevice(), OpenFor::kReading, 0, kProcFd},
        SwappedNode{"ProcRefuses", EACCES, BlockDevice(7, 3, 1234), OpenFor::kReading, EACCES,
                    -1}),
    [](const ::testing::TestParamInfo<SwappedNode>& c) { return std::string(c.param.name); });

// --- Whole runs over the body ------------------------------------------------

// The benchmark in this process over the body.
RunOutcome RunOverTheBody(std::vector<std::string> arguments) {
  return test_support::RunInThisProcess(Body(), std::move(arguments));
}

// Without a newline find gives npos, and the whole text is returned.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The run's start, as JSON gives it, at every depth: the device, its size
// and sector, and at depth the queue's set-up.
TEST_F(LinuxVolumeTest, ARunOverTheBodyMeasuresTheDevice) {
  for (const char* depth : {"1", "8"}) {
    SCOPED_TRACE(depth);
    const RunOutcome run =
        RunOverTheBody({"randread", "--json", "-t", "1", "-q", depth, device_->Argument()});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string start = FirstLine(run.output);
    EXPECT_NE(start.find("\"event\":\"start\""), std::string::npos) << start;
    EXPECT_NE(start.find("\"device\":\"" + device_->Node() + "\""), std::string::npos) << start;
    EXPECT_NE(start.find("\"size_bytes\":8388608"), std::string::npos) << start;
    // io_uring is named at depth 8 and must not appear at depth 1.
    if (std::string(depth) == "8") {
      EXPECT_NE(start.find("\"engine\":\"io_uring\""), std::string::npos) << start;
    } else {
      EXPECT_EQ(start.find("io_uring"), std::string::npos) << start;
    }
    EXPECT_NE(run.output.find("\"event\":\"summary\""), std::string::npos) << run.output;
  }
}

// The third read of a block fails with EIO; the sysfs reads, preads too,
// pass.
void FailTheThirdBlock() {
  // Two blocks are read and the third fails. The count starts again here, so each run that
  // installs this fault fails at the same block.
  preadErrors = {0, 0, EIO};
  preadCalls = 0;
  platform::systemCalls.pread = [](int fd, void* buffer, std::size_t count, off_t offset) {
    // Blocks are known by their size of 1 MiB. Other reads go past the script uncounted, or they
    // would use up its entries and move the failure to another block.
    if (count != (1 << 20)) return platform::DefaultSystemCalls().pread(fd, buffer, count, offset);
    return ScriptedPread(fd, buffer, count, offset);
  };
}

TEST_F(LinuxVolumeTest, AFailedRunOverTheBodyPrintsTheLineOfItsStep) {
  struct Failed {
    std::vector<std::string> arguments;
    const char* output;
    std::function<void()> fault;
  };
  // The numbers are errno values: 2 is ENOENT, 5 EIO, 15 ENOTBLK and 25 ENOTTY. "/dev/null" leads
  // to no device and ends with 2, the code OpenVolume gives for an empty path; "null:" names the
  // node itself and ends with 15, the code for what is no block device.
  const Failed cases[] = {
      {{"randread", "/dev/null"}, "GetDriveGeometryEx() failed: 2\n", [] {}},
      {{"randread", "null:"}, "GetDriveGeometryEx() failed: 15\n", [] {}},
      {{"randread", ".."}, "invalid argument\n", [] {}},
      {{"randread", ":"}, "invalid argument\n", [] {}},
      {{"randread", "..:"}, "GetDriveGeometryEx() failed: 2\n", [] {}},
      // The probe's refused query is a line of its own, and the run goes on.
      {{"randread", device_->Argument()}, "DetectSectorSize() error: 25\nReadFile() failed: 5\n",
       [] {
         // The geometry query does not use BLKPBSZGET, so refusing it stops the sector probe and
         // leaves the geometry intact. The block failure is added to end the run.
         ioctlFault = IoctlFault{BLKPBSZGET, ENOTTY, 0};
         platform::systemCalls.ioctl = FaultyIoctl;
         FailTheThirdBlock();
       }},
      {{"randread", device_->Argument()}, "_aligned_malloc() failed\n",
       [] {
         platform::systemCalls.posix_memalign = [](void**, std::size_t, std::size_t) {
           return ENOMEM;
         };
       }},
      {{"randread", device_->Argument()}, "ReadFile() failed: 5\n", FailTheThirdBlock},
  };
  for (const Failed& c : cases) {
    SCOPED_TRACE(c.arguments.back() + " " + c.output);
    // Installed just before the run and taken back just after it, so a fault reaches neither the
    // checks nor the next case.
    c.fault();
    const RunOutcome run = RunOverTheBody(c.arguments);
    platform::systemCalls = platform::DefaultSystemCalls();
    // The whole output is compared, so a line too many fails as well as a missing one.
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, -1);
  }
}

// --- Keys ----------------------------------------------------------------

int terminalForTheBody = -1;
int terminalOpens = 0;
// Gives the body a duplicate of the test's terminal in place of /dev/tty. The body may close its
// own descriptor, and the test can still read the settings through the first.
int OpenTerminal(const char* path, int flags) {
  if (std::strcmp(path, "/dev/tty") != 0) return platform::DefaultSystemCalls().open(path, flags);
  ++terminalOpens;
  return ::fcntl(terminalForTheBody, F_DUPFD_CLOEXEC, 0);
}

// The keyboard opens once a process. gtest_discover_tests runs each test in
// a process of its own, so this one meets a body that has not opened it;
// where an earlier test in the same process has, it sees no open and fails
// rather than passes.
TEST(LinuxVolumesKeys, ATerminalThatCannotBeAskedHasNoKeyAndKeepsItsSettings) {
  int controller = -1;
  int terminal = -1;
  if (::openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
  }
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);
  // A whole line, as the terminal is still canonical: the key is waiting.
  ASSERT_EQ(::write(controller, "k\n", 2), 2);
  pollfd waiting{terminal, POLLIN, 0};
  // Makes sure that a key really is waiting. Otherwise the false expected from KeyWaiting would
  // prove nothing.
  ASSERT_EQ(::poll(&waiting, 1, 2000), 1) << "the key never reached the terminal";

  terminalForTheBody = terminal;
  terminalOpens = 0;
  platform::systemCalls.open = OpenTerminal;
  // Settings that cannot be read could not be put back either, so the body must answer that no key
  // waits and leave the terminal alone.
  platform::systemCalls.tcgetattr = [](int, termios*) {
    errno = EIO;
    return -1;
  };
  EXPECT_FALSE(Body().KeyWaiting());
  platform::systemCalls = platform::DefaultSystemCalls();
  EXPECT_EQ(terminalOpens, 1);
  termios after{};
  // Asked with the real call on the test's own descriptor. Settings belong to the terminal and not
  // to a descriptor, so a change made through the body's duplicate would show here.
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(test_support::DescribeTerminalChange(before, after), "");
  ::close(terminal);
  ::close(controller);
}

}  // namespace
