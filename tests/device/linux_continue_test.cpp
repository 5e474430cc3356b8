// The Linux body's SIGCONT, in a child of the test: a SIGCONT with no stop
// before it drops nothing however long the read in progress lasts; one that
// ends a stop no handler saw (SIGSTOP) has the loop drop the interval.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/linux/system.h"

namespace {

constexpr int kResumed = 10;
constexpr int kNone = 11;

void SleepMilliseconds(int milliseconds) {
  timespec span{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
  while (::nanosleep(&span, &span) != 0) {
  }
}

// In the child: the handlers as a run has them (its first look at the
// signals installs them), then one read that lasts `readMs` (the process
// asleep and no fine clock read, as in a long read); exits with what the
// loop would take after it.
[[noreturn]] void ReadLongAndTell(int ready, int readMs) {
  platform::System& system = platform::LinuxBody();
  if (system.TakeRunSignal() != platform::RunSignal::None) ::_exit(1);
  system.NowNanoseconds();
  const char byte = 'r';
  if (::write(ready, &byte, 1) != 1) ::_exit(1);
  const std::int64_t end = system.NowNanoseconds() + std::int64_t{readMs} * 1000000;
  for (std::int64_t now = system.NowNanoseconds(); now < end; now = system.NowNanoseconds()) {
    const timespec left{static_cast<time_t>((end - now) / 1000000000),
                        static_cast<long>((end - now) % 1000000000)};
    ::nanosleep(&left, nullptr);  // a SIGCONT's handler cuts it short
  }
  const platform::RunSignal signal = system.TakeRunSignal();
  ::_exit(signal == platform::RunSignal::Resumed ? kResumed
          : signal == platform::RunSignal::None  ? kNone
                                                 : 1);
}

struct Continue {
  const char* name;
  int readMs;
  int stopMs;  // stopped by SIGSTOP this long before the SIGCONT; 0: no stop
  int exitCode;
};

void PrintTo(const Continue& c, std::ostream* out) { *out << c.name; }

class ContinueDuringARead : public ::testing::TestWithParam<Continue> {};

TEST_P(ContinueDuringARead, OnlyAStopBeforeTheSigcontDropsTheInterval) {
  const Continue& c = GetParam();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    ReadLongAndTell(ready[1], c.readMs);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // Well into the read, as far as the child knows.
  SleepMilliseconds(300);
  if (c.stopMs > 0) {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    SleepMilliseconds(c.stopMs);
  }
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), c.exitCode)
      << (c.exitCode == kNone ? "a SIGCONT with no stop dropped the interval"
                              : "a stop went unnoticed");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ContinueDuringARead,
    ::testing::Values(Continue{"LoneSigcontInALongRead", 1500, 0, kNone},
                      Continue{"SigstopInALongRead", 1500, 400, kResumed}),
    [](const ::testing::TestParamInfo<Continue>& c) { return std::string(c.param.name); });

}  // namespace
