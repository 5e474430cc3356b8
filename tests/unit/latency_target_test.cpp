// The search for the highest rate that meets a latency target, with a
// stand-in for the paced run whose response time is a known function of
// the rate; and the whole program's search on the stand-in platform.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/load_runs.h"
#include "fake_run.h"

namespace {

// A device whose response-time percentiles are those of one server of
// mean service time `serviceMs` under Poisson arrivals: S / (1 - r / C).
// Each step gets what its rate and time give, less `shortSeconds` (its
// intervals started late), and keeps to its rate up to `keepsUpTo`.
struct QueueingDevice {
  double closedLoop = 10000;
  double serviceMs = 0.1;
  double keepsUpTo = 1e9;
  std::int64_t shortSeconds = 0;
  std::vector<std::pair<double, std::int64_t>> asked;  // each run's rate and seconds

  double ResponseMs(double rate) const {
    return rate >= closedLoop ? 1e6 : serviceMs / (1 - rate / closedLoop);
  }

  PacedStep Step() {
    return [this](double rate, std::int64_t seconds, PointFigures* figures) {
      asked.emplace_back(rate, seconds);
      const double achieved = std::min(rate, keepsUpTo);
      *figures = PointFigures{};
      figures->point.pacing.readsPerSecond = rate;
      figures->intervals = static_cast<std::uint64_t>(seconds);
      figures->readsPerSecond = achieved;
      figures->keptUp = rate <= keepsUpTo;
      figures->readsTimed = static_cast<std::uint64_t>(
          achieved * static_cast<double>(std::max<std::int64_t>(seconds - shortSeconds, 0)));
      figures->latencyKnown = figures->readsTimed > 0;
      // Every percentile alike: the knee is where the function crosses.
      figures->p50Ms = figures->p90Ms = figures->p99Ms = figures->p999Ms = ResponseMs(rate);
      figures->p999Known = figures->readsTimed >= 10000;
      return true;
    };
  }
};

TargetSearch Goal(const char* name, double fraction, double milliseconds) {
  TargetSearch search;
  search.goal.name = name;
  search.goal.fraction = fraction;
  search.goal.nanoseconds = static_cast<std::int64_t>(milliseconds * 1e6);
  search.closedLoopReadsPerSecond = 10000;
  return search;
}

struct Percentile {
  const char* name;
  double fraction;
  std::uint64_t reads;
};

class KneeTest : public ::testing::TestWithParam<Percentile> {};

TEST_P(KneeTest, TheBracketHoldsTheKneeWithin5PercentAndNoStepIsJudgedOnFewerReads) {
  const Percentile& p = GetParam();
  EXPECT_EQ(ReadsForPercentile(p.fraction), p.reads);
  QueueingDevice device;
  // Within 1 ms from 9000 reads/s down: 0.1 / (1 - 0.9).
  TargetSearch search = Goal(p.name, p.fraction, 1.0);
  ASSERT_TRUE(SearchHighestRate(2, device.Step(), &search));
  const double knee = 9000;
  EXPECT_GT(search.metReadsPerSecond, 0);
  EXPECT_LE(search.metReadsPerSecond, knee);
  EXPECT_GT(search.missedReadsPerSecond, knee);
  EXPECT_LE(search.missedReadsPerSecond - search.metReadsPerSecond,
            0.05 * search.missedReadsPerSecond);
  EXPECT_FALSE(search.interrupted);
  // The maximum first, then halves and bisection.
  ASSERT_GE(search.steps.size(), 3u);
  EXPECT_EQ(search.steps[0].figures.point.pacing.readsPerSecond, 10000);
  EXPECT_FALSE(search.steps[0].met);
  EXPECT_EQ(search.steps[1].figures.point.pacing.readsPerSecond, 5000);
  EXPECT_TRUE(search.steps[1].met);
  for (const TargetStep& step : search.steps) {
    EXPECT_TRUE(step.percentileKnown);
    EXPECT_GE(step.figures.readsTimed, p.reads) << step.figures.point.pacing.readsPerSecond;
    EXPECT_GE(step.seconds, 2);
    EXPECT_EQ(step.met, device.ResponseMs(step.figures.point.pacing.readsPerSecond) <= 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Percentiles, KneeTest,
                         ::testing::Values(Percentile{"p50", 0.5, 20}, Percentile{"p90", 0.9, 100},
                                           Percentile{"p99", 0.99, 1000},
                                           Percentile{"p999", 0.999, 10000}),
                         [](const ::testing::TestParamInfo<Percentile>& param) {
                           return param.param.name;
                         });

TEST(LatencyTargetSearch, AMaximumThatMeetsTheTargetEndsTheSearchAtOnce) {
  QueueingDevice device;
  device.closedLoop = 20000;  // 10000 reads/s is then 0.2 ms
  TargetSearch search = Goal("p99", 0.99, 1.0);
  ASSERT_TRUE(SearchHighestRate(1, device.Step(), &search));
  EXPECT_EQ(search.metReadsPerSecond, 10000);
  EXPECT_EQ(search.missedReadsPerSecond, 0);
  EXPECT_EQ(search.steps.size(), 1u);
}

TEST(LatencyTargetSearch, ATargetNoRateMeetsEndsAtOnePercentOfTheMaximum) {
  QueueingDevice device;
  TargetSearch search = Goal("p99", 0.99, 0.05);  // below the service time
  ASSERT_TRUE(SearchHighestRate(1, device.Step(), &search));
  EXPECT_EQ(search.metReadsPerSecond, 0);
  EXPECT_EQ(search.missedReadsPerSecond, 100);
  // 10000, 5000, ... 156, then the floor itself.
  EXPECT_EQ(search.steps.size(), 8u);
  // Its 1000 reads at 100 reads/s take ten seconds and more.
  EXPECT_GE(search.steps.back().seconds, 11);
}

TEST(LatencyTargetSearch, AStepShortOfReadsRunsAgainLongerAndOneBehindItsRateMisses) {
  QueueingDevice device;
  device.shortSeconds = 3;  // each run's first three seconds count nothing
  device.keepsUpTo = 7000;  // and no run gives more than 7000 reads/s
  TargetSearch search = Goal("p99.9", 0.999, 1.0);
  ASSERT_TRUE(SearchHighestRate(1, device.Step(), &search));
  for (const TargetStep& step : search.steps) {
    const double rate = step.figures.point.pacing.readsPerSecond;
    // Judged on its percentile only with the reads it needs; behind its
    // rate it misses, however quick its reads.
    if (step.percentileKnown) {
      EXPECT_GE(step.figures.readsTimed, 10000u) << rate;
    }
    if (rate > 7000) {
      EXPECT_FALSE(step.met) << rate;
    }
  }
  EXPECT_LE(search.metReadsPerSecond, 7000);
  EXPECT_GT(search.missedReadsPerSecond, 7000);
  // Some run was asked again for longer at the same rate.
  bool lengthened = false;
  for (std::size_t i = 1; i < device.asked.size(); ++i) {
    lengthened = lengthened || (device.asked[i].first == device.asked[i - 1].first &&
                                device.asked[i].second > device.asked[i - 1].second);
  }
  EXPECT_TRUE(lengthened);
}

}  // namespace

namespace {

// The whole program's search on the stand-in: one read of 10 ms at a time,
// so 100 reads a second closed-loop and every response time 10 ms paced
// below it.
TEST(LatencyTargetRun, AMaximumWithinTheTargetIsTheRateFound) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  ASSERT_EQ(RunProgram(world, {"--latency-target", "p50=20ms", "-t", "2", "C:"}), 0)
      << fake.output;
  EXPECT_EQ(fake.output, "100 reads/s, the closed-loop maximum, meet p50 <= 20.000 ms\n");
  EXPECT_EQ(fake.progress.front(), "randread: latency target, the closed-loop maximum, 2 s left");
  EXPECT_NE(std::find(fake.progress.begin(), fake.progress.end(),
                      "randread: latency target step 1, 100 reads/s, 2 s left"),
            fake.progress.end());
  EXPECT_EQ(fake.progress.back(), "");
  // The maximum's handle and the step's, each closed before the next.
  EXPECT_EQ(fake.LogOf("OpenVolume").size(), 2u + 2u);
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
}

TEST(LatencyTargetRun, ATargetNoRateMeetsWalksDownToOnePercentAndFailsBelowTheGate) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  EXPECT_EQ(RunProgram(world, {"--json", "--latency-target", "p50=5ms", "--fail-below", "1",
                               "-t", "1", "C:"}),
            3);
  const std::vector<nlohmann::json> objects = ParseJsonLines(fake.output);
  ASSERT_FALSE(objects.empty());
  const nlohmann::json& result = objects.back();
  ASSERT_EQ(result["event"], "latency_target") << fake.output;
  EXPECT_EQ(result["percentile"], "p50");
  EXPECT_EQ(result["target_ms"], 5);
  EXPECT_EQ(result["closed_loop_rate"], 100);
  EXPECT_TRUE(result["rate_met"].is_null());
  EXPECT_EQ(result["rate_missed"], 1);
  EXPECT_EQ(result["interrupted"], false);
  // Each step half the one before, whole, down to 1% of the maximum; each
  // with its 20 reads for a median, and none met.
  const nlohmann::json& steps = result["steps"];
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0]["rate_asked"], 100);
  EXPECT_EQ(steps[1]["rate_asked"], 50);
  EXPECT_EQ(steps.back()["rate_asked"], 1);
  for (const nlohmann::json& step : steps) {
    EXPECT_EQ(step["met"], false) << step.dump();
    EXPECT_GE(step["reads"].get<std::uint64_t>(), 20u) << step.dump();
    EXPECT_EQ(step["percentile_ms"], 10) << step.dump();
  }
  // Every step's lines tagged with it, in order.
  std::vector<std::string> summaries;
  for (const nlohmann::json& summary : EventsNamed(objects, "summary")) {
    summaries.push_back(summary["load_point"]);
  }
  ASSERT_EQ(summaries.size(), steps.size() + 1);
  EXPECT_EQ(summaries.front(), "max");
  EXPECT_EQ(summaries.back(), "step " + std::to_string(steps.size()));
}

}  // namespace
