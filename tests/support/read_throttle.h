// A device of known speed for tests: a cgroup that limits its members'
// reads of one device to a rate of bytes, of reads, or both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace test_support {

// Per second; 0 is no limit.
struct ReadLimit {
  std::uint64_t bytesPerSecond = 0;
  std::uint64_t readsPerSecond = 0;
};

// cgroup v1's blkio throttle where it is mounted, else cgroup v2's io.max.
// Removed, with anything left in it, by the destructor. A throttle that
// cannot be made says why in Problem(), for the test to skip with.
class ReadThrottle {
 public:
  ReadThrottle(const ScratchLoopDevice& device, std::uint64_t bytesPerSecond);
  ReadThrottle(const ScratchLoopDevice& device, const ReadLimit& limit);
  ~ReadThrottle();
  ReadThrottle(const ReadThrottle&) = delete;
  ReadThrottle& operator=(const ReadThrottle&) = delete;

  const std::string& Problem() const { return problem_; }

  // argv run as a member of the cgroup, from its first instruction.
  std::vector<std::string> Inside(const std::vector<std::string>& argv) const;

  // A new limit, also for the reads the throttle holds now: ReadLimit{}
  // lets them through at once, so that a test need not wait for a slow
  // device to drain. Returns "" or what went wrong.
  std::string Change(const ReadLimit& limit) const;

 private:
  void Make(const std::string& path);

  std::string majorMinor_;
  bool unified_ = false;  // cgroup v2's io.max, not v1's blkio
  std::string path_;
  std::string problem_;
};

}  // namespace test_support
