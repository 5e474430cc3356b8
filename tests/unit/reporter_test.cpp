// The reporter: when a profiles run's status line shows and what every line
// finds on the console, and what a failure is said to be on.
#include "report/reporter.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "console_transcript.h"
#include "fake_run.h"

namespace {


// The entries written while a status line showed: each one a line on the
// same terminal line as the status, or under it.
std::vector<std::string> WrittenUnderTheStatusLine(const ConsoleTranscript& console) {
  std::vector<std::string> found;
  bool showing = false;
  for (const std::string& entry : console.entries) {
    if (entry.rfind("status: ", 0) == 0) {
      showing = entry != "status: ";
    } else if (showing) {
      found.push_back(entry);
    }
  }
  return found;
}

bool StatusShowingAtTheEnd(const ConsoleTranscript& console) {
  const std::vector<std::string> calls = console.StatusCalls();
  return !calls.empty() && !calls.back().empty();
}

struct ProfilesConsole {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void(platform::fake::World&)> script;
  int status;
  // How the run's last line starts, on standard output or standard error.
  std::string lastEntry;
};

void PrintTo(const ProfilesConsole& c, std::ostream* out) { *out << c.name; }

class ProfilesConsoleTest : public ::testing::TestWithParam<ProfilesConsole> {};

// The status line is shown, then cleared before anything is written, in
// every format and on every way out, and no line outlives it.
TEST_P(ProfilesConsoleTest, NoLineIsWrittenUnderTheStatusLineAndNoneOutlivesTheRun) {
  const ProfilesConsole& c = GetParam();
  platform::fake::World world;
  world.model.AddDevice(kDrive, {64 * kMiB, 512, 512});
  if (c.script) c.script(world);
  ConsoleTranscript console(world.system());
  std::vector<std::string> arguments = {"--profiles=1M:4,4K:8", "-t", "2", "C:"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  EXPECT_EQ(RunProgramOn(console, arguments), c.status);

  const std::vector<std::string> status = console.StatusCalls();
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "randread: profile 1 of 2, 1M:4, 2 s left");
  EXPECT_EQ(WrittenUnderTheStatusLine(console), std::vector<std::string>{});
  EXPECT_FALSE(StatusShowingAtTheEnd(console));
  // Shown and cleared in turn: never cleared twice, never shown unchanged.
  for (std::size_t i = 1; i < status.size(); ++i) {
    EXPECT_NE(status[i], status[i - 1]) << i;
  }
  ASSERT_FALSE(console.entries.empty());
  std::string last = console.entries.back();
  if (last == "status: ") last = console.entries[console.entries.size() - 2];
  EXPECT_EQ(last.rfind(c.lastEntry, 0), 0u) << last;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProfilesConsoleTest,
    ::testing::Values(
        ProfilesConsole{"Table", {}, nullptr, 0, "out: 4K:8     "},
        ProfilesConsole{"VerboseTable", {"-v"}, nullptr, 0, "out: 4K:8     "},
        ProfilesConsole{"Json", {"--json"}, nullptr, 0, "out: {\"event\":\"profiles\""},
        ProfilesConsole{"FailureInTheSecondProfile", {},
                        [](platform::fake::World& world) {
                          world.faults.Fail(Operation::OpenReadQueue, 2, 12);
                        },
                        -1, "out: OpenReadQueue() failed: 12\n"},
        ProfilesConsole{"VerboseFailureInTheSecondProfile", {"-v"},
                        [](platform::fake::World& world) {
                          world.faults.Fail(Operation::OpenReadQueue, 2, 12);
                        },
                        -1, "err: randread: \\\\.\\C:: error 12"},
        ProfilesConsole{"JsonIntervalNotWritten", {"--json"},
                        [](platform::fake::World& world) {
                          world.faults.Fail(Operation::WriteOutput, 2, 28);
                        },
                        -1, "err: printf() failed: 28"}),
    [](const ::testing::TestParamInfo<ProfilesConsole>& param) { return param.param.name; });

// A run of one point has no status line to show or clear, whatever it
// writes and however it ends.
TEST(OnePointConsole, NeverTouchesTheStatusLine) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"-t", "2", "C:"},
                                             {"-v", "-t", "2", "C:"},
                                             {"--json", "-t", "2", "C:"},
                                             {"-q", "8", "-t", "2", "C:"}}) {
    for (const bool readFails : {false, true}) {
      SCOPED_TRACE(arguments.front() + (readFails ? " read fails" : ""));
      platform::fake::World world;
      WithDevice(world);
      if (readFails) {
        world.faults.Fail(Operation::ReadAt, 150, 5);
        world.faults.Fail(Operation::QueuedRead, 150, 5);
      }
      ConsoleTranscript console(world.system());
      EXPECT_EQ(RunProgramOn(console, arguments), readFails ? -1 : 0);
      EXPECT_FALSE(console.entries.empty());
      EXPECT_EQ(console.StatusCalls(), std::vector<std::string>{});
    }
  }
}

// Only a point's own failures are on its device: one after its summary
// names what it carries, or nothing.
TEST(ReporterFailure, IsOnThePointsDeviceOnlyWhileThePointRuns) {
  platform::fake::World world;
  const std::unique_ptr<Reporter> reporter = MakeReporter(OutputFormat::Json, world.system());
  RunStart start;
  start.device = "/dev/sdq";
  RunStatistics statistics;
  const StepFailure plain = DescribeFailure("ReadFile() failed", 5);
  const StepFailure named = OnDevice(DescribeFailure("CreateFile() failed", 2), "/dev/sdr");

  ASSERT_TRUE(reporter->Failure(plain));
  ASSERT_TRUE(reporter->Start(start));
  ASSERT_TRUE(reporter->Failure(named));
  ASSERT_TRUE(reporter->Start(start));
  ASSERT_TRUE(reporter->Failure(plain));
  ASSERT_TRUE(reporter->Start(start));
  ASSERT_TRUE(reporter->Summary(statistics, RunEnding::Key));
  ASSERT_TRUE(reporter->Failure(plain));

  std::vector<nlohmann::json> devices;
  for (const nlohmann::json& failure : EventsNamed(ParseJsonLines(world.model.output), "failure")) {
    devices.push_back(failure["device"]);
  }
  EXPECT_EQ(devices, (std::vector<nlohmann::json>{nullptr, "/dev/sdr", "/dev/sdq", nullptr}));
}

}  // namespace
