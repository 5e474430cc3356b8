// A device of known speed for tests: a cgroup that limits its members'
// reads of one device to a rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace test_support {

// cgroup v1's blkio throttle where it is mounted, else cgroup v2's io.max.
// Removed, with anything left in it, by the destructor. A throttle that
// cannot be made says why in Problem(), for the test to skip with.
class ReadThrottle {
 public:
  ReadThrottle(const ScratchLoopDevice& device, std::uint64_t bytesPerSecond);
  ~ReadThrottle();
  ReadThrottle(const ReadThrottle&) = delete;
  ReadThrottle& operator=(const ReadThrottle&) = delete;

  const std::string& Problem() const { return problem_; }

  // argv run as a member of the cgroup, from its first instruction.
  std::vector<std::string> Inside(const std::vector<std::string>& argv) const;

 private:
  void Make(const std::string& path, const std::string& file, const std::string& rule);

  std::string path_;
  std::string problem_;
};

}  // namespace test_support
