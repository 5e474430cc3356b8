// The profiles run on the stand-in platform: the points in their order, a
// key or a signal in the second, a failure in the third, and the JSON lines
// that tag each profile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "fake_run.h"
#include "record/previous_run.h"

namespace {

// Every read, positioned or queued, in the order it went out: its volume,
// its bytes asked and whether it was queued.
struct AnyRead {
  std::size_t logIndex;
  std::string volume;
  std::uint32_t bytesAsked;
  bool queued;
};

std::vector<AnyRead> ReadsInOrder(const platform::fake::Model& fake) {
  std::vector<AnyRead> reads;
  for (const platform::fake::ReadDone& read : fake.reads) {
    reads.push_back({read.logIndex, read.volume, read.bytesAsked, false});
  }
  for (const platform::fake::Queued& read : fake.queued) {
    reads.push_back({read.logIndex, read.volume, read.bytesAsked, true});
  }
  std::stable_sort(reads.begin(), reads.end(),
                   [](const AnyRead& a, const AnyRead& b) { return a.logIndex < b.logIndex; });
  return reads;
}

// The points the device was read at, in order: each change of block size
// or of the way it was read (one positioned read, or through a queue).
std::vector<std::string> PointsRead(const platform::fake::Model& fake) {
  std::vector<std::string> points;
  for (const AnyRead& read : ReadsInOrder(fake)) {
    const std::string point =
        std::to_string(read.bytesAsked) + (read.queued ? " queued" : " one at a time");
    if (points.empty() || points.back() != point) points.push_back(point);
  }
  return points;
}

std::vector<std::uint64_t> QueueDepths(const platform::fake::Model& fake) {
  std::vector<std::uint64_t> depths;
  for (const platform::fake::QueueOpened& opened : fake.queueOpens) depths.push_back(opened.depth);
  return depths;
}

// The first word of each line after the table's header: the profiles listed.
std::vector<std::string> TableRows(const std::string& output) {
  std::vector<std::string> rows;
  const std::vector<std::string> lines = SplitLines(output);
  bool inTable = false;
  for (const std::string& line : lines) {
    if (line.rfind("profile ", 0) == 0) {
      inTable = true;
    } else if (inTable && !line.empty()) {
      rows.push_back(line.substr(0, line.find(' ')) +
                     (line.find("interrupted") != std::string::npos ? " interrupted" : ""));
    }
  }
  return rows;
}

const char kMiBRead[] = "1048576";
const char kKiBRead[] = "4096";

TEST(Profiles, TheStandardPointsRunInTheirOrderAndOneTableEndsTheRun) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  ASSERT_EQ(RunProgram(world, {"--profiles", "-t", "2", "C:"}), 0) << fake.output;

  EXPECT_EQ(PointsRead(fake),
            (std::vector<std::string>{std::string(kMiBRead) + " queued",
                                      std::string(kMiBRead) + " one at a time",
                                      std::string(kKiBRead) + " queued",
                                      std::string(kKiBRead) + " one at a time"}));
  EXPECT_EQ(QueueDepths(fake), (std::vector<std::uint64_t>{8, 32}));
  // The table alone on standard output: no rate lines before it.
  EXPECT_EQ(SplitLines(fake.output).front().rfind("profile ", 0), 0u) << fake.output;
  EXPECT_EQ(TableRows(fake.output), (std::vector<std::string>{"1M:8", "1M:1", "4K:32", "4K:1"}));
  // Each profile's handle and memory released before the next one's.
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
  // The status line names each profile with its seconds, and is cleared
  // before the table.
  ASSERT_FALSE(fake.progress.empty());
  EXPECT_EQ(fake.progress.front(), "randread: profile 1 of 4, 1M:8, 2 s left");
  EXPECT_NE(std::find(fake.progress.begin(), fake.progress.end(),
                      "randread: profile 3 of 4, 4K:32, 1 s left"),
            fake.progress.end());
  EXPECT_EQ(fake.progress.back(), "");
  EXPECT_EQ(fake.errorOutput, "");
}

// The clock reading of the second profile's first read, in a run left
// alone: the fake's clock is the same in every run of the same script.
std::int64_t SecondProfileStart() {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  RunProgram(world, {"--profiles", "-t", "3", "C:"});
  return fake.reads.empty() ? -1 : fake.reads.front().atMilliseconds;
}

struct Interruption {
  const char* name;
  bool key;
};

class ProfilesInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(ProfilesInterrupted, InTheSecondProfileEndsItAndSkipsTheRest) {
  const std::int64_t second = SecondProfileStart();
  ASSERT_GT(second, 0);
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  // Half-way through the second profile's three seconds.
  if (GetParam().key) {
    fake.PressKeyAt(second + 1500);
  } else {
    fake.SignalAt(second + 1500, platform::RunSignal::EndRequested);
  }
  EXPECT_EQ(RunProgram(world, {"--profiles", "-t", "3", "C:"}), 0);
  EXPECT_EQ(TableRows(fake.output), (std::vector<std::string>{"1M:8", "1M:1 interrupted"}))
      << fake.output;
  // Nothing of the third and fourth profiles was set up or read.
  EXPECT_EQ(PointsRead(fake), (std::vector<std::string>{std::string(kMiBRead) + " queued",
                                                        std::string(kMiBRead) + " one at a time"}));
  EXPECT_EQ(QueueDepths(fake), std::vector<std::uint64_t>{8});
}

INSTANTIATE_TEST_SUITE_P(KeyOrSignal, ProfilesInterrupted,
                         ::testing::Values(Interruption{"Key", true}, Interruption{"Signal", false}),
                         [](const ::testing::TestParamInfo<Interruption>& param) {
                           return param.param.name;
                         });

TEST(Profiles, AFailureInTheThirdEndsTheRunWithItsLineAndNoTable) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  // The second queue is the third profile's (4K:32).
  world.faults.Fail(Operation::OpenReadQueue, 2, 12);
  EXPECT_EQ(RunProgram(world, {"--profiles", "-t", "1", "C:"}), -1);
  EXPECT_EQ(world.faults.Fired(Operation::OpenReadQueue), 1u);
  EXPECT_EQ(fake.output, "OpenReadQueue() failed: 12\n");
  EXPECT_EQ(PointsRead(fake), (std::vector<std::string>{std::string(kMiBRead) + " queued",
                                                        std::string(kMiBRead) + " one at a time"}));
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
}

TEST(Profiles, JsonTagsEachProfileAndEndsWithTheTable) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  ASSERT_EQ(RunProgram(world, {"--json", "--profiles=1M:4,4K:1", "-t", "3", "C:"}), 0);
  std::vector<nlohmann::json> objects = ParseJsonLines(fake.output);
  ASSERT_GE(objects.size(), 2u);
  EXPECT_EQ(objects.front()["event"], "start");
  EXPECT_EQ(objects.front()["profiles"], nlohmann::json({"1M:4", "4K:1"}));
  EXPECT_TRUE(objects.front()["block_bytes"].is_null());
  std::vector<std::pair<std::string, std::string>> tagged;
  std::vector<nlohmann::json> summaries;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    EXPECT_NE(objects[i]["event"], "start") << "one start only";
    tagged.emplace_back(objects[i]["event"], objects[i]["profile"]);
    if (objects[i]["event"] == "summary") summaries.push_back(objects[i]);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"interval", "1M:4"}, {"interval", "1M:4"}, {"interval", "1M:4"}, {"summary", "1M:4"},
      {"interval", "4K:1"}, {"interval", "4K:1"}, {"interval", "4K:1"}, {"summary", "4K:1"}};
  EXPECT_EQ(tagged, expected);
  const nlohmann::json& table = objects.back();
  ASSERT_EQ(table["event"], "profiles");
  ASSERT_EQ(table["profiles"].size(), 2u);
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    const nlohmann::json& row = table["profiles"][i];
    EXPECT_EQ(row["profile"], summaries[i]["profile"]);
    EXPECT_EQ(row["mib_per_s"], summaries[i]["mib_per_s"]);
    EXPECT_EQ(row["iops"], summaries[i]["iops"]);
    EXPECT_EQ(row["ci95_pct"], summaries[i]["ci95_pct"]);
    EXPECT_EQ(row["p50_ms"], summaries[i]["latency_ms"]["p50"]);
    EXPECT_EQ(row["p99_ms"], summaries[i]["latency_ms"]["p99"]);
    EXPECT_EQ(row["interrupted"], false);
  }
  // What the run wrote reads back as a run to compare with.
  PreviousRun previous;
  EXPECT_EQ(ParsePreviousRun(fake.output, &previous), "");
  EXPECT_TRUE(previous.profiles);
  EXPECT_EQ(previous.points.size(), 2u);
}

// Every profile runs with the -j readers: each opens a reading handle per
// reader and reads through every one; the summaries and the table say the
// readers, and the run reads back with them.
TEST(Profiles, EveryProfileRunsWithTheReaders) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  ASSERT_EQ(RunProgram(world, {"--json", "--profiles=1M:4,4K:1", "-j", "3", "-t", "2", "C:"}), 0)
      << fake.output;
  std::vector<nlohmann::json> objects = ParseJsonLines(fake.output);
  ASSERT_GE(objects.size(), 2u);
  EXPECT_EQ(objects.front()["readers"], 3);
  std::vector<std::string> summaries;
  for (const nlohmann::json& object : objects) {
    if (object["event"] != "summary") continue;
    summaries.push_back(object["profile"]);
    EXPECT_EQ(object["readers"], 3) << object.dump();
    EXPECT_EQ(object["ended_by"], "time") << object.dump();
  }
  EXPECT_EQ(summaries, (std::vector<std::string>{"1M:4", "4K:1"}));
  const nlohmann::json& table = objects.back();
  ASSERT_EQ(table["event"], "profiles");
  for (const nlohmann::json& row : table["profiles"]) EXPECT_EQ(row["readers"], 3);
  // Three queues and three reading handles a profile, each of which read.
  EXPECT_EQ(QueueDepths(fake), (std::vector<std::uint64_t>{4, 4, 4}));
  std::set<std::string> readThrough;
  for (const AnyRead& read : ReadsInOrder(fake)) readThrough.insert(read.volume);
  EXPECT_EQ(readThrough.size(), 6u);
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
  PreviousRun previous;
  ASSERT_EQ(ParsePreviousRun(fake.output, &previous), "");
  ASSERT_EQ(previous.points.size(), 2u);
  for (const PointFigures& point : previous.points) EXPECT_EQ(point.point.readers, 3u);
}

struct BadCommandLine {
  std::vector<std::string> arguments;
  const char* line;
};

TEST(Profiles, ConflictingOrMalformedOptionsAreUsageErrors) {
  const std::vector<BadCommandLine> cases = {
      {{"--profiles", "-b", "4K"},
       "randread: --profiles names its own block sizes and depths; -b and -q name one; see "
       "randread --help"},
      {{"-q", "4", "--profiles"},
       "randread: --profiles names its own block sizes and depths; -b and -q name one; see "
       "randread --help"},
      // The long forms name the point too, with the value attached or apart.
      {{"--block-size=4K", "--profiles=1M:1"},
       "randread: --profiles names its own block sizes and depths; -b and -q name one; see "
       "randread --help"},
      {{"--profiles", "--queue-depth", "2"},
       "randread: --profiles names its own block sizes and depths; -b and -q name one; see "
       "randread --help"},
      {{"--profiles", "1M"}, nullptr},
      {{"--profiles=1M:0"}, nullptr},
      {{"--profiles=4K:1,"}, nullptr},
      {{"--profiles=1M:8,1M:8"}, nullptr},
      {{"--profiles=64M:32"}, nullptr},
      // Every profile runs with the -j readers, each with its depth in flight.
      {{"--profiles", "-j", "200"},
       "randread: threads times queue depth times block size above 1 GiB in profile 1M:8 (200 x "
       "8 x 1048576 bytes); see randread --help"},
      {{"--fail-slower", "5"}, "randread: --fail-slower needs --compare FILE; see randread --help"},
      {{"--compare", "x", "--fail-slower", "101"}, nullptr},
      {{"--compare", "x", "--fail-slower=-1"}, nullptr},
      {{"C:", "--compare"}, "randread: option --compare needs a file; see randread --help"},
  };
  for (const BadCommandLine& c : cases) {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    std::vector<std::string> arguments = c.arguments;
    if (arguments.front() != "C:") arguments.push_back("C:");
    EXPECT_EQ(RunProgram(world, arguments), 2) << arguments.front();
    if (c.line != nullptr) {
      EXPECT_EQ(fake.errorOutput, std::string(c.line) + "\n");
    }
    EXPECT_EQ(fake.errorOutput.rfind("randread: ", 0), 0u) << fake.errorOutput;
    EXPECT_TRUE(fake.opens.empty()) << arguments.front();
  }
}

}  // namespace
