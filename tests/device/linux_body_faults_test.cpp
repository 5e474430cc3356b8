// The Linux body's error paths, reached by making its system calls fail on
// cue through platform::systemCalls, as SQLite's test VFS does: a refused
// sector-size query, a read failing at the Nth block, memory refused, a
// terminal that cannot be asked. Every fault counts the calls it sees, so
// each test also shows that its fault fired.
//
// The body opens the keyboard once per process. gtest_discover_tests runs
// each test in a process of its own, so every test here meets a fresh body;
// where an earlier test in the same process has opened it already, the
// terminal test sees no open and fails rather than passes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/system.h"
#include "platform/linux/system_calls.h"
#include "volume/block_size.h"
#include "support/in_process_run.h"
#include "support/scratch.h"
#include "support/terminal_session.h"

namespace {

// The Nth call fails with `error`; 0 never fails.
struct Countdown {
  int calls = 0;
  int failAt = 0;
  int error = 0;
};

bool CallFails(Countdown* countdown) {
  ++countdown->calls;
  if (countdown->calls != countdown->failAt) return false;
  errno = countdown->error;
  return true;
}

struct Faults {
  Countdown reads;                // pread of a block (the sysfs reads are not counted)
  Countdown physicalSectorQuery;  // ioctl BLKPBSZGET, no other request
  Countdown memory;               // posix_memalign
  Countdown terminalQuery;        // tcgetattr
  int opens = 0;                  // descriptors the body got...
  int closes = 0;                 // ...and gave back
  int terminalOpens = 0;
  // What "/dev/tty" opens; -1 is no controlling terminal (ENXIO), so that a
  // run ends by its fault alone, also when the tests run from a terminal.
  int terminal = -1;
};

// The table holds plain function pointers, so what they count lives here.
Faults faults;
const platform::SystemCalls kSystem = platform::DefaultSystemCalls();

int CountedOpen(const char* path, int flags) {
  int fd = -1;
  if (std::strcmp(path, "/dev/tty") == 0) {
    ++faults.terminalOpens;
    if (faults.terminal < 0) errno = ENXIO;
    else fd = ::fcntl(faults.terminal, F_DUPFD_CLOEXEC, 0);
  } else {
    fd = kSystem.open(path, flags);
  }
  if (fd >= 0) ++faults.opens;
  return fd;
}

int CountedClose(int fd) {
  ++faults.closes;
  return kSystem.close(fd);
}

int FaultyIoctl(int fd, unsigned long request, void* argument) {
  if (request == BLKPBSZGET && CallFails(&faults.physicalSectorQuery)) return -1;
  return kSystem.ioctl(fd, request, argument);
}

ssize_t FaultyPread(int fd, void* buffer, std::size_t count, off_t offset) {
  if (count == BlockSize && CallFails(&faults.reads)) return -1;
  return kSystem.pread(fd, buffer, count, offset);
}

int FaultyTcgetattr(int fd, termios* settings) {
  if (CallFails(&faults.terminalQuery)) return -1;
  return kSystem.tcgetattr(fd, settings);
}

int FaultyPosixMemalign(void** memory, std::size_t alignment, std::size_t size) {
  if (CallFails(&faults.memory)) return faults.memory.error;
  return kSystem.posix_memalign(memory, alignment, size);
}

// For one test: the body's calls go through the counting faults above,
// which pass through until a countdown says fail; the system's own calls are
// put back at the end.
class InjectedFaults {
 public:
  InjectedFaults() {
    faults = Faults{};
    platform::systemCalls.open = CountedOpen;
    platform::systemCalls.close = CountedClose;
    platform::systemCalls.ioctl = FaultyIoctl;
    platform::systemCalls.pread = FaultyPread;
    platform::systemCalls.tcgetattr = FaultyTcgetattr;
    platform::systemCalls.posix_memalign = FaultyPosixMemalign;
  }
  ~InjectedFaults() { platform::systemCalls = platform::DefaultSystemCalls(); }
  InjectedFaults(const InjectedFaults&) = delete;
  InjectedFaults& operator=(const InjectedFaults&) = delete;
};

struct FaultedRun {
  const char* name;
  int sectorQueryFailsAt;  // with ENOTTY; 0 never
  int readFailsAt;         // with EIO
  int memoryFailsAt;       // with ENOMEM
  const char* output;
  int reads;           // preads made
  int sectorQueries;   // the probe's, and the volume description's in the loop
};

void PrintTo(const FaultedRun& run, std::ostream* out) { *out << run.name; }

std::string NameOf(const ::testing::TestParamInfo<FaultedRun>& run) { return run.param.name; }

class InjectedFaultRunTest : public ::testing::TestWithParam<FaultedRun> {};

TEST_P(InjectedFaultRunTest, PrintsItsLinesAndReturnsMinusOneWithEveryDescriptorClosed) {
  const FaultedRun& c = GetParam();
  test_support::ScratchLoopDevice device(test_support::LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  InjectedFaults injected;
  faults.physicalSectorQuery = {0, c.sectorQueryFailsAt, ENOTTY};
  faults.reads = {0, c.readFailsAt, EIO};
  faults.memory = {0, c.memoryFailsAt, ENOMEM};

  const test_support::RunOutcome run =
      test_support::RunInThisProcess(platform::LinuxBody(), {"randread", device.Argument()});
  EXPECT_EQ(run.output, c.output);
  EXPECT_EQ(run.status, -1);
  // The probe's query and one allocation per run, faulted or not (a run
  // that reaches the loop describes the volume, asking once more); the reads
  // show that a run measures on after a refused query, and stops at the
  // fault.
  EXPECT_EQ(faults.physicalSectorQuery.calls, c.sectorQueries);
  EXPECT_EQ(faults.memory.calls, 1);
  EXPECT_EQ(faults.reads.calls, c.reads);
  EXPECT_GT(faults.opens, 0);
  EXPECT_EQ(faults.closes, faults.opens) << "a descriptor was left open";
}

INSTANTIATE_TEST_SUITE_P(
    LoopDevices, InjectedFaultRunTest,
    ::testing::Values(
        FaultedRun{"ReadFailsAtTheThirdBlock", 0, 3, 0, "ReadFile() failed: 5\n", 3, 2},
        FaultedRun{"SectorQueryRefused", 1, 3, 0,
                   "DetectSectorSize() error: 25\nReadFile() failed: 5\n", 3, 2},
        // The read fault is a backstop: without the memory fault the run
        // would end there, with another line.
        FaultedRun{"MemoryRefused", 0, 1, 1, "_aligned_malloc() failed\n", 0, 1}),
    NameOf);

TEST(InjectedFaultTerminalTest, TerminalThatCannotBeAskedReportsNoKeyAndKeepsItsSettings) {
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
  ASSERT_EQ(::poll(&waiting, 1, 2000), 1) << "the key never reached the terminal";

  InjectedFaults injected;
  faults.terminal = terminal;
  faults.terminalQuery = {0, 1, EIO};
  EXPECT_FALSE(platform::LinuxBody().KeyWaiting());
  EXPECT_EQ(faults.terminalOpens, 1);
  EXPECT_EQ(faults.terminalQuery.calls, 1);
  EXPECT_EQ(faults.closes, faults.opens) << "the terminal was left open";
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(test_support::DescribeTerminalChange(before, after), "");
  ::close(terminal);
  ::close(controller);
}

}  // namespace
