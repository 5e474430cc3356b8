// Reads at a chosen rate on the stand-in, whose clock makes the queueing
// exact: when each read is due, what a client waiting for it sees
// (response, from its due time) against what the device took (service, from
// its submission), and what waits when the device cannot keep up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fake_run.h"
#include "read/pacer.h"
#include "record/latency_histogram.h"

namespace {

using nlohmann::json;

// Reads in a JSON histogram that took `milliseconds` or longer.
std::uint64_t ReadsFrom(const json& histogram, double milliseconds) {
  const std::size_t from = LatencyBucketOf(static_cast<std::int64_t>(milliseconds * 1e6));
  std::uint64_t reads = 0;
  for (const json& bucket : histogram["buckets"]) {
    if (bucket[0].get<std::size_t>() >= from) reads += bucket[1].get<std::uint64_t>();
  }
  return reads;
}

json SummaryOf(const platform::fake::Model& fake) {
  const std::vector<json> summaries = EventsNamed(ParseJsonLines(fake.output), "summary");
  return summaries.empty() ? json() : summaries.back();
}

// A device serving one read at a time, each in 10 ms, paced below and
// above what it can serve (100 reads/s), by one reader at depth 1 and by
// the queued reader at depth 4.
TEST(Pacing, ADeviceOfFixedServiceTimeBelowAndAboveItsRate) {
  struct Case {
    const char* rate;
    const char* depth;
    double achieved;
    bool keptUp;
  };
  const Case cases[] = {
      {"50", "1", 50, true},
      {"50", "4", 50, true},
      {"200", "1", 100, false},
      {"200", "4", 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--rate ") + c.rate + " -q " + c.depth);
    platform::fake::World world;
    platform::fake::Model& fake = WithDevice(world);
    fake.readMilliseconds = [](std::uint64_t) { return std::int64_t{10}; };
    fake.serialMillisecondsAt = [](std::int64_t) { return std::int64_t{10}; };
    ASSERT_EQ(RunProgram(world, {"--rate", c.rate, "-q", c.depth, "-t", "10", "--json", "C:"}), 0);
    const json summary = SummaryOf(fake);
    const json& pacing = summary["pacing"];
    EXPECT_EQ(summary["latency_from"], "due");
    EXPECT_DOUBLE_EQ(pacing["rate_asked"].get<double>(), std::stod(c.rate));
    EXPECT_NEAR(summary["iops"].get<double>(), c.achieved, c.achieved / 100);
    EXPECT_EQ(pacing["kept_up"].get<bool>(), c.keptUp);
    // Overloaded, every slot holds a read the device queues: each takes
    // the depth's 10 ms.
    const double depth = std::stod(c.depth);
    const double service = c.keptUp ? 10 : 10 * depth;
    EXPECT_NEAR(pacing["service_ms"]["p50"].get<double>(), service, 0.1);
    EXPECT_NEAR(pacing["service_ms"]["max"].get<double>(), service, 0.1);
    const double seconds = summary["seconds"].get<double>();
    if (c.keptUp) {
      // Each read goes out when due and ends 10 ms later: response is service.
      EXPECT_EQ(pacing["late_reads"], 0);
      EXPECT_EQ(pacing["backlog_reads"], 0);
      EXPECT_NEAR(summary["latency_ms"]["max"].get<double>(), 10, 0.1);
      EXPECT_NEAR(pacing["mean_in_flight"].get<double>(), 0.5, 0.01);
    } else {
      // Twice the reads are due that the device ends: the backlog grows by
      // 100 a second, and each read waits 5 ms longer than the one before.
      EXPECT_NEAR(pacing["backlog_reads"].get<double>(), 100 * seconds, 5 * seconds);
      const double reads = summary["blocks"].get<double>();
      EXPECT_NEAR(summary["latency_ms"]["max"].get<double>(), 5 * reads, 0.05 * 5 * reads);
      EXPECT_GT(pacing["late_reads"].get<double>(), 0.95 * reads);
      EXPECT_NEAR(pacing["mean_in_flight"].get<double>(), depth, 0.01);
      const std::vector<std::string> notes = summary["notes"];
      ASSERT_FALSE(notes.empty());
      EXPECT_NE(notes[0].find("did not keep up: it gave 100 of the 200 reads/s asked"),
                std::string::npos)
          << notes[0];
    }
  }
}

// One read that stalls for a second, at 100 reads/s: every read due while
// it stalled waited behind it, about a hundred of them, by up to a second.
// A closed loop at depth 1 sees one slow read; a paced run that counted
// from the submission would too.
TEST(Pacing, AStallShowsEveryReadThatWaitedBehindIt) {
  const auto slowReads = [](const std::vector<std::string>& pacing) {
    platform::fake::World world;
    platform::fake::Model& fake = WithDevice(world);
    fake.readMilliseconds = [](std::uint64_t nth) { return std::int64_t{nth == 200 ? 1000 : 1}; };
    std::vector<std::string> arguments = {"-t", "5", "--json"};
    arguments.insert(arguments.end(), pacing.begin(), pacing.end());
    arguments.push_back("C:");
    EXPECT_EQ(RunProgram(world, arguments), 0);
    const json summary = SummaryOf(fake);
    return std::make_pair(ReadsFrom(summary["latency_histogram"], 100), summary);
  };
  const auto [closed, closedSummary] = slowReads({});
  EXPECT_EQ(closed, 1u);
  const auto [paced, pacedSummary] = slowReads({"--rate", "100"});
  EXPECT_GE(paced, 95u);
  EXPECT_LE(paced, 101u);
  EXPECT_NEAR(pacedSummary["latency_ms"]["max"].get<double>(), 1000, 15);
  // The device's own time shows the one slow read alone.
  EXPECT_EQ(ReadsFrom(pacedSummary["pacing"]["service_histogram"], 100), 1u);
  EXPECT_TRUE(pacedSummary["pacing"]["kept_up"].get<bool>());
}

// Due times as a run of `readers` readers draws them, each reader's own,
// merged in order.
std::vector<std::int64_t> DueTimes(const Pacing& pacing, std::uint32_t readers, std::size_t each) {
  std::vector<std::int64_t> due;
  for (std::uint32_t reader = 0; reader < readers; ++reader) {
    ArrivalCursor cursor(pacing, readers, reader);
    for (std::size_t i = 0; i < each; ++i, cursor.Advance()) due.push_back(cursor.Peek());
  }
  std::sort(due.begin(), due.end());
  return due;
}

TEST(Pacing, ReadersEvenlyPacedTogetherAreEvenlySpaced) {
  const Pacing pacing{40000, Arrivals::kUniform};
  const std::vector<std::int64_t> due = DueTimes(pacing, 4, 10000);
  for (std::size_t i = 0; i < due.size(); ++i) {
    // 25 us apart, to the nanosecond the clock counts in.
    ASSERT_NEAR(static_cast<double>(due[i]), 25000.0 * static_cast<double>(i), 1) << i;
  }
}

// Exponential gaps: the same every time they are drawn, another stream for
// each reader, averaging to the rate, and spread as exponential gaps are
// (as many above the mean as e^-1 of them).
TEST(Pacing, PoissonArrivalsRepeatAndAverageToTheRate) {
  const Pacing pacing{1000, Arrivals::kPoisson};
  EXPECT_EQ(DueTimes(pacing, 1, 5000), DueTimes(pacing, 1, 5000));
  ArrivalCursor first(pacing, 2, 0);
  ArrivalCursor second(pacing, 2, 1);
  EXPECT_NE(first.Peek(), second.Peek());

  constexpr std::size_t kReads = 200000;
  ArrivalCursor cursor(pacing, 1, 0);
  std::int64_t last = 0;
  std::size_t longGaps = 0;
  for (std::size_t i = 0; i < kReads; ++i, cursor.Advance()) {
    if (cursor.Peek() - last > 1000000) ++longGaps;
    last = cursor.Peek();
  }
  // The mean gap, 1 ms, to 1%: 200,000 gaps know it to about 0.2%.
  EXPECT_NEAR(static_cast<double>(last) / kReads, 1e6, 1e4);
  EXPECT_NEAR(static_cast<double>(longGaps) / kReads, std::exp(-1.0), 0.005);
}

// Two paced runs with Poisson arrivals read at the same moments, and the
// run achieves about the rate asked.
TEST(Pacing, APoissonRunRepeatsRunToRun) {
  const auto run = [] {
    platform::fake::World world;
    platform::fake::Model& fake = WithDevice(world);
    fake.readMilliseconds = [](std::uint64_t) { return std::int64_t{1}; };
    EXPECT_EQ(RunProgram(world, {"--rate", "200", "--arrivals", "poisson", "-t", "20", "--json",
                                 "C:"}),
              0);
    std::vector<std::int64_t> moments;
    for (const auto& read : fake.reads) moments.push_back(read.atMilliseconds);
    return std::make_pair(moments, SummaryOf(fake));
  };
  const auto [moments, summary] = run();
  EXPECT_EQ(moments, run().first);
  ASSERT_GT(moments.size(), 3000u);
  EXPECT_EQ(summary["pacing"]["arrivals"], "poisson");
  // 4000 arrivals know their rate to about 1.6%.
  EXPECT_NEAR(summary["iops"].get<double>(), 200, 10);
}

}  // namespace

namespace {

// Readers share the rate, each with its own arrivals, the queued and the
// synchronous ones alike; their backlogs add up.
TEST(Pacing, ReadersShareTheRate) {
  for (const char* depth : {"1", "4"}) {
    SCOPED_TRACE(std::string("-q ") + depth);
    platform::fake::World world;
    platform::fake::Model& fake = WithDevice(world);
    fake.readMilliseconds = [](std::uint64_t) { return std::int64_t{2}; };
    ASSERT_EQ(RunProgram(world, {"--rate", "300", "-j", "3", "-q", depth, "-t", "10", "--json",
                                 "C:"}),
              0);
    const json summary = SummaryOf(fake);
    EXPECT_NEAR(summary["iops"].get<double>(), 300, 6);
    EXPECT_TRUE(summary["pacing"]["kept_up"].get<bool>());
  }
}

}  // namespace
