/*
 * Holds one loop device to a read rate by writing rules into the files of a cgroup made for it.
 * The constructor looks up the device's number, picks v1 or v2, makes the directory and sets the
 * first limit through Change(). path_ stays empty until the directory exists, and both Change()
 * and the destructor test it. A failed step leaves its reason in problem_, yet a directory whose
 * limit could not be written is still removed.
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
#include <utility>

#include "support/text_lines.h"

namespace test_support {
namespace {

bool WriteTo(const std::string& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close() may overwrite errno, which callers turn into their messages.
  const int error = errno;
  ::close(fd);
  errno = error;
  return written;
}

bool HasWord(const std::string& text, const std::string& word) {
  // The added spaces restrict the match to whole words: "io" is found in "cpu io memory" but not
  // in "cpuio memory".
  return (" " + Trimmed(text) + " ").find(" " + word + " ") != std::string::npos;
}

// Where the unified hierarchy is mounted; "" when nowhere.
std::string CgroupTwoRoot() {
  for (const std::string& line : SplitLines(ReadWholeFile("/proc/self/mounts"))) {
    char source[256];
    char target[256];
    char type[64];
    if (std::sscanf(line.c_str(), "%255s %255s %63s", source, target, type) == 3 &&
        std::string(type) == "cgroup2") {
      return target;
    }
  }
  return std::string();
}

}  // namespace

ReadThrottle::ReadThrottle(const ScratchLoopDevice& device, std::uint64_t bytesPerSecond)
    : ReadThrottle(device, ReadLimit{bytesPerSecond, 0}) {}

ReadThrottle::ReadThrottle(const ScratchLoopDevice& device, const ReadLimit& limit) {
  majorMinor_ = Trimmed(ReadWholeFile("/sys/block/" + device.Name() + "/dev"));
  if (majorMinor_.empty()) {
    problem_ = "cannot read the device number of " + device.Node();
    return;
  }
  // Unique among the tests that run at once: a loop device is one test's.
  const std::string name = "/randread-test-" + std::to_string(::getpid()) + "-" + device.Name() +
                           "-" + std::to_string(limit.bytesPerSecond) + "-" +
                           std::to_string(limit.readsPerSecond);
  const std::string v1 = "/sys/fs/cgroup/blkio";
  const std::string v2 = CgroupTwoRoot();
  if (::access((v1 + "/blkio.throttle.read_iops_device").c_str(), F_OK) == 0) {
    Make(v1 + name);
  } else if (!v2.empty() && HasWord(ReadWholeFile(v2 + "/cgroup.controllers"), "io")) {
    // A child cgroup gets io.max only once its parent lists io here, so this precedes Make(). The
    // destructor does not undo it.
    if (!HasWord(ReadWholeFile(v2 + "/cgroup.subtree_control"), "io") &&
        !WriteTo(v2 + "/cgroup.subtree_control", "+io")) {
      problem_ = "cannot enable the io controller in " + v2 + ": " + std::strerror(errno);
      return;
    }
    unified_ = true;
    Make(v2 + name);
  } else {
    problem_ = "no read throttle here: neither cgroup v1's blkio (" + v1 +
               ") nor cgroup v2's io controller";
  }
  // After a failed Make(), Change() would replace the real reason with "no cgroup to limit".
  if (problem_.empty()) problem_ = Change(limit);
}

std::string ReadThrottle::Change(const ReadLimit& limit) const {
  if (path_.empty()) return "no cgroup to limit";
  // Each side's word for "no limit": v1 removes the rule given 0.
  const auto v1Rule = [&](std::uint64_t value) { return majorMinor_ + " " + std::to_string(value); };
  const auto v2Value = [](std::uint64_t value) {
    return value == 0 ? std::string("max") : std::to_string(value);
  };
  std::vector<std::pair<std::string, std::string>> writes;
  if (unified_) {
    // For device 7:3 and the limit {1048576, 0} this writes "7:3 rbps=1048576 riops=max".
    writes.emplace_back("io.max", majorMinor_ + " rbps=" + v2Value(limit.bytesPerSecond) +
                                      " riops=" + v2Value(limit.readsPerSecond));
  } else {
    writes.emplace_back("blkio.throttle.read_bps_device", v1Rule(limit.bytesPerSecond));
    writes.emplace_back("blkio.throttle.read_iops_device", v1Rule(limit.readsPerSecond));
  }
  for (const auto& [file, rule] : writes) {
    if (!WriteTo(path_ + "/" + file, rule)) {
      return "cannot write \"" + rule + "\" to " + path_ + "/" + file + ": " + std::strerror(errno);
    }
  }
  return std::string();
}

ReadThrottle::~ReadThrottle() {
  if (path_.empty()) return;
  // Anything still in it is a run of this test that outlived its wait.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // rmdir() fails while a process remains, and a killed one takes a moment to go. Rereading the
    // list each round also catches children started since; 50 rounds of 100 ms give about five
    // seconds.
    for (const std::string& pid : SplitLines(ReadWholeFile(path_ + "/cgroup.procs"))) {
      if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }
    if (::rmdir(path_.c_str()) == 0) return;
    ::usleep(100000);
  }
  ADD_FAILURE() << "cannot remove the cgroup " << path_ << ": " << std::strerror(errno);
}

std::vector<std::string> ReadThrottle::Inside(const std::vector<std::string>& argv) const {
  // The second "sh" is $0, so $1 is the cgroup.procs path and shift leaves just argv. exec keeps
  // the pid that was written; if that write fails, argv does not run.
  std::vector<std::string> command = {"sh", "-c", "echo $$ > \"$1\" && shift && exec \"$@\"",
                                      "sh", path_ + "/cgroup.procs"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

void ReadThrottle::Make(const std::string& path) {
  // An existing directory fails too, so path_ never names a cgroup this object did not make, whose
  // members the destructor would kill.
  if (::mkdir(path.c_str(), 0755) != 0) {
    problem_ = "cannot make the cgroup " + path + ": " + std::strerror(errno);
    return;
  }
  path_ = path;
}

}  // namespace test_support
