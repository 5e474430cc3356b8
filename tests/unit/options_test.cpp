// The command line on the stand-in platform: where the path is, what each
// option does, and that a bad command line opens nothing.
#include <gtest/gtest.h>

#include "app/options.h"
#include "fake_run.h"

namespace {

// Two seconds of 100 MiB/s, then the average: what every good command line
// below prints, whether a key at 2.5 s or --time 2 ends it.
const char kTwoSeconds[] = "100.000000 MB/s\n100.000000 MB/s\n\n100.000000 MB/s\n";

// One row of the command-line table: the arguments as typed after the program's name, and
// everything the run may show for them. The test compares both outputs whole, so a row that
// expects no text on one of them holds "" there and fails if anything is written.
struct CommandLine {
  const char* name;
  std::vector<std::string> arguments;
  // 0 for a run that ends well or a version request, 2 for a command line that is refused, and -1
  // for a line that is well formed but fails afterwards, as with the empty path.
  int status;
  std::string output;
  std::string errorOutput;
  // The device path the run opened; "" when nothing may be opened.
  std::string opened;
  // True where the key at 2.5 s comes before any time limit: with no -t, or with -t 9. With -t 2
  // the run is over half a second before the key, so it is false.
  bool endedByKey;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandLine. Without it a failing row would be shown as a dump of the struct's bytes instead of
// its name.
void PrintTo(const CommandLine& c, std::ostream* out) { *out << c.name; }

// Adds nothing of its own: TEST_P needs a fixture class that carries the parameter type, and
// GetParam() gives the test its row.
class CommandLineTest : public ::testing::TestWithParam<CommandLine> {};

TEST_P(CommandLineTest, PrintsItsOutputAndStatusAndOpensOnlyWhatItNames) {
  const CommandLine& c = GetParam();
  // A new world for each row, so that the logs counted below hold this row's calls alone.
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world);
  // A second device whose name starts with a dash. It lets the row {"-t", "2", "--", "-C:", "-x"}
  // prove that "-C:" became the path after "--": the open must then name this device, not the
  // usual one.
  fake.AddDevice(R"(\\.\-C:)", {100000 * kMiB, 512, 4096});
  // Set for every row, because a run without -t has nothing else here to end it. At 2500 ms two
  // whole seconds have been printed and the third has not, so such a run prints the same text as
  // one ended by -t 2.
  fake.PressKeyAt(2500);

  EXPECT_EQ(RunProgram(world, c.arguments), c.status);
  EXPECT_EQ(fake.output, c.output);
  EXPECT_EQ(fake.errorOutput, c.errorOutput);
  const std::vector<std::string> opens = fake.LogOf("OpenVolume");
  if (c.opened.empty()) {
    // The message after << is evaluated only when the check fails, and then the list has at least
    // one entry, so front() is not reached on an empty list.
    EXPECT_TRUE(opens.empty()) << opens.front();
  } else {
    // ASSERT rather than EXPECT: with another number of opens the loop would compare the wrong
    // calls, or with none it would pass without checking a path. A good run here opens its volume
    // three times.
    ASSERT_EQ(opens.size(), 3u);
    for (const std::string& open : opens) {
      // rfind with position 0 can match only at the start, so this is a test for a prefix. The ",
      // " after the path makes the whole path count: a longer path that merely begins with the
      // expected one does not match.
      EXPECT_EQ(open.rfind("OpenVolume(" + c.opened + ", ", 0), 0u) << open;
    }
  }
  // A bad command line, or one that asks only for the version, is answered
  // before the path is even looked at.
  if (c.status == 2 || c.output.rfind("randread ", 0) == 0) {
    EXPECT_TRUE(fake.LogOf("ResolveVolume").empty());
    EXPECT_TRUE(fake.LogOf("ResolveVolume").empty());
  }
  // A key ends a run only by being consumed; --time leaves it waiting.
  EXPECT_EQ(fake.LogOf("TakeKey").size(), c.endedByKey ? 1u : 0u);
}

// Builds the full line that a refused command line prints, newline included. The tables hold only
// the middle part, so the program's name and the pointer to --help are spelled in this one place.
std::string UsageError(const std::string& what) {
  return "randread: " + what + "; see randread --help\n";
}

// These constants are the ends of messages about bad values. They begin with a space because the
// tables join them directly to the option's name, in whichever spelling was typed: "-t" + this
// gives "-t (a positive ...".
const std::string kSecondsWanted = " (a positive whole number of seconds)";
const std::string kSizeWanted =
    " (a multiple of 512 B from 512 B to 64 MiB, in bytes or with K, KiB, M or MiB)";
const std::string kDepthWanted = " (a whole number from 1 to 1024)";
// Ends with a space, as the factors follow in parentheses: "(1024 x 2097152 bytes)". This one is
// for the reads of a single reader; the longer text below, with three factors, is for a product
// that is too large only once it is multiplied by the threads.
const std::string kTooMuchInFlight = "queue depth times block size above 1 GiB ";
const std::string kReadersWanted = " (a whole number from 1 to 256)";
// A list can fail in form, as "0," or "3-1" do, or in range, as 4096 does; each gets this same
// text. A well-formed list that is too short for -j gets a message of its own.
const std::string kProcessorsWanted =
    " (processor numbers from 0 to 4095 and ranges such as 0-3, separated by commas)";
const std::string kTooMuchInFlightForAll =
    "threads times queue depth times block size above 1 GiB ";

// An option's value is the rest of its own argument or, failing that, the next argument, even one
// with a dash: "-t", "-1" reports '-1'. "--time=" already has a value, the empty one, so the "4"
// after it is not taken. 2147483648 is 2^31, one more than a signed 32-bit number holds. The whole
// line is parsed before --help or --version is obeyed, so a later "--bogus" still gives status 2.
// Row names become test names: they must be unique and hold only letters, digits and underscores.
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
        CommandLine{"BlockSizeAndDepthOfTheDefault", {"-b", "1M", "-q", "1", "-t", "2", "C:"}, 0,
                    kTwoSeconds, "", kDrive, false},
        CommandLine{"BlockSizeTooSmall", {"-b", "511", "C:"}, 2, "",
                    UsageError("invalid value '511' for -b" + kSizeWanted), "", false},
        // A size no device can read is the command line's fault, not the
        // device's: refused before anything is opened.
        CommandLine{"BlockSizeNoDeviceCanRead", {"-b", "1000", "C:"}, 2, "",
                    UsageError("invalid value '1000' for -b" + kSizeWanted), "", false},
        CommandLine{"DepthTimesBlockSizeTooLarge", {"C:", "-q", "1024", "--block-size=2M"}, 2, "",
                    UsageError(kTooMuchInFlight + "(1024 x 2097152 bytes)"), "", false},
        // One reader is the program as it always was: no thread, the same lines.
        CommandLine{"OneReaderIsTheDefault", {"-j", "1", "-t", "2", "C:"}, 0, kTwoSeconds, "",
                    kDrive, false},
        CommandLine{"OneReaderLong", {"--threads=1", "-t", "2", "C:"}, 0, kTwoSeconds, "", kDrive,
                    false},
        CommandLine{"ReadersZero", {"-j", "0", "C:"}, 2, "",
                    UsageError("invalid value '0' for -j" + kReadersWanted), "", false},
        CommandLine{"ReadersAboveTheMost", {"--threads", "257", "C:"}, 2, "",
                    UsageError("invalid value '257' for --threads" + kReadersWanted), "", false},
        CommandLine{"ReadersNotANumber", {"--threads=two", "C:"}, 2, "",
                    UsageError("invalid value 'two' for --threads" + kReadersWanted), "", false},
        CommandLine{"ReadersNegative", {"-j-2", "C:"}, 2, "",
                    UsageError("invalid value '-2' for -j" + kReadersWanted), "", false},
        CommandLine{"ReadersWithoutValue", {"C:", "-j"}, 2, "",
                    UsageError("option -j needs a number"), "", false},
        // Each reader keeps its own depth in flight: 2 x 512 x 1 MiB is 1 GiB,
        // one more reader is above it, in whichever order the options come.
        CommandLine{"ReadersTimesDepthTimesBlockTooLarge", {"-j", "3", "-q", "512", "C:"}, 2, "",
                    UsageError(kTooMuchInFlightForAll + "(3 x 512 x 1048576 bytes)"), "", false},
        CommandLine{"ReadersAfterDepthAndBlockTooLarge", {"-b", "64M", "-q", "8", "C:", "-j3"}, 2,
                    "", UsageError(kTooMuchInFlightForAll + "(3 x 8 x 67108864 bytes)"), "",
                    false},
        CommandLine{"ProcessorListEmpty", {"--cpus=", "C:"}, 2, "",
                    UsageError("invalid value '' for --cpus" + kProcessorsWanted), "", false},
        CommandLine{"ProcessorRangeBackwards", {"--cpus", "3-1", "C:"}, 2, "",
                    UsageError("invalid value '3-1' for --cpus" + kProcessorsWanted), "", false},
        CommandLine{"ProcessorListTrailingComma", {"--cpus=0,", "C:"}, 2, "",
                    UsageError("invalid value '0,' for --cpus" + kProcessorsWanted), "", false},
        CommandLine{"ProcessorAboveTheHighest", {"--cpus=4096", "C:"}, 2, "",
                    UsageError("invalid value '4096' for --cpus" + kProcessorsWanted), "", false},
        CommandLine{"FewerProcessorsThanReaders", {"--cpus=0-1,3", "-j", "4", "C:"}, 2, "",
                    UsageError("--cpus names 3 processors for 4 threads"), "", false},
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

// -b and -q as the run receives them, or the one line that rejects them.
struct SizeAndDepth {
  const char* name;
  // Without the program's name; the test puts "randread" in front, as ParseOptions receives a full
  // argv.
  std::vector<std::string> arguments;
  std::string error;  // "" for a good command line
  // This and the two fields after it are compared only when `error` is empty. Rows for bad lines
  // fill them with 0 and false, which say nothing about what the options then hold.
  std::int64_t blockBytes;
  // Whether -b was on the line at all, not whether it changed anything: "-b 1M" names the default
  // size and still gives true, while "C:" alone gives the same size with false.
  bool blockBytesGiven;
  std::int64_t depth;
};

void PrintTo(const SizeAndDepth& c, std::ostream* out) { *out << c.name; }

class SizeAndDepthTest : public ::testing::TestWithParam<SizeAndDepth> {};

TEST_P(SizeAndDepthTest, TakesTheValueOrNamesWhatIsWrong) {
  const SizeAndDepth& c = GetParam();
  std::vector<std::string> arguments = {"randread"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  // The loop takes each string by reference, because argv keeps pointers into the strings
  // themselves: a copy would be gone after its turn. For the same reason `arguments` must not grow
  // or change from here until the parse is done. No null pointer follows the last entry, so the
  // count passed along is the only end of the list.
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  RunOptions options;
  const std::string problem =
      ParseOptions(static_cast<int>(argv.size()), argv.data(), &options);
  if (!c.error.empty()) {
    // ParseOptions returns the message with its prefix and the pointer to --help but without the
    // newline, so one is added before comparing with the full line.
    EXPECT_EQ(problem + "\n", UsageError(c.error));
    return;
  }
  EXPECT_EQ(problem, "");
  // Must stop the test on failure, as the lines below read points[0]. Without --profiles a line
  // names exactly one point.
  ASSERT_EQ(options.points.size(), 1u);
  EXPECT_EQ(options.points[0].blockBytes, c.blockBytes);
  EXPECT_EQ(options.blockBytesGiven, c.blockBytesGiven);
  EXPECT_EQ(options.points[0].depth, c.depth);
}

// A row for a bad size given as "-b", value. The same value stands in the arguments and in the
// expected message, so this fits only values that are echoed unchanged; a value with control
// bytes, or one typed in another form of the option, needs its row written out.
SizeAndDepth BadSize(const char* name, const std::string& value) {
  return {name, {"-b", value, "C:"}, "invalid value '" + value + "' for -b" + kSizeWanted, 0,
          false, 0};
}

// Like BadSize, but the option stands after the path, so these rows also show that options are
// still read there.
SizeAndDepth BadDepth(const char* name, const std::string& value) {
  return {name, {"C:", "-q", value}, "invalid value '" + value + "' for -q" + kDepthWanted, 0,
          false, 0};
}

constexpr std::int64_t kKiB = 1024;

// Sizes are tried on both sides of each limit: 65536K is 65536 x 1024 = 67108864 bytes, exactly 64
// MiB, and 65537K is 1024 too many. 1536 is 3 x 512 and passes though it is no whole number of
// KiB. 9007199254740992M fits in 64 bits as a number, but it is 2^53 x 2^20 = 2^73 bytes, so the
// limit has to hold before the multiplication can wrap. For the product, 16 x 64 MiB is 1 GiB and
// passes, 17 x 64 MiB does not. With -j 2 -q 600, one reader's 600 MiB passes and both readers'
// 1200 MiB do not.
INSTANTIATE_TEST_SUITE_P(
    Table, SizeAndDepthTest,
    ::testing::Values(
        SizeAndDepth{"Defaults", {"C:"}, "", kMiB, false, 1},
        SizeAndDepth{"SmallestBlock", {"-b", "512", "C:"}, "", 512, true, 1},
        SizeAndDepth{"LargestBlockInBytes", {"-b", "67108864"}, "", 64 * kMiB, true, 1},
        SizeAndDepth{"LargestBlockInM", {"-b", "64M"}, "", 64 * kMiB, true, 1},
        SizeAndDepth{"LargestBlockInK", {"-b", "65536K"}, "", 64 * kMiB, true, 1},
        SizeAndDepth{"MiB", {"-b", "64MiB"}, "", 64 * kMiB, true, 1},
        SizeAndDepth{"KiBAfterEquals", {"--block-size=4KiB"}, "", 4 * kKiB, true, 1},
        SizeAndDepth{"LowerCaseKAttached", {"-b4k"}, "", 4 * kKiB, true, 1},
        SizeAndDepth{"LowerCaseMSeparate", {"--block-size", "1m"}, "", kMiB, true, 1},
        SizeAndDepth{"TheDefaultNamed", {"-b", "1M"}, "", kMiB, true, 1},
        SizeAndDepth{"LeadingZeros", {"-b", "0004K"}, "", 4 * kKiB, true, 1},
        SizeAndDepth{"TheLastOneCounts", {"-b", "8K", "-b", "16K"}, "", 16 * kKiB, true, 1},
        BadSize("BlockOneBelowTheSmallest", "511"),
        BadSize("BlockOneAboveTheLargest", "67108865"),
        BadSize("BlockOneAboveTheSmallest", "513"),
        BadSize("BlockNotAMultipleOf512", "1000"),
        BadSize("BlockAKiBAndAByte", "1025"),
        SizeAndDepth{"MultipleOf512NotOfAKiB", {"-b", "1536"}, "", 1536, true, 1},
        BadSize("BlockOneKAboveTheLargest", "65537K"),
        BadSize("BlockZero", "0"),
        BadSize("BlockEmpty", ""),
        BadSize("BlockNegative", "-4K"),
        BadSize("BlockWithSign", "+4K"),
        BadSize("BlockFraction", "4.5K"),
        BadSize("BlockHex", "0x1000"),
        BadSize("BlockUnitAlone", "K"),
        BadSize("BlockDecimalUnit", "4KB"),
        BadSize("BlockHalfAUnit", "4Ki"),
        BadSize("BlockUnitInTheWrongCase", "4kib"),
        BadSize("BlockGigabyte", "1G"),
        BadSize("BlockSpaceBeforeTheUnit", "4 K"),
        BadSize("BlockByteUnit", "512B"),
        BadSize("BlockOverflowWithUnit", "99999999999999999999K"),
        BadSize("BlockOverflow", "99999999999999999999"),
        BadSize("BlockOverflowByTheUnit", "9007199254740992M"),
        SizeAndDepth{"BlockAttachedBad", {"-b0"}, "invalid value '0' for -b" + kSizeWanted, 0,
                     false, 0},
        SizeAndDepth{"BlockLongBad", {"--block-size=1k5"},
                     "invalid value '1k5' for --block-size" + kSizeWanted, 0, false, 0},
        SizeAndDepth{"BlockWithoutValue", {"C:", "-b"}, "option -b needs a size", 0, false, 0},
        SizeAndDepth{"BlockControlBytesAreNotEchoed", {"-b", "\x1b[2J"},
                     "invalid value '?[2J' for -b" + kSizeWanted, 0, false, 0},
        SizeAndDepth{"ShallowestQueue", {"-q", "1"}, "", kMiB, false, 1},
        SizeAndDepth{"DeepestQueue", {"-q", "1024"}, "", kMiB, false, 1024},
        SizeAndDepth{"QueueAfterEquals", {"--queue-depth=32"}, "", kMiB, false, 32},
        SizeAndDepth{"QueueAttached", {"-q8"}, "", kMiB, false, 8},
        SizeAndDepth{"QueueLongSeparate", {"--queue-depth", "16"}, "", kMiB, false, 16},
        BadDepth("QueueZero", "0"),
        BadDepth("QueueOneTooDeep", "1025"),
        BadDepth("QueueNegative", "-1"),
        BadDepth("QueueFraction", "1.5"),
        BadDepth("QueueEmpty", ""),
        BadDepth("QueueWithUnit", "1K"),
        BadDepth("QueueOverflow", "99999999999999999999"),
        SizeAndDepth{"QueueWithoutValue", {"C:", "--queue-depth"},
                     "option --queue-depth needs a number", 0, false, 0},
        // Depth times block size: 1 GiB at most, whatever the order.
        SizeAndDepth{"DeepestQueueOfDefaultBlocks", {"-q", "1024", "-b", "1M"}, "", kMiB, true,
                     1024},
        SizeAndDepth{"GibibyteOfLargestBlocks", {"-q", "16", "-b", "64M"}, "", 64 * kMiB, true,
                     16},
        SizeAndDepth{"DeepestQueueOfSmallestBlocks", {"-b", "512", "-q", "1024"}, "", 512, true,
                     1024},
        SizeAndDepth{"DeepestQueueOfTwiceTheDefault", {"-q", "1024", "-b", "2M"},
                     kTooMuchInFlight + "(1024 x 2097152 bytes)", 0, false, 0},
        SizeAndDepth{"BlockFirstThenTooDeep", {"-b", "2M", "-q", "1024"},
                     kTooMuchInFlight + "(1024 x 2097152 bytes)", 0, false, 0},
        SizeAndDepth{"OneLargestBlockTooMany", {"-b", "64M", "-q", "17"},
                     kTooMuchInFlight + "(17 x 67108864 bytes)", 0, false, 0},
        // One reader's reads in flight are named before a region too small
        // for a block, every reader's after it.
        SizeAndDepth{"OneReadersTooMuchBeforeTheRegion",
                     {"-b", "64M", "-q", "17", "--size", "512"},
                     kTooMuchInFlight + "(17 x 67108864 bytes)", 0, false, 0},
        SizeAndDepth{"TheRegionBeforeEveryReadersTooMuch",
                     {"-j", "2", "-q", "600", "--size", "512"},
                     "region of 512 bytes is smaller than one block (1048576 bytes)", 0, false, 0},
        SizeAndDepth{"EveryReadersTooMuchInARegion", {"-j", "2", "-q", "600", "--size", "1M"},
                     kTooMuchInFlightForAll + "(2 x 600 x 1048576 bytes)", 0, false, 0},
        SizeAndDepth{"ABadValueIsNamedBeforeTheProduct", {"-q", "1024", "-b", "2M", "-q", "0"},
                     "invalid value '0' for -q" + kDepthWanted, 0, false, 0}),
    [](const ::testing::TestParamInfo<SizeAndDepth>& param) { return param.param.name; });

// The points a command line names, decided once: -j, --cpus (its first -j
// processors) and the region go with every point, -b and -q or each
// profile's size and depth with its own.
struct NamedPoints {
  const char* name;
  std::vector<std::string> arguments;
  // Whether --profiles was on the line, which the number of points cannot tell: "--profiles 64K:4"
  // gives one point, just as a plain line does, and is still true.
  bool profiles;
  std::vector<std::string> names;  // each point's, in order
  // The -j of the line, 1 without it. There is one value for the row because every point must
  // carry the same one.
  std::uint32_t readers;
  // In the order typed, not sorted, and cut to the number of readers: "5,1,7" with -j 2 leaves {5,
  // 1}. Empty when the line has no --cpus.
  std::vector<int> processors;
  // Whether a region was asked for, its start, and its length. A part that the line leaves out is
  // 0: "--offset 1M" alone gives {true, 1 MiB, 0}, "--size 64M" alone gives {true, 0, 64 MiB}, and
  // {} is a line with neither.
  Region region;
};

void PrintTo(const NamedPoints& c, std::ostream* out) { *out << c.name; }

class NamedPointsTest : public ::testing::TestWithParam<NamedPoints> {};

// Parses the line and holds every resulting point against the row. The shared values are checked
// on each point, not just the first, so a parser that filled in only one point of a --profiles
// line would fail here.
TEST_P(NamedPointsTest, EveryPointCarriesTheLinesReadersProcessorsAndRegion) {
  const NamedPoints& c = GetParam();
  std::vector<std::string> arguments = {"randread"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  RunOptions options;
  ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), &options), "");
  EXPECT_EQ(options.profiles, c.profiles);
  // Has to stop on a difference, because the loop indexes options.points by the length of the
  // expected list.
  ASSERT_EQ(options.points.size(), c.names.size());
  for (std::size_t i = 0; i < c.names.size(); ++i) {
    const Point& point = options.points[i];
    // The name is the point's block size and depth, so this one comparison covers both: 4K and 8
    // give "4K:8". A size that is no whole number of KiB is written in bytes, as in "1536:2".
    EXPECT_EQ(point.Name(), c.names[i]) << i;
    EXPECT_EQ(point.readers, c.readers) << i;
    EXPECT_EQ(point.processors, c.processors) << i;
    EXPECT_EQ(point.region.given, c.region.given) << i;
    EXPECT_EQ(point.region.start, c.region.start) << i;
    EXPECT_EQ(point.region.bytes, c.region.bytes) << i;
  }
}

// --profiles takes its list after "=" or as the next argument, and without a list it stands for
// the four standard points: in "--profiles", "-j", "3" the "-j" is read as an option of its own.
// The standard points come in the fixed order listed here, and the names are compared by position.
INSTANTIATE_TEST_SUITE_P(
    Table, NamedPointsTest,
    ::testing::Values(
        NamedPoints{"Plain", {"C:"}, false, {"1M:1"}, 1, {}, {}},
        NamedPoints{"OnePoint",
                    {"-b", "4K", "-q", "8", "-j", "2", "--cpus", "5,1,7", "--offset", "1M"},
                    false,
                    {"4K:8"},
                    2,
                    {5, 1},
                    {true, kMiB, 0}},
        NamedPoints{"StandardProfiles",
                    {"--profiles", "-j", "3", "--size", "64M"},
                    true,
                    {"1M:8", "1M:1", "4K:32", "4K:1"},
                    3,
                    {},
                    {true, 0, 64 * kMiB}},
        NamedPoints{"ProfilesListed",
                    {"--profiles=1536:2,8K:1", "--cpus", "0-3", "-j", "4"},
                    true,
                    {"1536:2", "8K:1"},
                    4,
                    {0, 1, 2, 3},
                    {}},
        NamedPoints{"OneProfileIsStillAProfilesRun", {"--profiles", "64K:4"}, true, {"64K:4"}, 1,
                    {}, {}}),
    [](const ::testing::TestParamInfo<NamedPoints>& param) { return param.param.name; });

// The path comes first on the line and its device exists, so nothing but the help option keeps the
// volume from being opened. Both spellings must give the same result, each in a world of its own.
TEST(CommandLine, HelpNamesEveryOptionOnStandardOutputAndOpensNothing) {
  for (const char* help : {"-h", "--help"}) {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    EXPECT_EQ(RunProgram(world, {"C:", help}), 0);
    EXPECT_EQ(fake.output.rfind("Usage: randread [OPTION]... [VOLUME]\n", 0), 0u) << fake.output;
    // The last entry is "--" with two spaces after it. A bare "--" would be found inside any long
    // option, so the spaces are what tie the search to the line that describes "--" itself.
    for (const char* option : {"-t, --time=N", "-b, --block-size=SIZE", "-q, --queue-depth=N",
                               "--json", "-v, --verbose", "-h, --help", "--version", "--  "}) {
      EXPECT_NE(fake.output.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(fake.errorOutput, "");
    EXPECT_TRUE(fake.opens.empty());
  }
}

// Printing the help or the version is the whole job of such a run, so a write that fails must show
// in its status. RunProgram returns -1, which is 255 where a status keeps only its low eight bits.
TEST(CommandLine, AFailedWriteOfHelpOrVersionEndsWithStatus255) {
  for (const char* option : {"--help", "--version"}) {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    // The 28 is the error code given to the failed write, and the message checked below must
    // repeat it. The failure is set before the program runs, in a new world for each option, so
    // one option's failure cannot carry over to the next.
    world.faults.Fail(Operation::WriteOutput, 1, 28);
    EXPECT_EQ(RunProgram(world, {option}), -1) << option;
    EXPECT_EQ(fake.errorOutput, "printf() failed: 28\n") << option;
  }
}

// The --json comes first, so it has been seen by the time "-t 0" is refused, and the error is
// still the plain text line. Standard output stays empty, so a reader of the JSON lines meets no
// text that it cannot parse.
TEST(CommandLine, ABadCommandLineWithJsonStillGoesToStandardError) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  EXPECT_EQ(RunProgram(world, {"--json", "C:", "-t", "0"}), 2);
  EXPECT_EQ(fake.output, "");
  EXPECT_EQ(fake.errorOutput, UsageError("invalid value '0' for -t" + kSecondsWanted));
  EXPECT_TRUE(fake.opens.empty());
}

}  // namespace

namespace {

// The paced load's options as the run receives them, or the one line that
// rejects them: exit 2, nothing resolved or opened.
struct LoadOptions {
  const char* name;
  // Without the path: the test puts "C:" in front of every row, so a refused row is refused for
  // its options and not for lack of a volume.
  std::vector<std::string> arguments;
  std::string error;  // "" for a good command line
  // 0 when the line has no --rate. The option itself refuses 0, so the two cases cannot be
  // confused.
  double readsPerSecond;
  // kUniform unless --arrivals says otherwise, which it may do only together with --rate, --curve
  // or --latency-target.
  Arrivals arrivals;
  std::vector<double> curvePercents;  // empty: no --curve
  std::string targetName;             // "": no --latency-target
  // The time of --latency-target in nanoseconds, 0 without the option. The longest, 60 s, is
  // 60000000000 and would not fit in 32 bits.
  std::int64_t targetNanoseconds;
  // -1 when the line has no --fail-below, a value that the option itself does not accept.
  double failBelow;
};

void PrintTo(const LoadOptions& c, std::ostream* out) { *out << c.name; }

class LoadOptionsTest : public ::testing::TestWithParam<LoadOptions> {};

// Bad rows go through the whole program, since only its logs can show that nothing was resolved or
// opened. Good rows go through ParseOptions alone, which shows each value directly and spares the
// test a paced run.
TEST_P(LoadOptionsTest, TakesTheValuesOrRefusesTheLineBeforeAnythingIsOpened) {
  const LoadOptions& c = GetParam();
  // A copy, because the row is const and shared; the path, and for good rows the program's name,
  // are put in front of it.
  std::vector<std::string> arguments = c.arguments;
  arguments.insert(arguments.begin(), "C:");
  if (!c.error.empty()) {
    platform::fake::World world;
    platform::fake::Model& fake = WithDevice(world);
    EXPECT_EQ(RunProgram(world, arguments), 2);
    EXPECT_EQ(fake.errorOutput, UsageError(c.error));
    EXPECT_EQ(fake.output, "");
    EXPECT_TRUE(fake.LogOf("ResolveVolume").empty());
    EXPECT_TRUE(fake.opens.empty());
    return;
  }
  // Goes before the "C:" already inserted, giving "randread", "C:", then the row's options. Bad
  // rows leave earlier, without this name, because RunProgram is given only what follows it.
  arguments.insert(arguments.begin(), "randread");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  RunOptions options;
  ASSERT_EQ(ParseOptions(static_cast<int>(argv.size()), argv.data(), &options), "");
  ASSERT_EQ(options.points.size(), 1u);
  // Compared exactly, with no tolerance: "1.5M" has to come out as 1500000 and "0.5" as 0.5.
  EXPECT_EQ(options.points[0].pacing.readsPerSecond, c.readsPerSecond);
  EXPECT_EQ(options.points[0].pacing.arrivals, c.arrivals);
  // The row has no flag for the curve; a list that is not empty stands for it. A bare --curve
  // therefore has to name the standard percents in its row, and the parser has to fill them in.
  // The target's name serves the same way two lines further down.
  EXPECT_EQ(options.curve, !c.curvePercents.empty());
  EXPECT_EQ(options.curvePercents, c.curvePercents);
  EXPECT_EQ(options.latencyTarget, !c.targetName.empty());
  EXPECT_EQ(options.targetName, c.targetName);
  EXPECT_EQ(options.targetNanoseconds, c.targetNanoseconds);
  EXPECT_EQ(options.failBelowReadsPerSecond, c.failBelow);
  // A curve's points and a search's steps run as long as a profile.
  if (options.curve || options.latencyTarget) {
    // No row of this table passes -t, so this is the limit in seconds that the parser sets by
    // itself.
    EXPECT_EQ(options.timeLimitSeconds, 5);
  }
}

// Used for --fail-below as well as --rate, as both take a rate in the same form. K and M are
// powers of ten here, unlike those of a block size: "40K" is 40000 reads per second, while "-b
// 40K" would be 40960 bytes.
const std::string kRateWanted =
    " (reads per second above 0 and up to 100M, such as 40000, 40K or 1.5M)";
const std::string kPercentsWanted =
    " (rising percents from 1 to 100 separated by commas, such as 10,50,90,100)";
// The two literals are joined by the compiler into one text, so the second begins with the space
// that separates them.
const std::string kTargetWanted =
    " (p50, p90, p99 or p99.9, '=' and a time above 0 and up to 60 s in us, ms or s,"
    " such as p99=2ms)";

// A row for a line that must be refused, with the whole message given. The values after the error
// are fillers: the test returns before it compares them.
LoadOptions BadLoad(const char* name, std::vector<std::string> arguments,
                    const std::string& error) {
  return {name, std::move(arguments), error, 0, Arrivals::kUniform, {}, "", 0, -1};
}

// Passes the option and its value as two arguments. A case that depends on "=", such as the empty
// list in "--curve=", has to use BadLoad with the argument spelled out.
LoadOptions BadValue(const char* name, const std::string& option, const std::string& value,
                     const std::string& wanted) {
  return BadLoad(name, {option, value}, "invalid value '" + value + "' for " + option + wanted);
}

// The percents that a bare --curve stands for. The help text states the same list as its default,
// and the last test of this file looks for it there, so a change has to be made in all of these
// places.
const std::vector<double> kStandardCurve = {10, 50, 70, 80, 90, 100};

// Times are turned into nanoseconds: "1.5ms" is 1500000, and "0.0001us" would be a tenth of one,
// so it is refused although it is above 0. In "--latency-target=p99.9=500us" only the first "="
// ends the option's name; the second belongs to the value. --curve takes a list from the next
// argument, so "50,10" is judged as one, but "--rate" or "--profiles" after it is read as an
// option. Options that exclude each other are refused whichever comes first: --profiles stands
// after --curve in one row and before --latency-target in another.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadOptionsTest,
    ::testing::Values(
        LoadOptions{"Rate", {"--rate", "40000"}, "", 40000, Arrivals::kUniform, {}, "", 0, -1},
        LoadOptions{"RateInThousands", {"--rate=40K"}, "", 40000, Arrivals::kUniform, {}, "", 0,
                    -1},
        LoadOptions{"RateInMillions", {"--rate", "1.5M"}, "", 1.5e6, Arrivals::kUniform, {}, "",
                    0, -1},
        LoadOptions{"RateHighest", {"--rate", "100M"}, "", 100e6, Arrivals::kUniform, {}, "", 0,
                    -1},
        LoadOptions{"RateFraction", {"--rate", "0.5"}, "", 0.5, Arrivals::kUniform, {}, "", 0,
                    -1},
        LoadOptions{"RatePoisson", {"--arrivals", "poisson", "--rate", "100"}, "", 100,
                    Arrivals::kPoisson, {}, "", 0, -1},
        BadValue("RateZero", "--rate", "0", kRateWanted),
        BadValue("RateZeroInThousands", "--rate", "0K", kRateWanted),
        BadValue("RateNegative", "--rate", "-5", kRateWanted),
        BadValue("RateNotANumber", "--rate", "fast", kRateWanted),
        BadValue("RateEmpty", "--rate", "", kRateWanted),
        BadValue("RateExponent", "--rate", "1e5", kRateWanted),
        BadValue("RateAboveTheHighest", "--rate", "100.001M", kRateWanted),
        BadValue("RateBinaryUnit", "--rate", "40KiB", kRateWanted),
        BadValue("RateTwoPoints", "--rate", "1.2.3", kRateWanted),
        BadLoad("RateWithoutValue", {"--rate"}, "option --rate needs a rate"),
        BadValue("ArrivalsUnknown", "--arrivals", "bursty", " (uniform or poisson)"),
        BadLoad("ArrivalsWithoutAPacedRun", {"--arrivals", "poisson"},
                "--arrivals needs --rate, --curve or --latency-target"),
        BadLoad("RateWithCurve", {"--curve", "--rate", "100"},
                "--curve chooses its own rates; --rate names one"),
        BadLoad("RateWithProfiles", {"--rate", "100", "--profiles"},
                "--rate paces one point; --profiles runs several"),
        BadLoad("RateWithTarget", {"--rate", "100", "--latency-target", "p99=2ms"},
                "--latency-target searches for the rate; --rate names one"),
        LoadOptions{"CurveStandard", {"--curve"}, "", 0, Arrivals::kUniform, kStandardCurve, "",
                    0, -1},
        LoadOptions{"CurveListed", {"--curve", "25,50.5,100", "--arrivals=poisson"}, "", 0,
                    Arrivals::kPoisson, {25, 50.5, 100}, "", 0, -1},
        LoadOptions{"CurveOnePoint", {"--curve=1"}, "", 0, Arrivals::kUniform, {1}, "", 0, -1},
        BadValue("CurveNotRising", "--curve", "50,10", kPercentsWanted),
        BadValue("CurveRepeated", "--curve", "50,50", kPercentsWanted),
        BadValue("CurveBelowOne", "--curve", "0.5,50", kPercentsWanted),
        BadValue("CurveAboveAHundred", "--curve", "50,101", kPercentsWanted),
        BadLoad("CurveEmptyList", {"--curve="}, "invalid value '' for --curve" + kPercentsWanted),
        BadValue("CurveTrailingComma", "--curve", "10,", kPercentsWanted),
        BadLoad("CurveWithProfiles", {"--curve", "--profiles"},
                "--curve and --latency-target load the one point -b and -q name;"
                " --profiles names several"),
        BadLoad("CurveWithTarget", {"--curve", "--latency-target=p99=2ms"},
                "--curve and --latency-target are runs of their own; ask for one"),
        BadLoad("CurveWithCompare", {"--curve", "--compare", "old.jsonl"},
                "--compare compares points read at full speed; --curve and --latency-target"
                " read at rates of their own"),
        LoadOptions{"TargetP99", {"--latency-target", "p99=2ms"}, "", 0, Arrivals::kUniform, {},
                    "p99", 2000000, -1},
        LoadOptions{"TargetP999InMicroseconds", {"--latency-target=p99.9=500us"}, "", 0,
                    Arrivals::kUniform, {}, "p99.9", 500000, -1},
        LoadOptions{"TargetP50FractionOfAMillisecond", {"--latency-target", "p50=1.5ms"}, "", 0,
                    Arrivals::kUniform, {}, "p50", 1500000, -1},
        LoadOptions{"TargetP90InSecondsWithFailBelow",
                    {"--fail-below", "40K", "--latency-target", "p90=1s"}, "", 0,
                    Arrivals::kUniform, {}, "p90", 1000000000, 40000},
        LoadOptions{"TargetLongest", {"--latency-target", "p99=60s"}, "", 0, Arrivals::kUniform,
                    {}, "p99", 60000000000, -1},
        BadValue("TargetUnknownPercentile", "--latency-target", "p95=2ms", kTargetWanted),
        BadValue("TargetTimeZero", "--latency-target", "p99=0ms", kTargetWanted),
        BadValue("TargetBelowANanosecond", "--latency-target", "p99=0.0001us", kTargetWanted),
        BadValue("TargetTimeWithoutUnit", "--latency-target", "p99=2", kTargetWanted),
        BadValue("TargetUnknownUnit", "--latency-target", "p99=2min", kTargetWanted),
        BadValue("TargetAboveAMinute", "--latency-target", "p99=61s", kTargetWanted),
        BadValue("TargetWithoutTime", "--latency-target", "p99", kTargetWanted),
        BadLoad("TargetWithProfiles", {"--profiles", "--latency-target", "p99=2ms"},
                "--curve and --latency-target load the one point -b and -q name;"
                " --profiles names several"),
        BadLoad("FailBelowWithoutTarget", {"--fail-below", "100"},
                "--fail-below needs --latency-target"),
        BadValue("FailBelowZero", "--fail-below", "0", kRateWanted)),
    [](const ::testing::TestParamInfo<LoadOptions>& param) { return param.param.name; });

// Reads the text from DescribeUsage itself, so no program run or platform is needed.
TEST(CommandLine, HelpDescribesThePacedLoadsOptions) {
  const std::string help = DescribeUsage();
  for (const char* option : {"--rate=N", "--arrivals=KIND", "--curve[=LIST]",
                             "--latency-target=PCT=TIME", "--fail-below=N",
                             "default 10,50,70,80,90,100"}) {
    // A plain search, not a pattern: the brackets in "--curve[=LIST]" must stand in the help as
    // they are, and show that the list may be left out.
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
