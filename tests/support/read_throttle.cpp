/*
 * Limits how fast processes may read a loop device by making a cgroup and writing a rate rule for
 * the device's number into it. The constructor picks the v1 or v2 interface by looking at which
 * control files exist, and leaves a reason in problem_ when neither works. Inside wraps a command
 * so that it joins the group before it runs, and the destructor kills the remaining members and
 * removes the group.
 */
#include "support/read_throttle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "support/text_lines.h"

namespace test_support {
namespace {

bool WriteTo(const std::string& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close may change errno, and callers build their message from it after this returns.
  const int error = errno;
  ::close(fd);
  errno = error;
  return written;
}

bool HasWord(const std::string& text, const std::string& word) {
  // Spaces on both sides make only whole words match: "io" is found in "cpu io memory" but not in
  // "cpu blkio".
  return (" " + Trimmed(text) + " ").find(" " + word + " ") != std::string::npos;
}

// Where the unified hierarchy is mounted; "" when nowhere.
std::string CgroupTwoRoot() {
  for (const std::string& line : SplitLines(ReadWholeFile("/proc/self/mounts"))) {
    char source[256];
    char target[256];
    char type[64];
    // The widths are one less than each array's size, leaving room for the terminating null.
    if (std::sscanf(line.c_str(), "%255s %255s %63s", source, target, type) == 3 &&
        std::string(type) == "cgroup2") {
      return target;
    }
  }
  return std::string();
}

}  // namespace

ReadThrottle::ReadThrottle(const ScratchLoopDevice& device, std::uint64_t bytesPerSecond) {
  const std::string majorMinor = Trimmed(ReadWholeFile("/sys/block/" + device.Name() + "/dev"));
  if (majorMinor.empty()) {
    problem_ = "cannot read the device number of " + device.Node();
    return;
  }
  const std::string name =
      "/randread-test-" + std::to_string(::getpid()) + "-" + std::to_string(bytesPerSecond);
  const std::string v1 = "/sys/fs/cgroup/blkio";
  const std::string v2 = CgroupTwoRoot();
  if (::access((v1 + "/blkio.throttle.read_bps_device").c_str(), F_OK) == 0) {
    Make(v1 + name, "blkio.throttle.read_bps_device",
         majorMinor + " " + std::to_string(bytesPerSecond));
  } else if (!v2.empty() && HasWord(ReadWholeFile(v2 + "/cgroup.controllers"), "io")) {
    if (!HasWord(ReadWholeFile(v2 + "/cgroup.subtree_control"), "io") &&
        !WriteTo(v2 + "/cgroup.subtree_control", "+io")) {
      problem_ = "cannot enable the io controller in " + v2 + ": " + std::strerror(errno);
      return;
    }
    Make(v2 + name, "io.max", majorMinor + " rbps=" + std::to_string(bytesPerSecond));
  } else {
    problem_ = "no read throttle here: neither cgroup v1's blkio (" + v1 +
               ") nor cgroup v2's io controller";
  }
}

ReadThrottle::~ReadThrottle() {
  if (path_.empty()) return;
  // Anything still in it is a run of this test that outlived its wait.
  for (int attempt = 0; attempt < 50; ++attempt) {
    for (const std::string& pid : SplitLines(ReadWholeFile(path_ + "/cgroup.procs"))) {
      if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }
    // rmdir fails while the group has members, and killed processes take a moment to go. Fifty
    // tries 100 ms apart allow about five seconds.
    if (::rmdir(path_.c_str()) == 0) return;
    ::usleep(100000);
  }
  ADD_FAILURE() << "cannot remove the cgroup " << path_ << ": " << std::strerror(errno);
}

std::vector<std::string> ReadThrottle::Inside(const std::vector<std::string>& argv) const {
  // The shell writes its own pid to "$1", the cgroup.procs path, and shifts it away, leaving argv
  // in "$@". exec keeps the pid, so the command starts as a member.
  std::vector<std::string> command = {"sh", "-c", "echo $$ > \"$1\" && shift && exec \"$@\"",
                                      "sh", path_ + "/cgroup.procs"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

void ReadThrottle::Make(const std::string& path, const std::string& file,
                        const std::string& rule) {
  if (::mkdir(path.c_str(), 0755) != 0) {
    problem_ = "cannot make the cgroup " + path + ": " + std::strerror(errno);
    return;
  }
  // Set before the rule is written, so that the destructor removes the directory even when the
  // write fails.
  path_ = path;
  if (!WriteTo(path + "/" + file, rule)) {
    problem_ = "cannot write \"" + rule + "\" to " + path + "/" + file + ": " + std::strerror(errno);
  }
}

}  // namespace test_support
