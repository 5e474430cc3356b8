// A run with no argument from a directory on btrfs, whose st_dev names no
// block device (each subvolume has an anonymous one of its own): the volume
// is found from the directory's own mount.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"
#include "support/device_reads.h"
#include "support/loop_device_at_terminal.h"
#include "support/rate_lines.h"
#include "support/scratch.h"
#include "support/terminal_session.h"

namespace {

using namespace test_support;

constexpr char kRandread[] = RANDREAD_BINARY;

std::string DescribeFailure(const std::vector<std::string>& argv, const CommandResult& result) {
  std::string line;
  for (const std::string& argument : argv) line += argument + " ";
  return line + (result.finished ? "exited with " + std::to_string(result.exitCode)
                                 : std::string("did not finish")) +
         ": " + result.output;
}

// A btrfs file system on a loop device, mounted at "<scratch>/top level", with
// a subvolume "sub" that is also mounted by itself (subvol=) at
// "<scratch>/sub vol". The spaces reach mountinfo as \040. All of it is
// unmounted and detached again, also when the test fails.
class ScratchBtrfs {
 public:
  ScratchBtrfs() : device_({256 * kMiB, 0, false, false}) {
    problem_ = device_.Problem();
    if (problem_.empty()) problem_ = directory_.Problem();
    if (!problem_.empty()) return;
    if (!Run({"mkfs.btrfs", "--version"})) {
      problem_ = "mkfs.btrfs is not installed (btrfs-progs): " + problem_;
      return;
    }
    if (!Run({"mkfs.btrfs", "-q", "-f", device_.Node()})) return;
    if (::mkdir(TopLevel().c_str(), 0700) != 0 || ::mkdir(SubvolMount().c_str(), 0700) != 0) {
      problem_ = "cannot make the mount points";
      return;
    }
    if (!Mount({"mount", "-t", "btrfs", device_.Node(), TopLevel()})) {
      problem_ = "cannot mount btrfs here: " + problem_;
      return;
    }
    if (!Run({"btrfs", "subvolume", "create", Subvolume()})) return;
    Mount({"mount", "-t", "btrfs", "-o", "subvol=sub", device_.Node(), SubvolMount()});
  }

  ~ScratchBtrfs() {
    for (auto point = mounted_.rbegin(); point != mounted_.rend(); ++point) {
      RunCommand({"umount", *point});
    }
  }

  ScratchBtrfs(const ScratchBtrfs&) = delete;
  ScratchBtrfs& operator=(const ScratchBtrfs&) = delete;

  const std::string& Problem() const { return problem_; }
  std::string TopLevel() const { return directory_.File("top level"); }
  std::string Subvolume() const { return TopLevel() + "/sub"; }
  std::string SubvolMount() const { return directory_.File("sub vol"); }
  const ScratchLoopDevice& Device() const { return device_; }

  // Mounts something more (unmounted with the rest); true when it worked.
  bool Mount(const std::vector<std::string>& argv) {
    if (!Run(argv)) return false;
    mounted_.push_back(argv.back());
    return true;
  }

 private:
  bool Run(const std::vector<std::string>& argv) {
    const CommandResult result = RunCommand(argv, 60);
    if (result.finished && result.exitCode == 0) return true;
    problem_ = DescribeFailure(argv, result);
    return false;
  }

  ScratchLoopDevice device_;
  ScratchDirectory directory_;
  std::vector<std::string> mounted_;
  std::string problem_;
};

enum class Place { TopLevel, Subvolume, SubvolMount };

std::string DirectoryOf(const ScratchBtrfs& btrfs, Place place) {
  switch (place) {
    case Place::TopLevel:
      return btrfs.TopLevel();
    case Place::Subvolume:
      return btrfs.Subvolume();
    case Place::SubvolMount:
      return btrfs.SubvolMount();
  }
  return std::string();
}

struct RunFrom {
  const char* name;
  Place place;
};

void PrintTo(const RunFrom& c, std::ostream* out) { *out << c.name; }

std::string NameOf(const ::testing::TestParamInfo<RunFrom>& c) { return c.param.name; }

// The file system is the fixture's, so that it outlives the terminal's check
// and the program: a program still running in it (a test that stopped
// early) would keep it from being unmounted.
class RunFromBtrfsTest : public LoopDeviceAtTerminal,
                         public ::testing::WithParamInterface<RunFrom> {
 protected:
  void TearDown() override {
    LoopDeviceAtTerminal::TearDown();
    if (terminalOpen_) Session().WaitForExit(0);
  }

  bool terminalOpen_ = false;
  std::unique_ptr<ScratchBtrfs> btrfs_;
};

TEST_P(RunFromBtrfsTest, MeasuresTheLoopDeviceUnderIt) {
  btrfs_ = std::make_unique<ScratchBtrfs>();
  const ScratchBtrfs& btrfs = *btrfs_;
  if (!btrfs.Problem().empty()) GTEST_SKIP() << btrfs.Problem();
  const std::string directory = DirectoryOf(btrfs, GetParam().place);
  struct stat status {};
  ASSERT_EQ(::stat(directory.c_str(), &status), 0);
  struct stat node {};
  ASSERT_EQ(::stat(btrfs.Device().Node().c_str(), &node), 0);
  ASSERT_NE(status.st_dev, node.st_rdev) << "btrfs's st_dev is anonymous";
  terminalOpen_ = OpenTerminal();
  ASSERT_TRUE(terminalOpen_);
  TerminalSession& session = Session();
  const std::int64_t readBefore = BytesReadFrom(btrfs.Device().Name());

  SessionOptions there;
  there.workingDirectory = directory;
  ASSERT_TRUE(session.Start({kRandread}, there));
  ASSERT_TRUE(session.WaitForLines(1, 5.0)) << session.TerminalText();
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(5.0), ExitedWith(0)) << session.TerminalText();

  ASSERT_NO_FATAL_FAILURE(ExpectIntervalsThenAverage(TextsOf(session.Lines()), 1));
  // The blocks came from the loop device under the file system; what btrfs
  // itself reads for a stat is far less.
  EXPECT_GE(BytesReadFrom(btrfs.Device().Name()) - readBefore, 4 * kMiB);
}

INSTANTIATE_TEST_SUITE_P(Places, RunFromBtrfsTest,
                         ::testing::Values(RunFrom{"TopLevel", Place::TopLevel},
                                           RunFrom{"Subvolume", Place::Subvolume},
                                           RunFrom{"SubvolMount", Place::SubvolMount}),
                         NameOf);

// --- The directory's mount, by its ID and by its mount point ---------------

int StatxRefused(int, const char*, int, unsigned int, struct statx*) {
  errno = ENOSYS;
  return -1;
}

// A kernel before 5.8 answers statx but not with a mount ID.
int StatxWithoutMountId(int directoryFd, const char* path, int flags, unsigned int mask,
                        struct statx* status) {
  const int result = ::statx(directoryFd, path, flags, mask, status);
  status->stx_mask &= ~static_cast<unsigned int>(STATX_MNT_ID);
  return result;
}

struct FoundMount {
  const char* name;
  Place place;
  bool coveredAfterEntering;  // a tmpfs mounted over the directory once entered
  decltype(platform::SystemCalls::statx) statx;  // nullptr: the system's own
  bool findsTheDevice;  // else the plain directory
};

void PrintTo(const FoundMount& c, std::ostream* out) { *out << c.name; }

class FoundMountTest : public ::testing::TestWithParam<FoundMount> {
 protected:
  void SetUp() override {
    saved_ = platform::systemCalls;
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    home_ = cwd;
    std::free(cwd);
  }
  void TearDown() override {
    platform::systemCalls = saved_;
    EXPECT_EQ(::chdir(home_.c_str()), 0);
  }

  platform::SystemCalls saved_{};
  std::string home_;
};

TEST_P(FoundMountTest, QualifiesTheDirectoryWithItsMountsDevice) {
  const FoundMount& c = GetParam();
  ScratchBtrfs btrfs;
  if (!btrfs.Problem().empty()) GTEST_SKIP() << btrfs.Problem();
  const std::string directory = DirectoryOf(btrfs, c.place);
  ASSERT_EQ(::chdir(directory.c_str()), 0);
  if (c.coveredAfterEntering) {
    ASSERT_TRUE(btrfs.Mount({"mount", "-t", "tmpfs", "tmpfs", directory})) << btrfs.Problem();
  }
  if (c.statx != nullptr) platform::systemCalls.statx = c.statx;

  platform::ResolvedVolume found;
  platform::ResolveFailure failure;
  const bool resolved = platform::LinuxBody().ResolveVolume(nullptr, &found, &failure);
  EXPECT_EQ(::chdir(home_.c_str()), 0);  // out, before the mounts go

  ASSERT_TRUE(resolved) << failure.operation << " " << failure.code << " " << failure.why;
  EXPECT_EQ(found.path, directory);
  EXPECT_EQ(found.devicePath, c.findsTheDevice ? btrfs.Device().Node() : std::string());
  EXPECT_EQ(found.noDeviceCode, c.findsTheDevice ? 0u : static_cast<platform::ErrorCode>(ENODEV));
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, FoundMountTest,
    ::testing::Values(
        // Where statx cannot say, the longest mount point over the directory,
        // its \040 decoded.
        FoundMount{"NoStatx_TopLevel", Place::TopLevel, false, StatxRefused, true},
        FoundMount{"NoStatx_Subvolume", Place::Subvolume, false, StatxRefused, true},
        FoundMount{"NoStatx_SubvolMount", Place::SubvolMount, false, StatxRefused, true},
        FoundMount{"NoMountId_SubvolMount", Place::SubvolMount, false, StatxWithoutMountId, true},
        // A tmpfs mounted over the directory after it was entered: the mount
        // ID still finds btrfs under it; the mount points can only name the
        // tmpfs, which has no device.
        FoundMount{"Covered_ByMountId", Place::SubvolMount, true, nullptr, true},
        FoundMount{"Covered_ByMountPoint", Place::SubvolMount, true, StatxRefused, false}),
    [](const ::testing::TestParamInfo<FoundMount>& c) { return std::string(c.param.name); });

}  // namespace
