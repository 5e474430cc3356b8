// The in-process run and the memory on small pages, as the device tests use
// them: what they hand back must be what happened, and a run must leave the
// test's own standard output as it found it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/system.h"
#include "support/in_process_run.h"
#include "support/small_pages.h"

namespace {

using namespace test_support;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A name that is refused before any device is looked at needs no root.
TEST(InProcessRunTest, HandsBackTheWholeOutputAndStatusAndPutsStandardOutputBack) {
  struct stat before {};
  ASSERT_EQ(::fstat(1, &before), 0);
  // Unflushed output of the test's own stays out of the run's.
  std::printf("(written before the run) ");
  const RunOutcome run = RunInThisProcess(platform::LinuxBody(), {"randread", ".."});
  std::printf("(written after the run)\n");
  std::fflush(stdout);
  EXPECT_EQ(run.output, "invalid argument\n");
  EXPECT_EQ(run.status, -1);
  struct stat after {};
  ASSERT_EQ(::fstat(1, &after), 0);
  EXPECT_TRUE(SameFile(before, after)) << "standard output was not put back";
}

// The mapping's flags in /proc/self/smaps, "" when it is not found.
std::string FlagsOfMappingAt(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

TEST(SmallPagesTest, IsZeroedAndMarkedNeverForHugePages) {
  constexpr std::size_t kBytes = 4 << 20;
  const SmallPages small(kBytes);
  ASSERT_NE(small.get(), nullptr);
  const auto* bytes = static_cast<const unsigned char*>(small.get());
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[kBytes - 1], 0);
  const std::string flags = FlagsOfMappingAt(small.get());
  EXPECT_NE(flags.find(" nh"), std::string::npos) << flags;
}

}  // namespace
