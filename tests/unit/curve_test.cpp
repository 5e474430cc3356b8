// The curve on the stand-in platform: the closed-loop maximum, then each
// percent of it in order, each point set up anew; the table, the JSON tags
// and the curve event; a key in the second point ends the curve.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fake_run.h"
#include "record/previous_run.h"

namespace {

// The table's rows: each line after the header, up to the lines under
// it, split into its cells.
std::vector<std::vector<std::string>> TableRows(const std::string& output) {
  std::vector<std::vector<std::string>> rows;
  const std::vector<std::string> lines = SplitLines(output);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].rfind("response times", 0) == 0) break;
    std::vector<std::string> cells;
    std::size_t at = 0;
    while ((at = lines[i].find_first_not_of(' ', at)) != std::string::npos) {
      const std::size_t end = lines[i].find(' ', at);
      cells.push_back(lines[i].substr(at, end - at));
      at = end;
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(Curve, TheMaximumThenEachPercentOfItEachSetUpAnewThenOneTable) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  ASSERT_EQ(RunProgram(world, {"--curve", "-t", "1", "C:"}), 0) << fake.output;
  const std::vector<std::string> lines = SplitLines(fake.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("percent ", 0), 0u) << fake.output;
  const std::vector<std::vector<std::string>> rows = TableRows(fake.output);
  ASSERT_EQ(rows.size(), 7u) << fake.output;
  const char* const labels[] = {"max", "10%", "50%", "70%", "80%", "90%", "100%"};
  const double percents[] = {0, 10, 50, 70, 80, 90, 100};
  // One read of 10 ms at a time: 100 reads a second.
  ASSERT_EQ(rows[0].size(), 10u);
  EXPECT_EQ(rows[0][1], "-");
  EXPECT_EQ(rows[0][2], "100");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], labels[i]);
    if (i > 0) {
      EXPECT_EQ(std::atof(rows[i][1].c_str()), percents[i]) << labels[i];
    }
  }
  // The probe's two opens, then one reading handle a point, each closed
  // before the next opened.
  EXPECT_EQ(fake.LogOf("OpenVolume").size(), 2u + 7u);
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
  ASSERT_FALSE(fake.progress.empty());
  EXPECT_EQ(fake.progress.front(), "randread: curve point 1 of 7, the closed-loop maximum, 1 s left");
  EXPECT_NE(std::find(fake.progress.begin(), fake.progress.end(),
                      "randread: curve point 3 of 7, 50% (50 reads/s), 1 s left"),
            fake.progress.end());
  EXPECT_EQ(fake.progress.back(), "");
  EXPECT_EQ(fake.errorOutput, "");
}

TEST(Curve, JsonTagsEachPointsLinesAndEndsWithTheCurve) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  ASSERT_EQ(RunProgram(world, {"--json", "--curve=50,100", "-t", "2", "-q", "4", "C:"}), 0);
  const std::vector<nlohmann::json> objects = ParseJsonLines(fake.output);
  ASSERT_GE(objects.size(), 2u);
  EXPECT_EQ(objects.front()["event"], "start");
  EXPECT_EQ(objects.front()["queue_depth"], 4);
  std::vector<std::pair<std::string, std::string>> tagged;
  std::vector<nlohmann::json> summaries;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    tagged.emplace_back(objects[i]["event"], objects[i].value("load_point", ""));
    if (objects[i]["event"] == "summary") summaries.push_back(objects[i]);
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"interval", "max"},  {"interval", "max"},  {"summary", "max"},
      {"interval", "50%"},  {"interval", "50%"},  {"summary", "50%"},
      {"interval", "100%"}, {"interval", "100%"}, {"summary", "100%"}};
  EXPECT_EQ(tagged, expected);
  const nlohmann::json& curve = objects.back();
  ASSERT_EQ(curve["event"], "curve") << curve.dump();
  EXPECT_EQ(curve["percents"], nlohmann::json({50, 100}));
  EXPECT_EQ(curve["interrupted"], false);
  const nlohmann::json& rows = curve["rows"];
  ASSERT_EQ(rows.size(), 3u);
  const double maximum = rows[0]["rate_achieved"].get<double>();
  EXPECT_EQ(maximum, 400);  // four reads of 10 ms at once
  EXPECT_TRUE(rows[0]["rate_asked"].is_null());
  EXPECT_TRUE(rows[0]["response_p50_ms"].is_null());
  EXPECT_EQ(rows[0]["service_p50_ms"], 10);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]["load_point"], summaries[i]["load_point"]);
    EXPECT_EQ(rows[i]["rate_achieved"], summaries[i]["iops"]);
    EXPECT_EQ(rows[i]["mib_per_s"], summaries[i]["mib_per_s"]);
  }
  EXPECT_EQ(rows[1]["percent"], 50);
  EXPECT_EQ(rows[1]["rate_asked"], maximum / 2);
  EXPECT_EQ(rows[2]["rate_asked"], maximum);
  // Paced at half the maximum, each read goes out when due into a free
  // slot: the rate as asked, no read late, response and service alike.
  EXPECT_NEAR(rows[1]["rate_achieved"].get<double>(), maximum / 2, 0.01 * maximum / 2)
      << rows[1].dump();
  EXPECT_EQ(rows[1]["late_share"], 0) << rows[1].dump();
  EXPECT_EQ(rows[1]["response_p50_ms"], 10) << rows[1].dump();
  EXPECT_EQ(rows[1]["service_p50_ms"], 10) << rows[1].dump();
  // Its points ran at rates of their own: no run to compare with.
  PreviousRun previous;
  EXPECT_EQ(ParsePreviousRun(fake.output, &previous),
            "is a --curve or --latency-target run, whose points are read at rates of their own"
            " (line 2)");
}

// A device that slows to half its speed after the closed-loop run: paced
// at its old maximum it falls behind, and the row and a line say so.
TEST(Curve, APointTheDeviceFellBehindIsMarkedAndExplained) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  fake.readMilliseconds = [](std::uint64_t nth) { return std::int64_t{nth <= 250 ? 10 : 20}; };
  ASSERT_EQ(RunProgram(world, {"--curve=40,100", "-t", "2", "C:"}), 0) << fake.output;
  const std::vector<std::vector<std::string>> rows = TableRows(fake.output);
  ASSERT_EQ(rows.size(), 3u) << fake.output;
  EXPECT_EQ(rows[0][2], "100");
  EXPECT_NE(rows[1].back(), "behind") << fake.output;
  EXPECT_EQ(rows[2].back(), "behind") << fake.output;
  EXPECT_EQ(SplitLines(fake.output).back(),
            "behind: the device did not keep up with the rate asked; its response times grow "
            "with the run's length");
}

struct Interruption {
  const char* name;
  bool key;
};

class CurveInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(CurveInterrupted, InTheSecondPointEndsItAndSetsUpNoMore) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  // The maximum runs the first two seconds; the 10% point the next two.
  if (GetParam().key) {
    fake.PressKeyAt(3000);
  } else {
    fake.SignalAt(3000, platform::RunSignal::EndRequested);
  }
  EXPECT_EQ(RunProgram(world, {"--curve", "-t", "2", "C:"}), 0);
  const std::vector<std::vector<std::string>> rows = TableRows(fake.output);
  ASSERT_EQ(rows.size(), 2u) << fake.output;
  EXPECT_EQ(rows[0][0], "max");
  EXPECT_NE(rows[0].back(), "interrupted");
  EXPECT_EQ(rows[1][0], "10%");
  EXPECT_EQ(rows[1].back(), "interrupted");
  EXPECT_EQ(fake.LogOf("OpenVolume").size(), 2u + 2u);
}

INSTANTIATE_TEST_SUITE_P(KeyOrSignal, CurveInterrupted,
                         ::testing::Values(Interruption{"Key", true}, Interruption{"Signal", false}),
                         [](const ::testing::TestParamInfo<Interruption>& param) {
                           return param.param.name;
                         });

}  // namespace
