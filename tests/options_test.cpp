// The command line on the stand-in platform: where the path is, what each
// option does, and that a bad command line opens nothing.
#include <gtest/gtest.h>

#include "fake_run.h"

namespace {

using platform::Call;

// Two seconds of 100 MiB/s, then the average: what every good command line
// below prints, whether a key at 2.5 s or --time 2 ends it.
const char kTwoSeconds[] = "100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n";

// One row of the table below: the arguments go in, and the other fields are what the run must
// leave behind. Rows with status 2 put their message in errorOutput and leave output empty, while
// the row with status -1 has its message in output.
struct CommandLine {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  std::string output;
  std::string errorOutput;
  // The device path the run opened; "" when nothing may be opened.
  std::string opened;
  // True when the key pressed at 2.5 s is what ends the run. It is false both for runs that --time
  // ends first and for rows that never start measuring.
  bool endedByKey;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandLine. A failing row is then shown by its name instead of as raw bytes.
void PrintTo(const CommandLine& c, std::ostream* out) { *out << c.name; }

class CommandLineTest : public ::testing::TestWithParam<CommandLine> {};

// Runs one row against a fresh fake, then compares the status, both streams and the recorded
// calls. The expected calls follow from the row's own fields, so a new row needs no code here.
TEST_P(CommandLineTest, PrintsItsOutputAndStatusAndOpensOnlyWhatItNames) {
  const CommandLine& c = GetParam();
  platform::FakeOperations fake;
  fake.AddDevice(kDrive, {100000 * kMiB, 512, 4096});
  // Only the row that passes "-C:" after "--" reaches this device. It shows that the dashed
  // argument was taken as a path and not as an option.
  fake.AddDevice(R"(\\.\-C:)", {100000 * kMiB, 512, 4096});
  // 2.5 s lies between the second and the third interval end. A run without --time prints two
  // intervals and stops here, -t 2 stops before it, and -t 9 is still cut short by it.
  fake.PressKeyAt(2500);

  EXPECT_EQ(RunProgram(c.arguments), c.status);
  EXPECT_EQ(fake.output, c.output);
  EXPECT_EQ(fake.errorOutput, c.errorOutput);
  const std::vector<std::string> opens = fake.CallsTo("CreateFileA");
  if (c.opened.empty()) {
    // The streamed part is evaluated only when the check fails, and then the vector has a first
    // element.
    EXPECT_TRUE(opens.empty()) << opens.front();
  } else {
    // A measuring run opens its device exactly three times, and each of these opens must name the
    // same path.
    ASSERT_EQ(opens.size(), 3u);
    for (const std::string& open : opens) {
      // rfind with position 0 can match only at the start, so this is a prefix test. The ", "
      // after the path keeps a longer path that begins the same way from passing.
      EXPECT_EQ(open.rfind("CreateFileA(" + c.opened + ", ", 0), 0u) << open;
    }
  }
  // A bad command line, or one that asks only for the version, is answered
  // before the path is even looked at.
  if (c.status == 2 || c.output.rfind("randread ", 0) == 0) {
    EXPECT_TRUE(fake.CallsTo("GetCurrentDirectoryW").empty());
    EXPECT_TRUE(fake.CallsTo("ConvertToWide").empty());
  }
  // A key ends a run only by being consumed; --time leaves it waiting.
  EXPECT_EQ(fake.CallsTo("_getch").size(), c.endedByKey ? 1u : 0u);
}

std::string UsageError(const std::string& what) {
  return "randread: " + what + "; see randread --help\n";
}

// A std::string, so that a literal can be joined to it with +; two literals could not be added.
const std::string kSecondsWanted = " (a positive whole number of seconds)";

// Attached values are final: "--time=" followed by "4" is an empty value, and "-t-1" followed by
// "2" is -1, so neither borrows the next argument. 2147483648 is one more than a signed 32-bit
// integer holds. In the control byte row the escape byte comes out as '?' while the printable
// "[2J" stays. The lambda at the end turns each row's name into the test's name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(
        CommandLine{"PathAlone", {"C:"}, 0, kTwoSeconds, "", kDrive, true},
        CommandLine{"ExtraArgumentsIgnored", {"C:\\data", "more", "x:"}, 0, kTwoSeconds, "",
                    kDrive, true},
        CommandLine{"ShortTimeBeforeThePath", {"-t", "2", "C:"}, 0, kTwoSeconds, "", kDrive, false},
        CommandLine{"LongTimeWithEquals", {"--time=2", "C:"}, 0, kTwoSeconds, "", kDrive, false},
        CommandLine{"ShortTimeAttached", {"-t2", "C:"}, 0, kTwoSeconds, "", kDrive, false},
        CommandLine{"ShortTimeAttachedAfterThePath", {"C:", "-t2"}, 0, kTwoSeconds, "", kDrive,
                    false},
        CommandLine{"LongTimeSeparate", {"--time", "2", "C:"}, 0, kTwoSeconds, "", kDrive, false},
        CommandLine{"TimeAfterThePath", {"C:", "-t", "2"}, 0, kTwoSeconds, "", kDrive, false},
        CommandLine{"TimeAmongIgnoredArguments", {"C:", "ignored", "--time", "2", "x"}, 0,
                    kTwoSeconds, "", kDrive, false},
        CommandLine{"LongerTimeThanTheKey", {"-t", "9", "C:"}, 0, kTwoSeconds, "", kDrive, true},
        CommandLine{"DoubleDashBeforeThePath", {"--", "C:"}, 0, kTwoSeconds, "", kDrive, true},
        CommandLine{"DoubleDashMakesADashedArgumentThePath", {"-t", "2", "--", "-C:", "-x"}, 0,
                    kTwoSeconds, "", R"(\\.\-C:)", false},
        CommandLine{"DoubleDashAfterThePathEndsOptions", {"C:", "--", "--bogus"}, 0, kTwoSeconds,
                    "", kDrive, true},
        CommandLine{"EmptyArgumentIsAPath", {"", "C:"}, -1, "invalid argument\n", "", "", false},
        CommandLine{"TimeZero", {"-t", "0", "C:"}, 2, "",
                    UsageError("invalid value '0' for -t" + kSecondsWanted), "", false},
        CommandLine{"TimeNegative", {"-t", "-1", "C:"}, 2, "",
                    UsageError("invalid value '-1' for -t" + kSecondsWanted), "", false},
        CommandLine{"TimeFraction", {"C:", "-t", "1.5"}, 2, "",
                    UsageError("invalid value '1.5' for -t" + kSecondsWanted), "", false},
        CommandLine{"TimeNotANumber", {"--time", "x", "C:"}, 2, "",
                    UsageError("invalid value 'x' for --time" + kSecondsWanted), "", false},
        CommandLine{"TimeWithSign", {"--time=+3", "C:"}, 2, "",
                    UsageError("invalid value '+3' for --time" + kSecondsWanted), "", false},
        CommandLine{"TimeEmptyAfterEquals", {"--time=", "4", "C:"}, 2, "",
                    UsageError("invalid value '' for --time" + kSecondsWanted), "", false},
        CommandLine{"TimeTooLong", {"-t", "2147483648", "C:"}, 2, "",
                    UsageError("invalid value '2147483648' for -t" + kSecondsWanted), "", false},
        CommandLine{"TimeAttachedZero", {"-t0", "C:"}, 2, "",
                    UsageError("invalid value '0' for -t" + kSecondsWanted), "", false},
        CommandLine{"TimeAttachedNotANumber", {"-tx", "C:"}, 2, "",
                    UsageError("invalid value 'x' for -t" + kSecondsWanted), "", false},
        CommandLine{"TimeAttachedNegative", {"-t-1", "2", "C:"}, 2, "",
                    UsageError("invalid value '-1' for -t" + kSecondsWanted), "", false},
        CommandLine{"TimeWithoutValue", {"C:", "-t"}, 2, "",
                    UsageError("option -t needs a number of seconds"), "", false},
        CommandLine{"UnknownLongOption", {"--bogus", "C:"}, 2, "",
                    UsageError("unknown option '--bogus'"), "", false},
        CommandLine{"UnknownOptionAfterThePath", {"C:", "-x"}, 2, "",
                    UsageError("unknown option '-x'"), "", false},
        CommandLine{"LoneDash", {"-", "C:"}, 2, "", UsageError("unknown option '-'"), "", false},
        CommandLine{"FlagWithAValue", {"--json=yes", "C:"}, 2, "",
                    UsageError("unknown option '--json=yes'"), "", false},
        CommandLine{"ControlBytesAreNotEchoed", {"--\x1b[2J"}, 2, "",
                    UsageError("unknown option '--?[2J'"), "", false},
        CommandLine{"AnErrorAfterHelpStillWins", {"--help", "--bogus"}, 2, "",
                    UsageError("unknown option '--bogus'"), "", false},
        CommandLine{"Version", {"--version"}, 0, "randread " RANDREAD_VERSION "\n", "", "", false},
        CommandLine{"VersionWithAPath", {"C:", "--version"}, 0, "randread " RANDREAD_VERSION "\n",
                    "", "", false}),
    [](const ::testing::TestParamInfo<CommandLine>& param) { return param.param.name; });

// The path comes first here, so help has to win even after a volume has been named.
TEST(CommandLine, HelpNamesEveryOptionOnStandardOutputAndOpensNothing) {
  for (const char* help : {"-h", "--help"}) {
    platform::FakeOperations fake;
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    EXPECT_EQ(RunProgram({"C:", help}), 0);
    EXPECT_EQ(fake.output.rfind("Usage: randread [OPTION]... [VOLUME]\n", 0), 0u) << fake.output;
    // The last entry has two spaces after the dashes because a bare "--" would also be found
    // inside "--json" and the other long options.
    for (const char* option : {"-t, --time=N", "--json", "-v, --verbose", "-h, --help",
                               "--version", "--  "}) {
      EXPECT_NE(fake.output.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(fake.errorOutput, "");
    EXPECT_TRUE(fake.CallsTo("CreateFileA").empty());
  }
}

// RunProgram returns -1, of which a process exit status keeps the low eight bits: 255.
TEST(CommandLine, AFailedWriteOfHelpOrVersionEndsWithStatus255) {
  for (const char* option : {"--help", "--version"}) {
    platform::FakeOperations fake;
    // Makes the first printf fail with code 28, which must reappear in the message on standard
    // error.
    fake.FailCall(Call::printf, 1, 28);
    EXPECT_EQ(RunProgram({option}), -1) << option;
    EXPECT_EQ(fake.errorOutput, "printf() failed: 28\n") << option;
  }
}

// Even with --json before the bad value, the error stays a plain text line and standard output
// stays empty, so a reader of the JSON never meets a usage message there.
TEST(CommandLine, ABadCommandLineWithJsonStillGoesToStandardError) {
  platform::FakeOperations fake;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  EXPECT_EQ(RunProgram({"--json", "C:", "-t", "0"}), 2);
  EXPECT_EQ(fake.output, "");
  EXPECT_EQ(fake.errorOutput, UsageError("invalid value '0' for -t" + kSecondsWanted));
  EXPECT_TRUE(fake.CallsTo("CreateFileA").empty());
}

}  // namespace
