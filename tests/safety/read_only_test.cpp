// The program only ever reads, shown by what it does rather than by what it
// prints: every system call that opens, writes, or changes a file, run under
// strace, on a loop device over an image full of data whose bytes are
// compared before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/loop_device_at_terminal.h"
#include "support/scratch.h"
#include "support/syscall_trace.h"
#include "support/terminal_session.h"
#include "support/text_lines.h"

namespace {

using test_support::ExitedWith;
using test_support::kMiB;
using test_support::TracedCall;

// Everything that could put bytes anywhere but standard output.
const char kTracedCalls[] =
    "open,openat,openat2,creat,write,pwrite64,writev,pwritev,pwritev2,read,pread64,readv,preadv,"
    "preadv2,ioctl,mmap,"
    "sendfile,copy_file_range,splice,vmsplice,tee,sendto,sendmsg,truncate,ftruncate,fallocate,"
    "unlink,unlinkat,rename,renameat,renameat2,mkdir,mkdirat,rmdir,link,linkat,symlink,symlinkat,"
    "mknod,mknodat,chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown,utimensat,mount,umount2,"
    "io_uring_setup,io_uring_register";

const std::set<std::string> kWriteCalls = {"write", "pwrite64", "writev", "pwritev", "pwritev2"};
const std::set<std::string> kReadCalls = {"read", "pread64", "readv", "preadv", "preadv2"};
const std::set<std::string> kOpenCalls = {"open", "openat", "openat2", "creat"};
// Asking a block device its size and sectors, and a terminal its settings
// and which process group it is in the foreground of.
const std::set<std::string> kAllowedIoctls = {"BLKGETSIZE64", "BLKSSZGET", "BLKPBSZGET",
                                              "BLKALIGNOFF",  "TCGETS",    "TCSETS",
                                              "TIOCGPGRP"};

int FdOf(const std::string& argument) {
  return argument.empty() || argument[0] < '0' || argument[0] > '9' ? -1 : std::stoi(argument);
}

std::string Show(const TracedCall& call) {
  std::string text = call.name + "(";
  for (std::size_t i = 0; i < call.arguments.size(); ++i) {
    text += (i == 0 ? "" : ", ") + call.arguments[i].substr(0, 80);
  }
  return text + ") = " + call.result;
}

// What a trace shows about a run.
struct TraceFacts {
  std::vector<std::string> violations;  // each call that breaks the read-only rule
  std::vector<std::string> devicePaths;   // every path under /dev/ opened, as "path FLAGS"
  int reopens = 0;                        // opens of /proc/self/fd/N: real opens of a checked node
  bool lastReopenDirect = false;
  int directFd = -1;                      // the descriptor of the uncached reading open
  int reads = 0;                          // reads of a device
  // io_uring: the set-up's flags, and each register operation in order.
  std::string ringFlags;
  std::vector<std::string> ringRegisters;
};

// A ring may only be told what to read and how, and be restricted.
const std::set<std::string> kAllowedRingRegisters = {
    "IORING_REGISTER_RING_FDS",     "IORING_REGISTER_FILES",     "IORING_REGISTER_BUFFERS",
    "IORING_REGISTER_RESTRICTIONS", "IORING_REGISTER_ENABLE_RINGS", "IORING_UNREGISTER_FILES",
    "IORING_UNREGISTER_BUFFERS",    "IORING_UNREGISTER_RING_FDS"};

TraceFacts ExamineTrace(const std::vector<TracedCall>& calls) {
  TraceFacts facts;
  for (const TracedCall& call : calls) {
    if (kOpenCalls.count(call.name) != 0) {
      const std::string path = test_support::OpenedPath(call);
      const std::string flags = test_support::OpenFlags(call);
      for (const char* writing : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND",
                                  "O_TMPFILE"}) {
        if (call.name == "creat" || test_support::HasFlag(flags, writing)) {
          facts.violations.push_back("opened for writing: " + Show(call));
        }
      }
      if (path.compare(0, 5, "/dev/") == 0 || path == "/dev") {
        facts.devicePaths.push_back(path + " " + flags);
      }
      if (path.compare(0, 14, "/proc/self/fd/") == 0) {
        ++facts.reopens;
        facts.lastReopenDirect = test_support::HasFlag(flags, "O_DIRECT");
        facts.directFd = facts.lastReopenDirect ? static_cast<int>(test_support::ResultValue(call))
                                                : -1;
      }
    } else if (kWriteCalls.count(call.name) != 0) {
      if (call.arguments.empty() || FdOf(call.arguments[0]) != 1) {
        facts.violations.push_back("wrote elsewhere than standard output: " + Show(call));
      }
    } else if (kReadCalls.count(call.name) != 0) {
      // Libraries are read too; only reads of a device matter here.
      const std::string fd = call.arguments.empty() ? "" : call.arguments[0];
      if (fd.find("</dev/") == std::string::npos || fd.find("</dev/tty>") != std::string::npos ||
          fd.find("</dev/pts/") != std::string::npos) {
        continue;
      }
      if (call.name != "pread64" || facts.directFd < 0 || FdOf(fd) != facts.directFd) {
        facts.violations.push_back("read the device other than through the uncached open: " +
                                   Show(call));
      }
      ++facts.reads;
    } else if (call.name == "ioctl") {
      // strace names an ambiguous request by all its meanings: "X or TCSETS".
      const std::string request = call.arguments.size() > 1 ? call.arguments[1] : "";
      const std::string::size_type alternative = request.rfind(" or ");
      const std::string meaning =
          alternative == std::string::npos ? request : request.substr(alternative + 4);
      if (kAllowedIoctls.count(meaning) == 0) {
        facts.violations.push_back("unexpected ioctl: " + Show(call));
      }
    } else if (call.name == "io_uring_setup") {
      const std::string params = call.arguments.size() > 1 ? call.arguments[1] : "";
      facts.ringFlags = params.substr(0, params.find(','));
    } else if (call.name == "io_uring_register") {
      const std::string operation = call.arguments.size() > 1 ? call.arguments[1] : "";
      facts.ringRegisters.push_back(operation);
      if (kAllowedRingRegisters.count(operation) == 0) {
        facts.violations.push_back("unexpected ring registration: " + Show(call));
      }
    } else if (call.name == "mmap") {
      const std::string protection = call.arguments.size() > 2 ? call.arguments[2] : "";
      const std::string mapping = call.arguments.size() > 3 ? call.arguments[3] : "";
      // A ring's queues are shared with the kernel by design.
      const bool ring = call.arguments.size() > 4 &&
                        call.arguments[4].find("<anon_inode:[io_uring]>") != std::string::npos;
      if (!ring && protection.find("PROT_WRITE") != std::string::npos &&
          mapping.find("MAP_SHARED") != std::string::npos) {
        facts.violations.push_back("writable shared mapping: " + Show(call));
      }
    } else {
      facts.violations.push_back("changed a file or the system: " + Show(call));
    }
  }
  return facts;
}

// "" when the first `length` bytes of the image are what they were, else
// where they first differ. Dirty pages of the device reach the image first.
std::string DescribeImageChange(const test_support::ScratchLoopDevice& device,
                                const std::string& before, std::size_t length) {
  test_support::RunCommand({"blockdev", "--flushbufs", device.Node()});
  const std::string after = test_support::ReadWholeFile(device.ImagePath()).substr(0, length);
  if (after == before.substr(0, length)) return std::string();
  if (after.size() != length) return "the image now holds " + std::to_string(after.size()) + " bytes";
  std::size_t at = 0;
  while (after[at] == before[at]) ++at;
  return "the image differs first at byte " + std::to_string(at);
}

std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    entries.push_back(entry.path().filename().string());
  }
  return entries;
}

class ReadOnlyTest : public test_support::LoopDeviceAtTerminal {
 protected:
  void SetUp() override {
    if (RANDREAD_SANITIZED != 0) {
      GTEST_SKIP() << "a sanitized build: its runtime writes to pipes of its own; the proof is "
                      "made on the plain build";
    }
    for (const std::string& problem : {test_support::StraceProblem(), workingDirectory_.Problem(),
                                       traceDirectory_.Problem()}) {
      if (!problem.empty()) GTEST_SKIP() << problem;
    }
  }

  // Runs under strace, with an empty working directory, and checks what
  // holds for every run: nothing but reads of the device and writes to
  // standard output, and no file left behind.
  std::vector<std::string> Traced(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {RANDREAD_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // LeakSanitizer cannot work under a tracer; elsewhere this changes nothing.
    std::vector<std::string> argv = {"env", "ASAN_OPTIONS=detect_leaks=0"};
    const std::vector<std::string> traced =
        test_support::TracedCommand(TraceFile(), kTracedCalls, command);
    argv.insert(argv.end(), traced.begin(), traced.end());
    return argv;
  }

  TraceFacts CheckedTrace() {
    const std::vector<TracedCall> calls = test_support::ReadTrace(TraceFile());
    EXPECT_FALSE(calls.empty()) << "strace recorded nothing in " << TraceFile();
    TraceFacts facts = ExamineTrace(calls);
    EXPECT_EQ(facts.violations, std::vector<std::string>());
    EXPECT_EQ(EntriesOf(workingDirectory_.Path()), std::vector<std::string>())
        << "the run left files in its working directory";
    return facts;
  }

  // A run that reaches the device opens the node only to look at it, then
  // reopens that very node read-only, and reads only through the last,
  // uncached open.
  void ExpectDeviceOpenedReadOnly(const TraceFacts& facts, const std::string& node) {
    for (const std::string& opened : facts.devicePaths) {
      const bool lookOnly = opened.compare(0, node.size() + 1, node + " ") == 0 &&
                            test_support::HasFlag(opened.substr(node.size() + 1), "O_PATH");
      const bool keyboard = opened.compare(0, 9, "/dev/tty ") == 0;
      EXPECT_TRUE(lookOnly || keyboard) << "opened " << opened;
    }
    EXPECT_EQ(facts.reopens, 3) << "geometry, alignment and reading opens";
    EXPECT_TRUE(facts.lastReopenDirect) << "the reading open bypasses the page cache";
  }

  std::string TraceFile() const { return traceDirectory_.File("trace"); }

  test_support::ScratchDirectory workingDirectory_;
  test_support::ScratchDirectory traceDirectory_;
};

TEST_F(ReadOnlyTest, ARunEndedByAKeyOnlyReadsTheDevice) {
  if (!Attach({16 * kMiB, 0, false, true})) return;
  const test_support::ScratchLoopDevice& device = Device();
  test_support::TerminalSession& session = Session();
  const std::string before = test_support::ReadWholeFile(device.ImagePath());
  test_support::SessionOptions options;
  options.workingDirectory = workingDirectory_.Path();

  ASSERT_TRUE(session.Start(Traced({device.Argument()}), options));
  ASSERT_TRUE(session.WaitForLines(1, 20)) << session.TerminalText();
  session.Type("q");
  EXPECT_EQ(session.WaitForExit(20), ExitedWith(0)) << session.TerminalText();

  const TraceFacts facts = CheckedTrace();
  ExpectDeviceOpenedReadOnly(facts, device.Node());
  EXPECT_GT(facts.reads, 0);
  EXPECT_EQ(DescribeImageChange(device, before, before.size()), "");
}

// At depth the reads go through io_uring: the ring reads only the
// uncached, read-only open, and is restricted to reads before it is
// enabled (the kernel then refuses anything else on it).
TEST_F(ReadOnlyTest, AQueuedRunOnlyReadsTheDeviceThroughARingRestrictedToReads) {
  if (!Attach({16 * kMiB, 0, false, true})) return;
  const test_support::ScratchLoopDevice& device = Device();
  test_support::TerminalSession& session = Session();
  const std::string before = test_support::ReadWholeFile(device.ImagePath());
  test_support::SessionOptions options;
  options.workingDirectory = workingDirectory_.Path();

  ASSERT_TRUE(session.Start(Traced({"-q", "8", "-b", "4K", device.Argument()}), options));
  ASSERT_TRUE(session.WaitForLines(1, 20)) << session.TerminalText();
  session.Type("q");
  EXPECT_EQ(session.WaitForExit(20), ExitedWith(0)) << session.TerminalText();

  const TraceFacts facts = CheckedTrace();
  ExpectDeviceOpenedReadOnly(facts, device.Node());
  EXPECT_EQ(facts.reads, 0) << "no synchronous read at depth";
  EXPECT_NE(facts.ringFlags.find("IORING_SETUP_R_DISABLED"), std::string::npos) << facts.ringFlags;
  const auto at = [&facts](const std::string& operation) {
    return std::find(facts.ringRegisters.begin(), facts.ringRegisters.end(), operation) -
           facts.ringRegisters.begin();
  };
  const auto registers = static_cast<std::ptrdiff_t>(facts.ringRegisters.size());
  EXPECT_LT(at("IORING_REGISTER_RESTRICTIONS"), at("IORING_REGISTER_ENABLE_RINGS"));
  EXPECT_LT(at("IORING_REGISTER_ENABLE_RINGS"), registers);
  // strace abbreviates the registered descriptor ("[...]"); the only
  // descriptors of the device the process has are its read-only opens above.
  EXPECT_LT(at("IORING_REGISTER_FILES"), at("IORING_REGISTER_ENABLE_RINGS"));
  EXPECT_EQ(DescribeImageChange(device, before, before.size()), "");
}

TEST_F(ReadOnlyTest, ARunThatFailsMidWayOnlyReadTheDevice) {
  if (!Attach({16 * kMiB, 0, false, true})) return;
  const test_support::ScratchLoopDevice& device = Device();
  test_support::TerminalSession& session = Session();
  const std::string before = test_support::ReadWholeFile(device.ImagePath());
  test_support::SessionOptions options;
  options.workingDirectory = workingDirectory_.Path();

  ASSERT_TRUE(session.Start(Traced({device.Argument()}), options));
  ASSERT_TRUE(session.WaitForLines(1, 20)) << session.TerminalText();
  // Reads past the new end of the image now fail; the rest must survive.
  const std::size_t kept = static_cast<std::size_t>(4 * kMiB);
  ASSERT_EQ(device.ResizeImage(static_cast<std::int64_t>(kept)), "");
  EXPECT_EQ(session.WaitForExit(20), ExitedWith(255)) << session.TerminalText();
  ASSERT_FALSE(session.Lines().empty());
  EXPECT_EQ(session.Lines().back().text, "ReadFile() failed: 5");

  const TraceFacts facts = CheckedTrace();
  ExpectDeviceOpenedReadOnly(facts, device.Node());
  EXPECT_EQ(DescribeImageChange(device, before, kept), "");
}

TEST_F(ReadOnlyTest, ARunThatFailsBeforeItsFirstBlockOnlyOpenedTheDevice) {
  // Smaller than a block: the first offset is negative and positioning fails.
  test_support::ScratchLoopDevice device({kMiB / 2, 0, false, true});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  const std::string before = test_support::ReadWholeFile(device.ImagePath());
  std::vector<std::string> argv = Traced({device.Argument()});

  const test_support::CommandResult run = test_support::RunCommand(argv);

  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, "SetFilePointerEx() failed: 22\n");
  const TraceFacts facts = CheckedTrace();
  ExpectDeviceOpenedReadOnly(facts, device.Node());
  EXPECT_EQ(facts.reads, 0);
  EXPECT_EQ(DescribeImageChange(device, before, before.size()), "");
}

struct RefusedName {
  const char* name;
  const char* argument;
  const char* output;
  const char* lookedAt;  // the one node looked at without opening it, or ""
};

void PrintTo(const RefusedName& refused, std::ostream* out) { *out << refused.argument; }

class RefusedNameTest : public ReadOnlyTest, public ::testing::WithParamInterface<RefusedName> {};

// A character device, a directory or a pipe is looked at (O_PATH) and never
// opened; a name that leaves /dev reaches nothing at all.
TEST_P(RefusedNameTest, IsNeverOpened) {
  const RefusedName& c = GetParam();
  const test_support::CommandResult run = test_support::RunCommand(Traced({c.argument}));

  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_EQ(run.output, c.output);
  const TraceFacts facts = CheckedTrace();
  const std::vector<std::string> expected =
      *c.lookedAt != '\0' ? std::vector<std::string>{std::string(c.lookedAt) +
                                                     " O_RDONLY|O_CLOEXEC|O_PATH"}
                          : std::vector<std::string>();
  EXPECT_EQ(facts.devicePaths, expected);
  EXPECT_EQ(facts.reopens, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(
        // The character devices null:, zero:, tty: and random: are in
        // linux_body_test.cpp; these are the other kinds of node.
        RefusedName{"Directory", "shm:", "GetDriveGeometryEx() failed: 15\n", "/dev/shm"},
        RefusedName{"LinkToAPipe", "stdout:", "GetDriveGeometryEx() failed: 15\n", "/dev/stdout"},
        // On Linux //dev/..: is the path /dev/..:, on a file system with no
        // device: not a network name that could climb out of /dev.
        RefusedName{"TwoSlashesAndParent", "//dev/..:", "GetDriveGeometryEx() failed: 2\n", ""},
        RefusedName{"NetworkBackslash", R"(\\..\x)", "GetDriveGeometryEx() failed: 2\n", ""},
        RefusedName{"EmptyName", ":", "invalid argument\n", ""},
        RefusedName{"SlashInName", "a/b:", "invalid argument\n", ""}),
    [](const ::testing::TestParamInfo<RefusedName>& param) { return param.param.name; });

}  // namespace
