// Names as Linux users write them, on a loop device with an ext4 file system:
// the device node, a link to it, a path on the file system (existing or
// not), the NAME: form; and what stays refused or has no device (a relative
// path, /proc, tmpfs). Then the -v explanations of failures from the real
// system, and when and where the run started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "platform/linux/system.h"
#include "support/child_process.h"
#include "support/names_scene.h"
#include "support/scratch.h"
#include "support/syscall_trace.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;

struct SplitResult {
  bool finished = false;
  int exitCode = -1;
  std::string output;  // standard output
  std::string error;   // standard error
};

// Runs argv with standard output and standard error apart, no terminal, and
// standard input from /dev/null.
SplitResult RunSplit(const std::vector<std::string>& argv,
                     const std::string& workingDirectory = std::string()) {
  SplitResult result;
  int output[2], error[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return result;
  if (::pipe2(error, O_CLOEXEC) != 0) {
    ::close(output[0]);
    ::close(output[1]);
    return result;
  }
  ChildOptions options;
  options.output = output[1];
  options.error = error[1];
  options.workingDirectory = workingDirectory;
  const pid_t pid = StartChild(argv, options);
  ::close(output[1]);
  ::close(error[1]);
  if (pid > 0) {
    // The outputs are a few lines: neither pipe fills while the other is read.
    CollectOutput(output[0], 30, &result.output);
    CollectOutput(error[0], 30, &result.error);
    int status = 0;
    result.finished = WaitForChild(pid, 30, &status);
    if (!result.finished) status = KillChild(pid, false);
    if (result.finished && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  }
  ::close(output[0]);
  ::close(error[0]);
  return result;
}

std::string Describe(const SplitResult& result) {
  return (result.finished ? "exit " + std::to_string(result.exitCode) : std::string("hung")) +
         "\nstdout: " + result.output + "\nstderr: " + result.error;
}

using Scene = NamesScene;

struct NameCase {
  const char* name;
  std::function<std::string(const Scene&)> argument;
  const char* line;  // nullptr: the loop device is measured; else the whole output
};

const NameCase kNames[] = {
    {"DeviceNode", [](const Scene& s) { return s.Device().Node(); }, nullptr},
    {"LinkToTheNode", [](const Scene& s) { return s.Link(); }, nullptr},
    {"LinkToALink", [](const Scene& s) { return s.LinkToLink(); }, nullptr},
    {"FileOnExt4", [](const Scene& s) { return s.Ext4() + "/file"; }, nullptr},
    {"MountPoint", [](const Scene& s) { return s.Ext4(); }, nullptr},
    {"NotYetThere", [](const Scene& s) { return s.Ext4() + "/new/deeper/file"; }, nullptr},
    {"ThroughALinkedDirectory", [](const Scene& s) { return s.LinkToExt4() + "/new"; }, nullptr},
    {"OldForm", [](const Scene& s) { return s.Device().Argument(); }, nullptr},
    {"OldFormWithPath", [](const Scene& s) { return s.Device().Argument() + "/any/path"; },
     nullptr},
    // On Linux //x is /x, not a network name, and a backslash is a name's
    // own character.
    {"NodeAfterTwoSlashes", [](const Scene& s) { return "/" + s.Device().Node(); }, nullptr},
    {"FileAfterTwoSlashes", [](const Scene& s) { return "/" + s.Ext4() + "/file"; }, nullptr},
    {"SlashesDoubledInside",
     [](const Scene& s) { return "/" + s.Ext4() + "//new//file"; }, nullptr},
    {"BackslashInAName", [](const Scene& s) { return s.Ext4() + "/\\new"; }, nullptr},
    {"ColonAlone", [](const Scene&) { return std::string(":"); }, "invalid argument\n"},
    {"Relative", [](const Scene&) { return std::string("data/x"); }, "invalid argument\n"},
    {"Dot", [](const Scene&) { return std::string("."); }, "invalid argument\n"},
    {"Proc", [](const Scene&) { return std::string("/proc"); },
     "GetDriveGeometryEx() failed: 2\n"},
    {"Tmpfs", [](const Scene& s) { return s.Tmpfs(); }, "GetDriveGeometryEx() failed: 2\n"},
    {"NotYetThereOnTmpfs", [](const Scene& s) { return s.Tmpfs() + "/new/file"; },
     "GetDriveGeometryEx() failed: 2\n"},
    // A link that cannot be followed names no volume, not the one it lies on.
    {"DanglingLink", [](const Scene& s) { return s.DanglingLink(); },
     "GetDriveGeometryEx() failed: 2\n"},
    {"BeneathADanglingLink", [](const Scene& s) { return s.DanglingLink() + "/new"; },
     "GetDriveGeometryEx() failed: 2\n"},
    {"LinkLoop", [](const Scene& s) { return s.LinkLoop(); }, "GetDriveGeometryEx() failed: 2\n"},
    {"BeneathALinkLoop", [](const Scene& s) { return s.LinkLoop() + "/new/file"; },
     "GetDriveGeometryEx() failed: 2\n"},
};

TEST(LinuxNames, EachFormIsMeasuredOrFailsWithItsLine) {
  if (const std::string problem = RootProblem(); !problem.empty()) GTEST_SKIP() << problem;
  Scene scene;
  if (!scene.Problem().empty()) GTEST_SKIP() << scene.Problem();

  for (const NameCase& c : kNames) {
    const std::string argument = c.argument(scene);
    SCOPED_TRACE(std::string(c.name) + ": " + argument);
    if (c.line != nullptr) {
      const SplitResult result = RunSplit({kRandread, argument});
      EXPECT_EQ(result.exitCode, 255) << Describe(result);
      EXPECT_EQ(result.output, c.line);
      EXPECT_EQ(result.error, "");
      continue;
    }
    const SplitResult result = RunSplit({kRandread, "--json", "-t", "1", argument});
    ASSERT_EQ(result.exitCode, 0) << Describe(result);
    const json start = json::parse(result.output.substr(0, result.output.find('\n')));
    EXPECT_EQ(start["event"], "start");
    EXPECT_EQ(start["device"], scene.Device().Node());
    EXPECT_EQ(start["size_bytes"], 64 * kMiB);
  }
}

// Finding the volume of a path only looks at it: neither the path nor
// anything on its file system is opened, so a pipe, a device node of another
// kind or a file on a slow mount cannot hold the run or feel an open; the
// device it leads to is looked at (O_PATH) before it is opened.
TEST(LinuxNames, APathIsOnlyLookedAt) {
  if (const std::string problem = RootProblem(); !problem.empty()) GTEST_SKIP() << problem;
  if (const std::string problem = StraceProblem(); !problem.empty()) GTEST_SKIP() << problem;
  Scene scene;
  if (!scene.Problem().empty()) GTEST_SKIP() << scene.Problem();
  ScratchDirectory traces;
  if (!traces.Problem().empty()) GTEST_SKIP() << traces.Problem();
  const std::string fifo = scene.Ext4() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // Followed, as every link is: to /dev/null, on a file system with no device.
  const std::string linkToNull = scene.Ext4() + "/null";
  ASSERT_EQ(::symlink("/dev/null", linkToNull.c_str()), 0);

  struct Looked {
    std::string argument;
    int status;
  };
  for (const Looked& c : {Looked{scene.Ext4() + "/file", 0}, Looked{fifo, 0},
                          Looked{fifo + "/below", 0}, Looked{scene.Link(), 0},
                          Looked{linkToNull, 255}, Looked{"/dev/null", 255}}) {
    SCOPED_TRACE(c.argument);
    const std::string trace = traces.File("trace");
    const SplitResult result =
        RunSplit(TracedCommand(trace, "open,openat,openat2", {kRandread, "-t", "1", c.argument}));
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, c.status) << Describe(result);
    int reopens = 0;
    for (const TracedCall& call : ReadTrace(trace)) {
      const std::string path = OpenedPath(call);
      const std::string flags = OpenFlags(call);
      SCOPED_TRACE(path + " " + flags);
      EXPECT_NE(path.rfind(scene.Ext4(), 0), 0u) << "opened on the file system named";
      EXPECT_NE(path, c.argument);
      EXPECT_NE(path.rfind("/dev/null", 0), 0u);
      if (path == scene.Device().Node()) {
        EXPECT_TRUE(HasFlag(flags, "O_PATH"));
      }
      if (path.rfind("/proc/self/fd/", 0) == 0) ++reopens;
    }
    // The probe's two opens and the reading one, of the node looked at.
    EXPECT_EQ(reopens, c.status == 0 ? 3 : 0);
  }
}

// A path with no device under it fails as the run without an argument fails
// in its directory.
TEST(LinuxNames, APathWithoutDeviceFailsAsTheCurrentDirectoryThere) {
  if (const std::string problem = RootProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchMount tmpfs("tmpfs", "tmpfs");
  if (!tmpfs.Problem().empty()) GTEST_SKIP() << tmpfs.Problem();
  for (const std::string& directory : {tmpfs.Path(), std::string("/proc")}) {
    for (const char* option : {"", "-v", "--json"}) {
      SCOPED_TRACE(directory + " " + option);
      std::vector<std::string> fromThere = {kRandread}, byPath = {kRandread, directory};
      if (*option != '\0') fromThere.push_back(option), byPath.push_back(option);
      const SplitResult there = RunSplit(fromThere, directory);
      const SplitResult named = RunSplit(byPath);
      EXPECT_EQ(there.exitCode, 255) << Describe(there);
      EXPECT_EQ(named.exitCode, 255) << Describe(named);
      EXPECT_EQ(named.output, there.output);
      EXPECT_EQ(named.error, there.error);
      if (std::string(option) == "-v") {
        EXPECT_EQ(named.error, "randread: " + directory + ": No such device\n");
      }
    }
  }
}

// A path with no device under it fails alike with one slash or two at its
// start; -v names it as given.
TEST(LinuxNames, TwoSlashesFailAsOneWhereNoDeviceHoldsThePath) {
  if (const std::string problem = RootProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchMount tmpfs("tmpfs", "tmpfs");
  if (!tmpfs.Problem().empty()) GTEST_SKIP() << tmpfs.Problem();
  struct Unheld {
    std::string path;
    const char* words;
  };
  for (const Unheld& c : {Unheld{"/proc", "No such device"},
                          Unheld{tmpfs.Path() + "/new", "No such file or directory"}}) {
    const std::string& path = c.path;
    SCOPED_TRACE(path);
    const SplitResult one = RunSplit({kRandread, "-v", path});
    const SplitResult two = RunSplit({kRandread, "-v", "/" + path});
    EXPECT_EQ(one.exitCode, 255) << Describe(one);
    EXPECT_EQ(two.exitCode, 255) << Describe(two);
    EXPECT_EQ(two.output, one.output);
    EXPECT_EQ(two.output, "GetDriveGeometryEx() failed: 2\n");
    EXPECT_EQ(one.error, "randread: " + path + ": " + c.words + "\n");
    EXPECT_EQ(two.error, "randread: /" + path + ": " + c.words + "\n");
  }
}

// --- Failures explained with -v ---------------------------------------------

struct Explanation {
  const char* name;
  std::vector<std::string> arguments;
  const char* line;
  const char* error;
};

TEST(LinuxNames, VerboseExplainsAFailureInTheSystemsWords) {
  for (const Explanation& c : {
           Explanation{"NoSuchNode", {"-v", "randread-none:"}, "GetDriveGeometryEx() failed: 2\n",
                       "randread: /dev/randread-none: No such file or directory\n"},
           Explanation{"NoSuchPath", {"-v", "/dev/randread-none"},
                       "GetDriveGeometryEx() failed: 2\n",
                       "randread: /dev/randread-none: No such file or directory\n"},
           Explanation{"NotABlockDevice", {"null:", "-v"}, "GetDriveGeometryEx() failed: 15\n",
                       "randread: /dev/null: Block device required\n"},
           Explanation{"NotAsked", {"null:"}, "GetDriveGeometryEx() failed: 15\n", ""},
           Explanation{"Relative", {"--verbose", "data/x"}, "invalid argument\n",
                       "randread: data/x: a relative path names no volume\n"},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kRandread};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const SplitResult result = RunSplit(argv);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.output, c.line);
    EXPECT_EQ(result.error, c.error);
  }
}

// -v says why a link names no volume: where it leads is not there, or it
// leads round in a loop.
TEST(LinuxNames, VerboseSaysWhyALinkNamesNoVolume) {
  if (const std::string problem = RootProblem(); !problem.empty()) GTEST_SKIP() << problem;
  Scene scene;
  if (!scene.Problem().empty()) GTEST_SKIP() << scene.Problem();
  for (const auto& c : {std::pair<std::string, const char*>{scene.DanglingLink(),
                                                            "No such file or directory"},
                        {scene.LinkLoop(), "Too many levels of symbolic links"}}) {
    const SplitResult result = RunSplit({kRandread, "-v", c.first});
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.output, "GetDriveGeometryEx() failed: 2\n");
    EXPECT_EQ(result.error, "randread: " + c.first + ": " + c.second + "\n");
  }
}

TEST(LinuxNames, JsonCarriesTheLineTheWordsAndTheDevice) {
  const SplitResult result = RunSplit({kRandread, "--json", "null:"});
  EXPECT_EQ(result.exitCode, 255) << Describe(result);
  EXPECT_EQ(json::parse(result.output),
            json::parse(R"({"event":"failure","step":"GetDriveGeometryEx","code":15,)"
                        R"("message":"GetDriveGeometryEx() failed: 15",)"
                        R"("explanation":"Block device required","device":"/dev/null"})"));
  EXPECT_EQ(result.error, "");
}

// Reading a block device needs root or the disk group: as nobody, the open
// is refused.
TEST(LinuxNames, VerboseExplainsARefusedOpen) {
  if (const std::string problem = RootProblem(); !problem.empty()) GTEST_SKIP() << problem;
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  std::vector<std::string> version = asNobody;
  version.insert(version.end(), {kRandread, "--version"});
  const SplitResult runs = RunSplit(version);
  if (runs.exitCode != 0) GTEST_SKIP() << "cannot run randread as nobody: " << Describe(runs);
  ScratchLoopDevice device(LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();

  for (const std::string& argument : {device.Node(), device.Argument()}) {
    std::vector<std::string> argv = asNobody;
    argv.insert(argv.end(), {kRandread, "-v", argument});
    const SplitResult result = RunSplit(argv);
    EXPECT_EQ(result.exitCode, 255) << Describe(result);
    EXPECT_EQ(result.output, "GetDriveGeometryEx() failed: 13\n");
    EXPECT_EQ(result.error, "randread: " + device.Node() + ": Permission denied\n");
  }
}

// --- When and where -----------------------------------------------------------

// Sets TZ for this process and the children it starts, and puts it back.
class ZoneSetting {
 public:
  explicit ZoneSetting(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneSetting() {
    if (hadOld_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneSetting(const ZoneSetting&) = delete;
  ZoneSetting& operator=(const ZoneSetting&) = delete;

 private:
  bool hadOld_ = false;
  std::string old_;
};

std::string MachineName() {
  char name[HOST_NAME_MAX + 1] = {};
  EXPECT_EQ(::gethostname(name, sizeof name - 1), 0);
  return name;
}

TEST(LinuxNames, TheLocalTimeCarriesTheZonesOffset) {
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  // POSIX zones: the sign is the other way round from ISO 8601's.
  for (const auto& zone : {std::pair<const char*, const char*>{"UTC0", "+00:00"},
                           {"IST-5:30", "+05:30"},
                           {"NST3:30", "-03:30"}}) {
    ZoneSetting setting(zone.first);
    const std::time_t before = std::time(nullptr);
    const std::string time = platform::LinuxBody().ReadLocalTime();
    const std::time_t after = std::time(nullptr);
    SCOPED_TRACE(time);
    EXPECT_TRUE(std::regex_match(time, iso));
    EXPECT_EQ(time.substr(time.size() - 6), zone.second);
    // The same instant as the clock's, once the offset is taken off.
    std::tm local{};
    ASSERT_NE(::strptime(time.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &local), nullptr);
    const int sign = time[19] == '-' ? -1 : 1;
    const long offset =
        sign * (std::stol(time.substr(20, 2)) * 3600 + std::stol(time.substr(23, 2)) * 60);
    const std::time_t instant = ::timegm(&local) - offset;
    EXPECT_GE(instant, before);
    EXPECT_LE(instant, after);
  }
}

TEST(LinuxNames, TheStartSaysWhenAndWhere) {
  if (const std::string problem = RootProblem(); !problem.empty()) GTEST_SKIP() << problem;
  ScratchLoopDevice device(LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  ZoneSetting setting("IST-5:30");
  const std::string host = MachineName();

  const std::time_t before = std::time(nullptr);
  const SplitResult asJson = RunSplit({kRandread, "--json", "-t", "1", device.Node()});
  ASSERT_EQ(asJson.exitCode, 0) << Describe(asJson);
  const json start = json::parse(asJson.output.substr(0, asJson.output.find('\n')));
  EXPECT_EQ(start["host"], host);
  const std::string time = start["time"];
  EXPECT_EQ(time.substr(19), "+05:30") << time;
  std::tm local{};
  ASSERT_NE(::strptime(time.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &local), nullptr);
  const std::time_t instant = ::timegm(&local) - (5 * 3600 + 30 * 60);
  EXPECT_GE(instant, before);
  EXPECT_LE(instant, std::time(nullptr));

  const SplitResult verbose = RunSplit({kRandread, "-v", "-t", "1", device.Node()});
  ASSERT_EQ(verbose.exitCode, 0) << Describe(verbose);
  const std::string first = verbose.output.substr(0, verbose.output.find('\n'));
  EXPECT_EQ(first.rfind("device " + device.Node() + ", 64.0 MiB, ", 0), 0u) << first;
  const std::regex ending(", started \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+05:30 on " +
                          std::regex_replace(host, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + "$");
  EXPECT_TRUE(std::regex_search(first, ending)) << first;
  EXPECT_EQ(first.find(", started "), first.rfind(", started ")) << first;

  const SplitResult plain = RunSplit({kRandread, "-t", "1", device.Node()});
  ASSERT_EQ(plain.exitCode, 0) << Describe(plain);
  EXPECT_EQ(plain.output.find("started"), std::string::npos) << plain.output;
}

}  // namespace
