// The readers' share of the processor for real: the Linux body's thread
// clock read from another thread, with and without the scheduler's
// statistics, and the program on loop devices, where busy loops on the
// reader's one processor raise the waiting note and a throttled device,
// which the reader mostly sleeps on, does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"
#include "report/notes.h"
#include "support/child_process.h"
#include "support/json_lines.h"
#include "support/read_throttle.h"
#include "support/scratch.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;
constexpr char kWaitingNote[] = "for a processor that other work held";
constexpr char kRunningNote[] = "the processor, not the device, may have limited this run";
constexpr std::int64_t kMillisecond = 1000000;

std::int64_t OwnProcessorNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t WallNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A thread that opens its clock, runs 100 ms of processor time, then
// sleeps until told to end; its times are read from the test's thread.
struct ClockedThread {
  platform::ThreadClock* clock = nullptr;
  bool opened = false;
  std::atomic<bool> spun{false};
  std::atomic<bool> end{false};
  std::int64_t spunFor = 0;  // its own processor clock, as it saw it
  std::thread thread;

  ClockedThread() {
    thread = std::thread([this] {
      opened = platform::LinuxBody().OpenThreadClock(&clock) == 0;
      const std::int64_t start = OwnProcessorNanoseconds();
      while (OwnProcessorNanoseconds() - start < 100 * kMillisecond) {
      }
      spunFor = OwnProcessorNanoseconds() - start;
      spun = true;
      while (!end) ::usleep(1000);
    });
    while (!spun) ::usleep(1000);
  }
  ~ClockedThread() {
    end = true;
    thread.join();
    platform::LinuxBody().CloseThreadClock(clock);
  }
};

TEST(LinuxThreadClock, ReadsAnotherThreadsRunningAndWaitingTimes) {
  const std::int64_t before = WallNanoseconds();
  ClockedThread spinner;
  ASSERT_TRUE(spinner.opened);
  platform::ThreadTimes times;
  ASSERT_EQ(platform::LinuxBody().ReadThreadClock(spinner.clock, &times), 0u);
  const std::int64_t wall = WallNanoseconds() - before;
  EXPECT_GE(times.runningNanoseconds, spinner.spunFor);
  EXPECT_LE(times.runningNanoseconds, wall);
  if (::access("/proc/thread-self/schedstat", R_OK) != 0) {
    GTEST_SKIP() << "no /proc/thread-self/schedstat here: the wait is not known";
  }
  // Not running, it waited at most for the rest of the time.
  EXPECT_GE(times.waitingNanoseconds, 0);
  EXPECT_LE(times.waitingNanoseconds, wall - spinner.spunFor);
}

int RefuseSchedstat(const char* path, int flags) {
  if (std::strstr(path, "schedstat") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  return platform::DefaultSystemCalls().open(path, flags);
}

// The system's own calls put back however the test ends.
struct SystemCallsRestored {
  ~SystemCallsRestored() { platform::systemCalls = platform::DefaultSystemCalls(); }
};

TEST(LinuxThreadClock, WithoutTheSchedulersStatisticsTheWaitIsUnknown) {
  const SystemCallsRestored restored;
  platform::systemCalls.open = RefuseSchedstat;
  ClockedThread spinner;
  ASSERT_TRUE(spinner.opened);
  platform::ThreadTimes times;
  ASSERT_EQ(platform::LinuxBody().ReadThreadClock(spinner.clock, &times), 0u);
  EXPECT_GE(times.runningNanoseconds, spinner.spunFor);
  EXPECT_EQ(times.waitingNanoseconds, -1);
}

// A sparse loop device read with direct I/O where the file system allows.
std::unique_ptr<ScratchLoopDevice> MakeDevice() {
  auto device = std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{64 * kMiB, 0, true, false});
  if (device->Problem().empty() || !LoopDevicesProblem().empty()) return device;
  return std::make_unique<ScratchLoopDevice>(LoopDeviceOptions{64 * kMiB, 0, false, false});
}

bool HasNoteContaining(const json& summary, const std::string& text) {
  for (const json& note : summary["notes"]) {
    if (note.get<std::string>().find(text) != std::string::npos) return true;
  }
  return false;
}

// The last processor this process may run on; -1 where it cannot tell.
int LastProcessor() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  int last = -1;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) last = static_cast<int>(cpu);
  }
  return last;
}

// A shell spinning on one processor, killed when it goes, however the
// test ends.
class BusyLoop {
 public:
  explicit BusyLoop(int processor)
      : pid_(StartChild({"taskset", "-c", std::to_string(processor), "sh", "-c",
                         "while :; do :; done"},
                        ChildOptions{})) {}
  ~BusyLoop() {
    if (pid_ > 0) KillChild(pid_, false);
  }
  BusyLoop(const BusyLoop&) = delete;
  BusyLoop& operator=(const BusyLoop&) = delete;
  bool Started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

void PrintShares(const char* what, const json& summary) {
  std::printf("%s: %.1f MiB/s, readers running %s, waiting for a processor %s\n", what,
              summary["mib_per_s"].get<double>(), summary["cpu_running_share"].dump().c_str(),
              summary["cpu_waiting_share"].dump().c_str());
}

// One reader, and two in threads of their own, on one processor beside
// busy loops.
TEST(ProcessorShareOnADevice, BusyLoopsOnTheReadersProcessorKeepThemWaiting) {
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  if (::access("/proc/thread-self/schedstat", R_OK) != 0) {
    GTEST_SKIP() << "no /proc/thread-self/schedstat here: the wait is not known";
  }
  const std::unique_ptr<ScratchLoopDevice> device = MakeDevice();
  if (!device->Problem().empty()) GTEST_SKIP() << device->Problem();
  const int processor = LastProcessor();
  ASSERT_GE(processor, 0);
  // Three, so that the readers wait whatever else the machine runs.
  std::vector<std::unique_ptr<BusyLoop>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::make_unique<BusyLoop>(processor));
    ASSERT_TRUE(busy.back()->Started());
  }

  for (const char* readers : {"1", "2"}) {
    SCOPED_TRACE(std::string(readers) + " readers");
    const std::vector<json> objects =
        JsonRun(RunCommand({"taskset", "-c", std::to_string(processor), kRandread, "--json",
                            "-t", "3", "-b", "4K", "-j", readers, device->Argument()},
                           30),
                3);
    ASSERT_FALSE(objects.empty());
    const json& summary = objects.back();
    PrintShares((std::string(readers) + " readers with busy loops on their processor").c_str(),
                summary);
    ASSERT_TRUE(summary["cpu_waiting_share"].is_number()) << summary.dump();
    ASSERT_TRUE(summary["cpu_running_share"].is_number()) << summary.dump();
    EXPECT_GE(summary["cpu_waiting_share"].get<double>(), kWaitingShareNoted);
    EXPECT_TRUE(HasNoteContaining(summary, kWaitingNote)) << summary.dump();
    EXPECT_FALSE(HasNoteContaining(summary, kRunningNote)) << summary.dump();
    for (const json& object : objects) {
      if (object["event"] == "interval") {
        EXPECT_TRUE(object["cpu_running_share"].is_number()) << object.dump();
      }
    }
  }
}

TEST(ProcessorShareOnADevice, AReaderOfAThrottledDeviceNeitherWaitsNorRunsMuch) {
  if (const std::string problem = LoopDevicesProblem(); !problem.empty()) GTEST_SKIP() << problem;
  const std::unique_ptr<ScratchLoopDevice> device = MakeDevice();
  if (!device->Problem().empty()) GTEST_SKIP() << device->Problem();
  const ReadThrottle throttle(*device, 50 * kMiB);
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();

  const std::vector<json> objects =
      JsonRun(RunCommand(throttle.Inside({kRandread, "--json", "-t", "4", device->Argument()}), 30),
              3);
  ASSERT_FALSE(objects.empty());
  const json& summary = objects.back();
  PrintShares("throttled to 50 MiB/s", summary);
  ASSERT_TRUE(summary["cpu_running_share"].is_number()) << summary.dump();
  EXPECT_LT(summary["cpu_running_share"].get<double>(), kRunningShareNoted);
  EXPECT_FALSE(HasNoteContaining(summary, kRunningNote)) << summary.dump();
  EXPECT_FALSE(HasNoteContaining(summary, kWaitingNote)) << summary.dump();
}

}  // namespace
