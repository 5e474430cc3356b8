// The profiles run and the comparison on a real loop device: the table
// agrees with the profiles' own summaries, the run reads back as one to
// compare with, and files that cannot be used are refused before a read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "record/previous_run.h"
#include "support/child_process.h"
#include "support/json_lines.h"
#include "support/scratch.h"
#include "support/terminal_session.h"
#include "support/text_lines.h"

namespace {

using namespace test_support;
using nlohmann::json;

constexpr char kRandread[] = RANDREAD_BINARY;

TEST(ProfilesOnADevice, TheTableAgreesWithEachProfilesSummaryAndTheRunComparesWithItself) {
  ScratchLoopDevice device(LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  ScratchDirectory directory;
  ASSERT_EQ(directory.Problem(), "");

  // Short profiles: four seconds in all.
  const CommandResult run =
      RunCommand({kRandread, "--profiles", "-t", "1", "--json", device.Node()}, 60);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<json> objects = ParseJsonLines(run.output);
  ASSERT_GE(objects.size(), 6u) << run.output;
  EXPECT_EQ(objects.front()["event"], "start");
  EXPECT_EQ(objects.front()["device"], device.Node());
  std::vector<json> summaries;
  for (const json& object : objects) {
    if (object["event"] == "summary") summaries.push_back(object);
  }
  const json& table = objects.back();
  ASSERT_EQ(table["event"], "profiles") << run.output;
  ASSERT_EQ(summaries.size(), 4u);
  ASSERT_EQ(table["profiles"].size(), 4u);
  const char* const names[] = {"1M:8", "1M:1", "4K:32", "4K:1"};
  for (std::size_t i = 0; i < 4; ++i) {
    const json& row = table["profiles"][i];
    const json& summary = summaries[i];
    EXPECT_EQ(summary["profile"], names[i]);
    EXPECT_EQ(row["profile"], names[i]);
    EXPECT_EQ(summary["ended_by"], "time");
    EXPECT_GE(summary["intervals"].get<int>(), 1) << names[i];
    EXPECT_GT(summary["bytes"].get<std::uint64_t>(), 0u) << names[i];
    EXPECT_EQ(row["intervals"], summary["intervals"]) << names[i];
    EXPECT_EQ(row["mib_per_s"], summary["mib_per_s"]) << names[i];
    EXPECT_EQ(row["iops"], summary["iops"]) << names[i];
    EXPECT_EQ(row["p50_ms"], summary["latency_ms"]["p50"]) << names[i];
    EXPECT_EQ(row["p99_ms"], summary["latency_ms"]["p99"]) << names[i];
    EXPECT_EQ(row["ci95_pct"], summary["ci95_pct"]) << names[i];
    EXPECT_EQ(row["settled"], !summary["settled_after_s"].is_null()) << names[i];
    EXPECT_EQ(row["interrupted"], false);
  }
  EXPECT_EQ(summaries[0]["queue_depth"], 8);
  EXPECT_EQ(summaries[2]["block_bytes"], 4096);
  EXPECT_EQ(summaries[2]["queue_depth"], 32);
  EXPECT_EQ(summaries[2]["readers"], 1);

  const std::string saved = directory.File("profiles.jsonl");
  std::ofstream(saved, std::ios::binary) << run.output;
  PreviousRun previous;
  EXPECT_EQ(ReadPreviousRun(platform::RealSystem(), saved, &previous), "");

  // The same device again, compared: a table, then one line a point.
  const CommandResult compared =
      RunCommand({kRandread, "--profiles=1M:8,4K:1", "-t", "1", "--compare", saved, device.Node()},
                 60);
  ASSERT_TRUE(compared.finished);
  EXPECT_EQ(compared.exitCode, 0) << compared.output;
  const std::vector<std::string> lines = SplitLines(compared.output);
  ASSERT_EQ(lines.size(), 7u) << compared.output;
  EXPECT_EQ(lines[0].rfind("profile ", 0), 0u);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4].rfind("point ", 0), 0u);
  EXPECT_EQ(lines[5].rfind("1M:8 ", 0), 0u);
  EXPECT_EQ(lines[6].rfind("4K:1 ", 0), 0u);
}

TEST(ProfilesOnADevice, AtATerminalTheProgressGoesToStandardErrorAndAKeyEndsTheProfile) {
  ScratchLoopDevice device(LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  TerminalSession session;
  if (!session.Problem().empty()) GTEST_SKIP() << session.Problem();
  SessionOptions options;
  options.output = OutputTo::Pipe;
  ASSERT_TRUE(session.Start({kRandread, "--profiles=4K:1,64K:1", "-t", "4", device.Node()},
                            options));
  // The second profile runs from about 4 s to 8 s.
  session.WaitUntil(6.0);
  session.Type("x");
  EXPECT_EQ(session.WaitForExit(30), ExitedWith(0));
  // The pipe holds the table alone.
  std::vector<std::string> table;
  for (const ArrivedLine& line : session.Lines()) table.push_back(line.text);
  ASSERT_EQ(table.size(), 3u) << session.Text();
  EXPECT_EQ(table[0].rfind("profile ", 0), 0u);
  EXPECT_EQ(table[1].rfind("4K:1 ", 0), 0u);
  EXPECT_EQ(table[1].find("interrupted"), std::string::npos);
  EXPECT_EQ(table[2].rfind("64K:1 ", 0), 0u);
  EXPECT_NE(table[2].find("interrupted"), std::string::npos);
  // The terminal shows the status line, overwritten in place.
  const std::string& terminal = session.TerminalText();
  EXPECT_NE(terminal.find("\rrandread: profile 1 of 2, 4K:1, 4 s left\033[K"), std::string::npos)
      << terminal;
  EXPECT_NE(terminal.find("randread: profile 2 of 2, 64K:1, "), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find("profile  "), std::string::npos) << terminal;
}

TEST(ProfilesOnADevice, FilesThatCannotBeUsedAreRefusedWithExitStatus255) {
  ScratchLoopDevice device(LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  LoopDeviceOptions smallerOptions;
  smallerOptions.size = 32 * kMiB;
  ScratchLoopDevice smaller(smallerOptions);
  if (!smaller.Problem().empty()) GTEST_SKIP() << smaller.Problem();
  ScratchDirectory directory;
  ASSERT_EQ(directory.Problem(), "");
  const CommandResult run = RunCommand({kRandread, "-t", "3", "--json", smaller.Node()}, 60);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string saved = directory.File("smaller.jsonl");
  std::ofstream(saved, std::ios::binary) << run.output;
  // A FIFO that no program writes: nothing will ever come, so it is empty.
  const std::string fifo = directory.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      // Root reads any file: this one it opens and cannot read.
      {"/proc/self/mem", "cannot be read: Input/output error"},
      {directory.Path(), "cannot be read: Is a directory"},
      {directory.File("absent.jsonl"), "cannot be opened: No such file or directory"},
      {saved, "is a run of a device of 33554432 bytes; this one has 67108864"},
      // Never ends: refused before a byte is read.
      {"/dev/zero", "is a device or a socket, not a saved run"},
      {fifo, "is empty"},
  };
  for (const Case& c : cases) {
    const CommandResult refused =
        RunCommand({kRandread, "--compare", c.file, "-t", "3", device.Node()}, 60);
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.exitCode, 255) << c.file;
    // The one line, on standard error: standard output had nothing.
    EXPECT_EQ(refused.output, "randread: " + c.file + ": " + c.line + "\n");
  }
}

// A region run compared with a whole-device run, on a real device: the line
// under the table says where each read, and --fail-slower judges nothing it
// says so of. The earlier run comes through a pipe (/dev/stdin), as from
// another host, read as it comes.
TEST(ProfilesOnADevice, ARegionRunComparedWithAWholeDeviceRunSaysSoThroughAPipe) {
  ScratchLoopDevice device(LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  const CommandResult whole =
      RunCommand({kRandread, "-t", "3", "-b", "64K", "--json", device.Node()}, 60);
  ASSERT_EQ(whole.exitCode, 0) << whole.output;

  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  ChildOptions options;
  options.input = input[0];
  options.output = output[1];
  // Any slowdown at all would be status 3, were it judged.
  const pid_t pid = StartChild({kRandread, "-t", "3", "-b", "64K", "--offset", "8M", "--size",
                                "16M", "--compare", "/dev/stdin", "--fail-slower", "0",
                                device.Node()},
                               options);
  ::close(input[0]);
  ::close(output[1]);
  ASSERT_GT(pid, 0);
  // A run of 3 intervals is a few KiB: the pipe holds it whole.
  EXPECT_EQ(::write(input[1], whole.output.data(), whole.output.size()),
            static_cast<ssize_t>(whole.output.size()));
  ::close(input[1]);
  std::string text;
  EXPECT_TRUE(CollectOutput(output[0], 30, &text));
  ::close(output[0]);
  int status = 0;
  if (!WaitForChild(pid, 30, &status)) status = KillChild(pid, false);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  const std::vector<std::string> lines = SplitLines(text);
  ASSERT_GE(lines.size(), 3u) << text;
  EXPECT_EQ(lines[lines.size() - 3].rfind("point ", 0), 0u) << text;
  EXPECT_EQ(lines[lines.size() - 2].rfind("64K:1 ", 0), 0u) << text;
  EXPECT_EQ(lines.back(),
            "64K:1 read the whole device before and bytes 8388608 to 25165824 now (--offset, "
            "--size); --fail-slower does not judge it");
}

}  // namespace
