// Many readers at depth on loop devices as a storage engineer tries them: a
// device throttled to a few reads a second, where a reader's batch may be
// seconds away, still gives a line each second on time, an end within its
// bound after a signal or -t, and an honest count of the reads it leaves to
// the device; a RAM-backed device read by another process beside a deep
// queue shows that other process's bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/device_reads.h"
#include "support/json_lines.h"
#include "support/read_throttle.h"
#include "support/scratch.h"

namespace {

using namespace test_support;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kRandread[] = RANDREAD_BINARY;

// What the product promises: a line within this of its interval's end, and
// an end within the end bound (1 s) and a little after a signal or -t.
constexpr double kLineLatenessSeconds = 0.2;
constexpr double kEndAfterSignalSeconds = 2.0;

struct ArrivedJson {
  double seconds;  // since the program's start, as this process saw it
  json object;
};

struct TimedRun {
  bool finished = false;  // it ended by itself within the bound
  int status = 0;
  double endSeconds = 0;     // when it was reaped
  double signalSeconds = -1;  // when the signal was sent; -1: none
  std::vector<ArrivedJson> lines;
  std::string errors;  // its standard error
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs argv with its standard output read as it comes, each line stamped on
// arrival; `signal` is sent at signalAfterSeconds (when >= 0). `meanwhile`
// is called between looks with what has arrived. Killed past the bound.
TimedRun RunTimed(const std::vector<std::string>& argv, int signal, double signalAfterSeconds,
                  double timeoutSeconds,
                  const std::function<void(const TimedRun&, double)>& meanwhile = nullptr) {
  TimedRun run;
  int output[2];
  int error[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return run;
  if (::pipe2(error, O_CLOEXEC) != 0) {
    ::close(output[0]);
    ::close(output[1]);
    return run;
  }
  ChildOptions options;
  options.output = output[1];
  options.error = error[1];
  const Clock::time_point start = Clock::now();
  const pid_t pid = StartChild(argv, options);
  ::close(output[1]);
  ::close(error[1]);
  if (pid < 0) {
    ::close(output[0]);
    ::close(error[0]);
    return run;
  }
  std::string partial;
  pollfd streams[2] = {{output[0], POLLIN, 0}, {error[0], POLLIN, 0}};
  int open = 2;
  while (open > 0 && SecondsSince(start) < timeoutSeconds) {
    if (signalAfterSeconds >= 0 && run.signalSeconds < 0 &&
        SecondsSince(start) >= signalAfterSeconds) {
      if (::kill(pid, signal) == 0) run.signalSeconds = SecondsSince(start);
    }
    if (meanwhile) meanwhile(run, SecondsSince(start));
    if (::poll(streams, 2, 5) <= 0) continue;
    for (pollfd& stream : streams) {
      if (stream.fd < 0 || (stream.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char chunk[65536];
      const ssize_t count = ::read(stream.fd, chunk, sizeof chunk);
      if (count <= 0) {
        ::close(stream.fd);
        stream.fd = -1;
        --open;
        continue;
      }
      if (stream.fd == error[0]) {
        run.errors.append(chunk, static_cast<std::size_t>(count));
        continue;
      }
      const double now = SecondsSince(start);
      partial.append(chunk, static_cast<std::size_t>(count));
      for (std::string::size_type end; (end = partial.find('\n')) != std::string::npos;) {
        const std::string line = partial.substr(0, end);
        partial.erase(0, end + 1);
        try {
          run.lines.push_back({now, json::parse(line)});
        } catch (const json::exception& failure) {
          ADD_FAILURE() << "not JSON: " << line << " (" << failure.what() << ")";
        }
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) ::close(stream.fd);
  }
  run.finished = WaitForChild(pid, std::max(timeoutSeconds - SecondsSince(start), 0.0), &run.status);
  run.endSeconds = SecondsSince(start);
  if (!run.finished) run.status = KillChild(pid, false);
  if (!partial.empty()) ADD_FAILURE() << "an unfinished last line: " << partial;
  return run;
}

std::vector<const ArrivedJson*> Intervals(const TimedRun& run) {
  std::vector<const ArrivedJson*> intervals;
  for (const ArrivedJson& line : run.lines) {
    if (line.object.value("event", "") == "interval") intervals.push_back(&line);
  }
  return intervals;
}

// The summary, or null having failed the test.
const json* SummaryOf(const TimedRun& run) {
  if (run.lines.empty() || run.lines.back().object.value("event", "") != "summary") {
    ADD_FAILURE() << "no summary last; standard error: " << run.errors;
    return nullptr;
  }
  return &run.lines.back().object;
}

// Returns the latest line's lateness, for the log.
double ExpectLinesOnTime(const TimedRun& run) {
  double latest = 0;
  for (const ArrivedJson* interval : Intervals(run)) {
    const double elapsed = interval->object["elapsed_s"].get<double>();
    latest = std::max(latest, interval->seconds - elapsed);
    EXPECT_LE(interval->seconds - elapsed, kLineLatenessSeconds)
        << "interval " << interval->object["index"] << " ended at " << elapsed
        << " s and came at " << interval->seconds << " s";
    // A line each second: an interval held open by a slow reader would
    // carry its own late end in elapsed_s.
    EXPECT_LE(interval->object["seconds"].get<double>(), 1 + kLineLatenessSeconds)
        << interval->object.dump().substr(0, 300);
  }
  return latest;
}

std::string Described(const TimedRun& run) {
  std::string text = "exit status " + std::to_string(run.status) + " at " +
                     std::to_string(run.endSeconds) + " s; lines:";
  for (const ArrivedJson& line : run.lines) {
    text += "\n  " + std::to_string(line.seconds) + " s: " + line.object.dump().substr(0, 200);
  }
  return text + "\nstandard error: " + run.errors;
}

// Lets the reads a run left to the throttled device through at `pace`, and
// waits (at most 10 s) until the device has ended them all: nothing in
// flight, and its count of ended reads still for 300 ms (the throttle's
// queue is not in `inflight`). False when it did not drain.
//
// Lifted altogether (ReadLimit{}), the throttle lets every read go at once,
// and those beyond the device's queue fail at once for want of room (a
// queued read may not wait for it): gone, but never counted as ended. A
// pace the device keeps up with ends every one of them.
bool Drain(const ReadThrottle& throttle, const ScratchLoopDevice& device, const ReadLimit& pace) {
  EXPECT_EQ(throttle.Change(pace), "");
  std::int64_t ended = ReadsEndedBy(device.Name());
  int stillFor = 0;
  for (int look = 0; look < 1000 && stillFor < 30; ++look) {
    ::usleep(10000);
    const std::int64_t now = ReadsEndedBy(device.Name());
    stillFor = now == ended && ReadsInFlightOn(device.Name()) == 0 ? stillFor + 1 : 0;
    ended = now;
  }
  return stillFor >= 30;
}

struct ThrottledCase {
  const char* name;
  std::uint64_t readsPerSecond;
  std::vector<std::string> options;
  // How long the system may hold the process's exit for a read it cannot
  // cancel (a synchronous one, in the device's queue): the run's output
  // ends on time, the process with the read.
  double readSeconds = 0;
};

void PrintTo(const ThrottledCase& c, std::ostream* out) { *out << c.name; }

std::string ThrottledName(const ::testing::TestParamInfo<ThrottledCase>& c) { return c.param.name; }

class SlowDeviceDeadlineTest : public ::testing::TestWithParam<ThrottledCase> {};

// Every reader may wait seconds for its next batch (1,024 reads queued to a
// device that ends 100 a second; a synchronous reader's read waits behind
// seven others'): the readers' waits end by a deadline, so -t and a signal
// end the run on time, and the loop closes the interval of a reader that
// waits, so that every line comes when its interval ends.
TEST_P(SlowDeviceDeadlineTest, LinesComeOnTimeAndTheRunEndsWithinItsBound) {
  const ThrottledCase& c = GetParam();
  const ScratchLoopDevice device(LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  const ReadLimit limit{0, c.readsPerSecond};
  const ReadThrottle throttle(device, limit);
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();

  std::vector<std::string> argv = {kRandread, "--json"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(device.Argument());

  {
    std::vector<std::string> timed = argv;
    timed.insert(timed.end() - 1, {"-t", "5"});
    const TimedRun run = RunTimed(throttle.Inside(timed), 0, -1, 30);
    ASSERT_TRUE(run.finished) << Described(run);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << Described(run);
    ASSERT_FALSE(run.lines.empty()) << Described(run);
    EXPECT_LE(run.lines.back().seconds, 7.0) << Described(run);
    EXPECT_LE(run.endSeconds, 7.0 + c.readSeconds) << Described(run);
    EXPECT_EQ(Intervals(run).size(), 5u) << Described(run);
    const json* summary = SummaryOf(run);
    if (summary != nullptr) {
      EXPECT_EQ((*summary)["ended_by"], "time") << summary->dump();
    }
    const double lateness = ExpectLinesOnTime(run);
    std::printf("-t 5: ended at %.3f s, %zu intervals, the latest line %.3f s after its end\n",
                run.endSeconds, Intervals(run).size(), lateness);
  }
  // The next run must not wait behind this one's reads.
  ASSERT_TRUE(Drain(throttle, device, ReadLimit{})) << "the device did not drain";
  ASSERT_EQ(throttle.Change(limit), "");
  {
    const TimedRun run = RunTimed(throttle.Inside(argv), SIGINT, 3.0, 30);
    ASSERT_TRUE(run.finished) << Described(run);
    ASSERT_GE(run.signalSeconds, 0) << Described(run);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << Described(run);
    ASSERT_FALSE(run.lines.empty()) << Described(run);
    EXPECT_LE(run.lines.back().seconds - run.signalSeconds, kEndAfterSignalSeconds)
        << Described(run);
    EXPECT_LE(run.endSeconds - run.signalSeconds, kEndAfterSignalSeconds + c.readSeconds)
        << Described(run);
    const json* summary = SummaryOf(run);
    if (summary != nullptr) {
      EXPECT_EQ((*summary)["ended_by"], "signal") << summary->dump();
    }
    EXPECT_GE(Intervals(run).size(), 2u) << Described(run);
    const double lateness = ExpectLinesOnTime(run);
    std::printf("SIGINT at %.3f s: ended %.3f s later, the latest line %.3f s after its end\n",
                run.signalSeconds, run.endSeconds - run.signalSeconds, lateness);
  }
  EXPECT_TRUE(Drain(throttle, device, ReadLimit{})) << "the device did not drain";
}

INSTANTIATE_TEST_SUITE_P(
    ThrottledLoopDevices, SlowDeviceDeadlineTest,
    ::testing::Values(
        ThrottledCase{"EightReadersAtDepth128", 100, {"-b", "4K", "-j", "8", "-q", "128"}},
        ThrottledCase{"ThirtyTwoReadersAtDepth32", 100, {"-b", "4K", "-j", "32", "-q", "32"}},
        ThrottledCase{"OneReaderAtDepth1024", 10, {"-b", "4K", "-q", "1024"}},
        ThrottledCase{"EightSynchronousReaders", 100, {"-b", "4K", "-j", "8", "-q", "1"}}),
    ThrottledName);

// Each read waits 2 s behind the other seven readers': the lines come on
// time, -t gives its 5 intervals, and the summary comes within the end's
// bound, the readers still in their reads left to finish them; the process
// ends once the system has ended those reads.
INSTANTIATE_TEST_SUITE_P(
    SlowSynchronousReads, SlowDeviceDeadlineTest,
    ::testing::Values(ThrottledCase{"EightSynchronousReaders", 4,
                                    {"-b", "4K", "-j", "8", "-q", "1"}, 2.2}),
    ThrottledName);

// The reads still in flight a second after the end are left to the device;
// the summary's count of them is what the device ends after the process has
// gone (the throttle then eased, so as not to wait 10 s for them).
TEST(ReadsLeftToTheDeviceTest, AreTheReadsTheDeviceEndsAfterTheExit) {
  const ScratchLoopDevice device(LoopDeviceOptions{});
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();
  const ReadThrottle throttle(device, ReadLimit{0, 100});
  if (!throttle.Problem().empty()) GTEST_SKIP() << throttle.Problem();

  const TimedRun run = RunTimed(
      throttle.Inside({kRandread, "--json", "-b", "4K", "-j", "8", "-q", "128", "-t", "3",
                       device.Argument()}),
      0, -1, 30);
  const std::int64_t endedAtExit = ReadsEndedBy(device.Name());
  ASSERT_TRUE(run.finished) << Described(run);
  ASSERT_TRUE(Drain(throttle, device, ReadLimit{0, 500})) << "the device did not drain";
  const std::int64_t endedAfter = ReadsEndedBy(device.Name());
  ASSERT_GE(endedAtExit, 0);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << Described(run);
  const json* summary = SummaryOf(run);
  ASSERT_NE(summary, nullptr);
  const std::int64_t said = (*summary)["reads_left_in_flight"].get<std::int64_t>();
  const std::int64_t seen = endedAfter - endedAtExit;
  std::printf("reads left in flight: %lld said, %lld ended after the exit\n",
              static_cast<long long>(said), static_cast<long long>(seen));
  // Far more than a second's worth: the device ends 100 a second of 1,024.
  EXPECT_GE(said, 500) << summary->dump();
  // A read or two may end between the count and the exit.
  EXPECT_GE(said, seen) << summary->dump();
  EXPECT_LE(said - seen, 3) << summary->dump();
}

struct OtherReaderCase {
  const char* name;
  std::vector<std::string> options;
  bool otherReads;
};

void PrintTo(const OtherReaderCase& c, std::ostream* out) { *out << c.name; }

std::string OtherReaderName(const ::testing::TestParamInfo<OtherReaderCase>& c) {
  return c.param.name;
}

class OtherReaderTest : public ::testing::TestWithParam<OtherReaderCase> {};

constexpr std::size_t kOtherBytes = 64 * static_cast<std::size_t>(kMiB);

// One read of 64 MiB straight from the device (O_DIRECT, so that the page
// cache answers none of it); the bytes read, or -1.
std::int64_t ReadPastTheCache(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
  if (fd < 0) return -1;
  void* buffer = std::aligned_alloc(4096, kOtherBytes);
  std::int64_t total = buffer == nullptr ? -1 : 0;
  while (total >= 0 && static_cast<std::size_t>(total) < kOtherBytes) {
    const ssize_t count = ::pread(fd, static_cast<char*>(buffer) + total,
                                  kOtherBytes - static_cast<std::size_t>(total), total);
    total = count > 0 ? total + count : -1;
  }
  std::free(buffer);
  ::close(fd);
  return total;
}

bool HasOthersNote(const json& summary) {
  for (const json& note : summary["notes"]) {
    if (note.get<std::string>().rfind("Others read ", 0) == 0) return true;
  }
  return false;
}

// Another process's reads are the device's counter less the run's counted
// bytes: its 64 MiB show whatever the run's depth, within the run's reads in
// flight at the end, and a run alone shows no more than those.
TEST_P(OtherReaderTest, OthersReadsShowWithinTheReadsInFlight) {
  const OtherReaderCase& c = GetParam();
  // In memory, filled with noise: fast, and no zero pages the device could
  // answer any differently.
  LoopDeviceOptions options;
  options.size = 256 * kMiB;
  options.filled = true;
  const ScratchLoopDevice device(options, "/dev/shm");
  if (!device.Problem().empty()) GTEST_SKIP() << device.Problem();

  std::vector<std::string> argv = {kRandread, "--json", "-t", "4"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.push_back(device.Argument());
  // Started a second into the measuring, so that all of it falls within
  // the measured intervals.
  std::future<std::int64_t> other;
  double otherStarted = -1;
  const Clock::time_point start = Clock::now();
  const TimedRun run =
      RunTimed(argv, 0, -1, 30, [&](const TimedRun& sofar, double now) {
        if (!c.otherReads || otherStarted >= 0 || sofar.lines.empty()) return;
        if (now < sofar.lines.front().seconds + 1.2) return;
        otherStarted = now;
        other = std::async(std::launch::async, [&device, start] {
          const std::int64_t bytes = ReadPastTheCache(device.Node());
          std::printf("the other reader ended at %.3f s\n", SecondsSince(start));
          return bytes;
        });
      });
  ASSERT_TRUE(run.finished) << Described(run);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << Described(run);
  const std::vector<const ArrivedJson*> intervals = Intervals(run);
  ASSERT_EQ(intervals.size(), 4u) << Described(run);
  const json* summary = SummaryOf(run);
  ASSERT_NE(summary, nullptr);
  ASSERT_TRUE((*summary)["other_read_bytes"].is_number()) << summary->dump();
  const auto others = (*summary)["other_read_bytes"].get<std::int64_t>();
  const auto uncertain = (*summary)["other_read_uncertain_bytes"].get<std::int64_t>();
  std::printf("other_read_bytes %.1f MiB, other_read_uncertain_bytes %.1f MiB, note %s\n",
              static_cast<double>(others) / kMiB, static_cast<double>(uncertain) / kMiB,
              HasOthersNote(*summary) ? "yes" : "no");
  if (c.otherReads) {
    ASSERT_TRUE(other.valid()) << "the other reader never started: " << Described(run);
    ASSERT_EQ(other.get(), static_cast<std::int64_t>(kOtherBytes));
    EXPECT_GE(others, static_cast<std::int64_t>(kOtherBytes)) << summary->dump();
    EXPECT_LE(others, static_cast<std::int64_t>(kOtherBytes) + uncertain) << summary->dump();
  } else {
    EXPECT_LE(others, uncertain) << summary->dump();
  }
  EXPECT_EQ(HasOthersNote(*summary), others > uncertain) << summary->dump();
}

INSTANTIATE_TEST_SUITE_P(
    RamBackedLoopDevices, OtherReaderTest,
    ::testing::Values(OtherReaderCase{"Depth128Alone", {"-q", "128", "-b", "1M"}, false},
                      OtherReaderCase{"Depth128BesideAnother", {"-q", "128", "-b", "1M"}, true},
                      OtherReaderCase{"TwoReadersAtDepth32BesideAnother",
                                      {"-j", "2", "-q", "32", "-b", "1M"},
                                      true},
                      OtherReaderCase{"Depth32BesideAnother", {"-q", "32", "-b", "1M"}, true}),
    OtherReaderName);

}  // namespace
