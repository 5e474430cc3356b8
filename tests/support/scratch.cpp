/*
 * Provides the temporary resources tests need, and the command runner that sets them up.
 * RunCommand starts a child, collects its output and waits for it under one deadline; the loop
 * device and mount classes call losetup, mount and umount through it. Constructors do not throw
 * for a failed step but store a reason in problem_ and stop. Each destructor undoes only what was
 * recorded as done, through path_, node_ or mounted_. The device and the mount each hold a
 * ScratchDirectory, which is removed after their own destructor body has released what uses it.
 */
#include "support/scratch.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "support/child_process.h"
#include "support/text_lines.h"

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsLeft(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& argument : argv) line += (line.empty() ? "" : " ") + argument;
  return line;
}

std::string DescribeFailure(const std::vector<std::string>& argv, const CommandResult& result) {
  return "`" + Joined(argv) + "` " +
         (result.finished ? "exited with " + std::to_string(result.exitCode)
                          : std::string("did not finish")) +
         ": " + Trimmed(result.output);
}

// Pseudo-random bytes, so that a filled image holds no runs a device or a
// file system could shortcut.
void FillWithNoise(std::vector<unsigned char>* block, std::uint64_t* state) {
  // Works in whole 8-byte words, so a remainder shorter than that is left as it was. The state
  // carries over between calls, which makes successive blocks differ; it must not start at 0,
  // since shifts and xors would keep it there.
  for (std::size_t i = 0; i + 8 <= block->size(); i += 8) {
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    std::memcpy(block->data() + i, state, 8);
  }
}

std::string WriteImage(const std::string& path, const LoopDeviceOptions& options) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
  std::string problem;
  // Sets the full size at once, so an image that is not filled stays a file of holes that reads as
  // zeros.
  if (::ftruncate(fd, options.size) != 0) problem = std::strerror(errno);
  if (options.filled) {
    std::vector<unsigned char> block(static_cast<std::size_t>(kMiB));
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::int64_t written = 0; problem.empty() && written < options.size;) {
      FillWithNoise(&block, &state);
      // The last chunk is cut to what remains: an image of two and a half blocks is written as
      // one, one and a half.
      const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(kMiB, options.size - written));
      const ssize_t count = ::pwrite(fd, block.data(), chunk, written);
      if (count <= 0) problem = std::strerror(errno);
      written += count;
    }
  }
  ::close(fd);
  return problem.empty() ? std::string() : "cannot write " + path + ": " + problem;
}

bool DirectIoIsOn(const std::string& loopName) {
  // If the file cannot be opened or read, state keeps its '0' and direct I/O counts as off.
  std::ifstream dio("/sys/block/" + loopName + "/loop/dio");
  char state = '0';
  dio >> state;
  return state == '1';
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, double timeoutSeconds) {
  CommandResult result;
  int output[2];
  if (argv.empty() || ::pipe2(output, O_CLOEXEC) != 0) return result;
  ChildOptions options;
  options.output = output[1];
  const pid_t pid = StartChild(argv, options);
  ::close(output[1]);
  if (pid < 0) {
    ::close(output[0]);
    return result;
  }

  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(timeoutSeconds));
  // Reading comes before waiting, because a child that fills the pipe would block and never exit.
  // Both share the deadline: if reading takes 3 of 10 seconds, 7 are left for the wait.
  CollectOutput(output[0], timeoutSeconds, &result.output);
  ::close(output[0]);

  int status = 0;
  if (!WaitForChild(pid, SecondsLeft(deadline), &status)) {
    KillChild(pid, false);
    return result;
  }
  result.finished = true;
  // A child ended by a signal has no exit status and gets -1, which no normal exit (0 to 255) can
  // give.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string RootProblem() {
  if (::geteuid() == 0) return std::string();
  return "needs root (loop devices, mounts, raw block devices); running as uid " +
         std::to_string(::geteuid());
}

std::string LoopDevicesProblem() {
  std::string problem = RootProblem();
  if (!problem.empty()) return problem;
  if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices here (/dev/loop-control)";
  const CommandResult losetup = RunCommand({"losetup", "--version"});
  // A missing program still finishes here, because the child exits with 127 when exec fails, so
  // the exit code has to be checked too.
  if (!losetup.finished || losetup.exitCode != 0) return "losetup is not installed (util-linux)";
  return std::string();
}

ScratchDirectory::ScratchDirectory() : ScratchDirectory(std::string()) {}

ScratchDirectory::ScratchDirectory(const std::string& parent) {
  const char* base = std::getenv("TMPDIR");
  // An explicit parent wins, then a TMPDIR that is set and not empty, then /tmp.
  std::string pattern = !parent.empty()                      ? parent
                        : base != nullptr && *base != '\0' ? std::string(base)
                                                             : std::string("/tmp");
  pattern += "/randread-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards. path_ is set
  // only on success, and the destructor removes nothing without it.
  if (::mkdtemp(&pattern[0]) == nullptr) {
    problem_ = "cannot make a scratch directory " + pattern + ": " + std::strerror(errno);
    return;
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The overload with an error code reports a failed removal without throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

ScratchLoopDevice::ScratchLoopDevice(const LoopDeviceOptions& options)
    : ScratchLoopDevice(options, std::string()) {}

ScratchLoopDevice::ScratchLoopDevice(const LoopDeviceOptions& options, const std::string& parent)
    : directory_(parent) {
  problem_ = LoopDevicesProblem();
  if (problem_.empty()) problem_ = directory_.Problem();
  if (!problem_.empty()) return;
  image_ = directory_.File("device.img");
  problem_ = WriteImage(image_, options);
  if (!problem_.empty()) return;

  std::vector<std::string> argv = {"losetup", "--find", "--show"};
  if (options.sectorSize != 0) argv.push_back("--sector-size=" + std::to_string(options.sectorSize));
  if (options.directIo) argv.push_back("--direct-io=on");
  argv.push_back(image_);
  const CommandResult attach = RunCommand(argv);
  // For output of a single line, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is taken as the name.
  const std::string node = Trimmed(attach.output);
  // losetup may warn before the name (direct I/O refused): the name is the last line.
  const std::string lastLine = node.substr(node.find_last_of('\n') + 1);
  if (!attach.finished || attach.exitCode != 0 || lastLine.compare(0, 9, "/dev/loop") != 0) {
    problem_ = "cannot attach a loop device: " + DescribeFailure(argv, attach);
    return;
  }
  // Recorded before the direct I/O check, so the destructor detaches the device even when that
  // check sets a problem.
  node_ = lastLine;
  if (options.directIo && !DirectIoIsOn(Name())) {
    problem_ = "the loop device over " + image_ + " runs without direct I/O (the file system refused it)";
  }
}

ScratchLoopDevice::~ScratchLoopDevice() {
  // Runs before the directory_ member is destroyed, so the device is detached before its image
  // file is deleted.
  if (!node_.empty()) RunCommand({"losetup", "--detach", node_});
}

std::string ScratchLoopDevice::Name() const {
  // "/dev/loop3" becomes "loop3", the form used under /sys/block.
  return node_.compare(0, 5, "/dev/") == 0 ? node_.substr(5) : node_;
}

// When the node cannot be opened the outputs are left untouched. When a query fails they are still
// written, with 0 for a value that was not obtained.
bool ScratchLoopDevice::QuerySize(std::int64_t* bytes, unsigned* physicalSectorSize) const {
  const int fd = ::open(node_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint64_t size = 0;
  unsigned physical = 0;
  const bool asked = ::ioctl(fd, BLKGETSIZE64, &size) == 0 && ::ioctl(fd, BLKPBSZGET, &physical) == 0;
  ::close(fd);
  *bytes = static_cast<std::int64_t>(size);
  *physicalSectorSize = physical;
  return asked;
}

// Changes only the backing file; the loop device keeps its old size until ReloadCapacity makes it
// look again. Both return an empty string on success.
std::string ScratchLoopDevice::ResizeImage(std::int64_t bytes) const {
  if (::truncate(image_.c_str(), bytes) != 0) return "truncate " + image_ + ": " + std::strerror(errno);
  return std::string();
}

std::string ScratchLoopDevice::ReloadCapacity() const {
  const std::vector<std::string> argv = {"losetup", "--set-capacity", node_};
  const CommandResult reload = RunCommand(argv);
  return reload.finished && reload.exitCode == 0 ? std::string() : DescribeFailure(argv, reload);
}

ScratchMount::ScratchMount(const std::string& type, const std::string& source) {
  problem_ = RootProblem();
  if (problem_.empty()) problem_ = directory_.Problem();
  if (!problem_.empty()) return;
  const std::vector<std::string> argv = {"mount", "-t", type, source, directory_.Path()};
  const CommandResult mount = RunCommand(argv);
  if (!mount.finished || mount.exitCode != 0) {
    problem_ = "cannot mount: " + DescribeFailure(argv, mount);
    return;
  }
  // Set only once mount has succeeded, so the destructor never unmounts a directory that was not
  // mounted here.
  mounted_ = true;
}

ScratchMount::~ScratchMount() {
  if (!mounted_) return;
  const CommandResult unmount = RunCommand({"umount", directory_.Path()});
  // Still busy: detach it lazily rather than let the directory's removal
  // reach into the mounted file system.
  if (!unmount.finished || unmount.exitCode != 0) RunCommand({"umount", "--lazy", directory_.Path()});
}

}  // namespace test_support
