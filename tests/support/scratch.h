// Scratch resources for tests that run the real program on Linux: commands
// with a bounded wait, temporary directories, loop devices over image files
// and mounts. Every resource is removed by its destructor, also when the test
// that made it fails.
//
// A resource that cannot be made (not root, no loop device) is not an error
// of the test: it reports why in Problem(), and the test skips with it:
//
//   ScratchLoopDevice device(LoopDeviceOptions{});
//   if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

inline constexpr std::int64_t kMiB = std::int64_t{1} << 20;

struct CommandResult {
  bool finished = false;  // false: still running at the deadline, then killed
  int exitCode = -1;      // the exit code when it exited, -1 otherwise
  std::string output;     // standard output and standard error, interleaved
};

// Runs argv[0] (looked up in PATH) with no terminal and standard input from
// /dev/null, waiting at most timeoutSeconds.
CommandResult RunCommand(const std::vector<std::string>& argv, double timeoutSeconds = 30);

// "" when this process runs as root, otherwise why a test needs it.
std::string RootProblem();

// "" when loop devices can be made here, otherwise why not.
std::string LoopDevicesProblem();

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds.
class ScratchDirectory {
 public:
  ScratchDirectory();
  // Under `parent` instead; empty is $TMPDIR (or /tmp).
  explicit ScratchDirectory(const std::string& parent);
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& Problem() const { return problem_; }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::string problem_;
};

struct LoopDeviceOptions {
  std::int64_t size = 64 * kMiB;
  unsigned sectorSize = 0;  // losetup --sector-size; 0 keeps the default of 512
  bool directIo = false;    // losetup --direct-io=on; refused, it is a Problem()
  bool filled = false;      // pseudo-random bytes instead of a sparse hole
};

// A loop device attached to an image file in its own scratch directory;
// detached, and the image removed, by the destructor.
class ScratchLoopDevice {
 public:
  explicit ScratchLoopDevice(const LoopDeviceOptions& options);
  // With the image's scratch directory under `parent` (a tmpfs ScratchMount
  // puts the device in memory); empty is $TMPDIR (or /tmp).
  ScratchLoopDevice(const LoopDeviceOptions& options, const std::string& parent);
  ~ScratchLoopDevice();
  ScratchLoopDevice(const ScratchLoopDevice&) = delete;
  ScratchLoopDevice& operator=(const ScratchLoopDevice&) = delete;

  const std::string& Problem() const { return problem_; }
  const std::string& Node() const { return node_; }        // "/dev/loop3"
  std::string Name() const;                                // "loop3"
  std::string Argument() const { return Name() + ":"; }    // "loop3:", as a user names it
  const std::string& ImagePath() const { return image_; }

  // The device's size and physical sector size as the kernel reports them
  // now (BLKGETSIZE64, BLKPBSZGET); false if it cannot be asked.
  bool QuerySize(std::int64_t* bytes, unsigned* physicalSectorSize) const;

  // Cuts or extends the image file. The device notices only if told, as
  // `losetup -c` tells it. Returns "" or what went wrong.
  std::string ResizeImage(std::int64_t bytes) const;
  std::string ReloadCapacity() const;

 private:
  ScratchDirectory directory_;
  std::string image_;
  std::string node_;
  std::string problem_;
};

// A file system mounted on a scratch directory; unmounted by the destructor.
class ScratchMount {
 public:
  // Runs `mount -t type source <dir>`; type "tmpfs" with source "tmpfs"
  // makes a memory file system.
  ScratchMount(const std::string& type, const std::string& source);
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  const std::string& Problem() const { return problem_; }
  const std::string& Path() const { return directory_.Path(); }

 private:
  ScratchDirectory directory_;
  bool mounted_ = false;
  std::string problem_;
};

}  // namespace test_support
