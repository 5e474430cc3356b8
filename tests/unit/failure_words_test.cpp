// What a run says beyond its failure line and its rates: with -v, a second
// line on standard error that puts the failure in words and names the device
// or path; in --json, the same words and the device; and when and where the
// run started. On the stand-in platform, whose words, time and machine name
// are fixed by each test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_run.h"

namespace {

using nlohmann::json;

// The JSON parser throws on empty text, so a run that printed nothing fails the test with an
// exception instead of calling back() on an empty vector.
json LastObjectOf(const std::string& output) {
  const std::vector<std::string> lines = SplitLines(output);
  return json::parse(lines.empty() ? std::string() : lines.back());
}

// The fake named as Linux names its devices, with Linux's words for the codes.
void ScriptLinuxNames(platform::fake::Model& fake) {
  fake.AddDevice(R"(\\.\sdz:)", {64 * kMiB, 512, 512});
  fake.deviceNames[R"(\\.\sdz:)"] = "/dev/sdz";
  // This name has no AddDevice call behind it. The row that targets null: gets its error from the
  // fault set on OpenVolume, and needs the entry only so that the message can say /dev/null.
  fake.deviceNames[R"(\\.\null:)"] = "/dev/null";
  fake.deviceNames[R"(\\.\loop9:)"] = "/dev/loop9";
  // Code 3 has no entry here on purpose of the NotYetThere row, which expects the bare "error 3"
  // where the words would stand. Adding words for 3 breaks that row.
  fake.errorWords = {{2, "No such file or directory"},
                     {5, "Input/output error"},
                     {13, "Permission denied"},
                     {15, "Block device required"},
                     {19, "No such device"}};
  // Each value is the device's short name, a colon, then the path as given. That is how a plain
  // path such as /mnt/data/new ends up on the sdz: device added above.
  fake.qualifiedPaths["/dev/sdz"] = R"(sdz:/dev/sdz)";
  fake.qualifiedPaths["/mnt/data/new"] = R"(sdz:/mnt/data/new)";
  // The successful runs in these tests pass no duration. The key at 1500 ms ends them, and a run
  // ended that way still returns 0.
  fake.PressKeyAt(1500);
}

struct Explained {
  const char* name;
  std::vector<std::string> arguments;
  // Made to fail at its first call; ResolveVolume: no device holds the
  // path, for that reason.
  Operation call;
  // Rows that pair ReadAt with 0 do not depend on the fault: their target is refused before a read
  // could fail, so the expected line reports the open or the argument and not ReadFile().
  std::uint32_t error;
  // Ends with its newline, which the JSON comparison cuts off again.
  const char* line;         // standard output, as without -v
  // Has no newline, unlike line. The JSON check takes what follows the last ": " as the words, so
  // the words themselves must not contain ": ". For "randread: /dev/sdz: Permission denied" that
  // leaves "Permission denied".
  const char* explanation;  // standard error with -v
  const char* device;       // in --json; nullptr: null
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Explained. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const Explained& c, std::ostream* out) { *out << c.name; }

class ExplainedFailureTest : public ::testing::TestWithParam<Explained> {};

// Runs each row three times, plain, with -v and with --json, and holds the same failure to the
// form each one gives it.
TEST_P(ExplainedFailureTest, VerboseAddsTheWordsOnStandardErrorAndJsonCarriesThem) {
  const Explained& c = GetParam();
  for (const char* option : {"", "-v", "--json"}) {
    SCOPED_TRACE(option);
    // A new world for each option: the fault counts calls from the first, and output gathers in
    // the model, so a shared one would carry one run's state into the next.
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    ScriptLinuxNames(fake);
    // A path on no device is scripted in the model by the path itself, not as a failing call. The
    // key is the first argument, so such a row must put its path first.
    if (c.call == Operation::ResolveVolume) {
      fake.pathsOnNoDevice[c.arguments.front()] = c.error;
    } else {
      world.faults.Fail(c.call, 1, c.error);
    }
    std::vector<std::string> arguments = c.arguments;
    if (*option != '\0') arguments.push_back(option);
    EXPECT_EQ(RunProgram(world, arguments), -1);
    if (std::string(option) == "--json") {
      const json failure = LastObjectOf(fake.output);
      EXPECT_EQ(failure["message"], std::string(c.line).substr(0, std::string(c.line).size() - 1))
          << "the line's own text, as scripts read it";
      const std::string explanation = c.explanation;
      // The 2 steps over the colon and the space, leaving the words without the program's name and
      // the device.
      EXPECT_EQ(failure["explanation"], explanation.substr(explanation.rfind(": ") + 2));
      // A json value must not be built from a null char pointer, so the null case is chosen
      // explicitly.
      EXPECT_EQ(failure["device"], c.device != nullptr ? json(c.device) : json(nullptr));
      // With --json the explanation travels in the failure object, and standard error stays empty.
      EXPECT_EQ(fake.errorOutput, "");
      continue;
    }
    EXPECT_EQ(fake.output, c.line) << "the failure line stays as it is";
    EXPECT_EQ(fake.errorOutput, *option == '\0' ? "" : std::string(c.explanation) + "\n");
  }
}

// The number in a row's line need not be its error. A failed open prints the code it was given, 13
// as 13, while the ResolveVolume rows print 2 whatever the reason and leave 19 to the words. Row
// names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Codes, ExplainedFailureTest,
    ::testing::Values(
        Explained{"NoSuchDevice", {"sdy:"}, Operation::ReadAt, 0,
                  "GetDriveGeometryEx() failed: 2\n", "randread: \\\\.\\sdy:: No such file or directory", R"(\\.\sdy:)"},
        Explained{"PermissionDenied", {"sdz:"}, Operation::OpenVolume, 13,
                  "GetDriveGeometryEx() failed: 13\n", "randread: /dev/sdz: Permission denied",
                  "/dev/sdz"},
        Explained{"NotABlockDevice", {"null:"}, Operation::OpenVolume, 15,
                  "GetDriveGeometryEx() failed: 15\n", "randread: /dev/null: Block device required",
                  "/dev/null"},
        Explained{"ByItsPath", {"/dev/sdz"}, Operation::OpenVolume, 13,
                  "GetDriveGeometryEx() failed: 13\n", "randread: /dev/sdz: Permission denied",
                  "/dev/sdz"},
        Explained{"NotYetThere", {"/mnt/data/new"}, Operation::OpenVolume, 3,
                  "GetDriveGeometryEx() failed: 3\n", "randread: /dev/sdz: error 3", "/dev/sdz"},
        // No volume with a device holds the path: the line the current
        // directory's run gives there, and the reason the path had none.
        Explained{"NoDeviceHoldsThePath", {"/proc/x"}, Operation::ResolveVolume, 19,
                  "GetDriveGeometryEx() failed: 2\n", "randread: /proc/x: No such device",
                  nullptr},
        Explained{"NothingThere", {"/dev/sdq"}, Operation::ResolveVolume, 2,
                  "GetDriveGeometryEx() failed: 2\n",
                  "randread: /dev/sdq: No such file or directory", nullptr},
        Explained{"RelativePath", {"data/x"}, Operation::ReadAt, 0, "invalid argument\n",
                  "randread: data/x: a relative path names no volume", nullptr}),
    [](const ::testing::TestParamInfo<Explained>& c) { return std::string(c.param.name); });

// In the table, \\.\sdy: is no device of the model (which fails its open with 2
// and, not knowing its name, shows its device path, as on Windows), and
// "NotYetThere" is a path that the system qualifies with sdz:, which
// without a failure is measured.
TEST(ExplainedFailure, AQualifiedPathIsMeasuredOnItsDevice) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  ScriptLinuxNames(fake);
  EXPECT_EQ(RunProgram(world, {"-v", "/mnt/data/new"}), 0) << fake.output;
  // Three opens are the probe's two and one reading handle. The comma in the prefix keeps a longer
  // device name from matching.
  EXPECT_EQ(fake.LogOf("OpenVolume(/dev/sdz, ").size(), 3u) << "opened by its name";
  EXPECT_EQ(fake.errorOutput, "");
}

TEST(ExplainedFailure, AFailureWhileMeasuringNamesTheDeviceAsOpened) {
  for (const char* option : {"-v", "--json"}) {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    ScriptLinuxNames(fake);
    platform::VolumeDescription description;
    description.path = "/dev/sdz";
    // The model now also reports a path for the device itself, and a failure after the open is
    // expected to show that name.
    fake.DescribeDevice(R"(\\.\sdz:)", description);
    // The first 149 reads succeed, so the failure comes from the measuring and not from setting
    // up.
    world.faults.Fail(Operation::ReadAt, 150, 5);
    EXPECT_EQ(RunProgram(world, {option, "sdz:"}), -1);
    if (std::string(option) == "-v") {
      // Only part of the output is compared, since other lines come before the failure. The
      // leading newline requires it to start a line of its own.
      EXPECT_NE(fake.output.find("\nReadFile() failed: 5\n"), std::string::npos) << fake.output;
      EXPECT_EQ(fake.errorOutput, "randread: /dev/sdz: Input/output error\n");
    } else {
      const json failure = LastObjectOf(fake.output);
      EXPECT_EQ(failure["explanation"], "Input/output error");
      EXPECT_EQ(failure["device"], "/dev/sdz");
    }
  }
}

TEST(ExplainedFailure, ControlBytesOfAPathAreShownEscaped) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  ScriptLinuxNames(fake);
  // Three kinds of bytes: an escape character, 0xff, which can't occur in UTF-8, and c3 a9, a
  // well-formed two-byte character. The first two are expected as \x1b and \xff, the last
  // unchanged.
  fake.pathsOnNoDevice["/tmp/\x1b[2J\xff\xc3\xa9"] = 19;
  EXPECT_EQ(RunProgram(world, {"-v", "/tmp/\x1b[2J\xff\xc3\xa9"}), -1);
  EXPECT_EQ(fake.output, "GetDriveGeometryEx() failed: 2\n");
  EXPECT_EQ(fake.errorOutput, "randread: /tmp/\\x1b[2J\\xff\xc3\xa9: No such device\n");
}

// A block size this device refuses: the line as without -v, and words that
// say what the device takes.
TEST(ExplainedFailure, ARefusedBlockSizeSaysWhatTheDeviceTakes) {
  struct Refusal {
    const char* block;
    std::int64_t size;
    std::uint32_t logical;
    const char* line;
    const char* words;
  };
  // Each row breaks one rule only. 1536 is three sectors of 512 but no multiple of 4096, on a
  // device with ample room; 2M is a multiple of 512 but twice the 1 MiB device.
  for (const Refusal& c :
       {Refusal{"1536", 64 * kMiB, 4096,
                "block size 1536 bytes is not a multiple of the device's logical sector size "
                "(4096 bytes)",
                "the device reads whole sectors of 4096 bytes without its cache; give -b a "
                "multiple of them"},
        Refusal{"2M", kMiB, 512, "block size 2097152 bytes is larger than the device (1048576 bytes)",
                "not one block fits on the device; give -b a size of at most 1048576 bytes"}}) {
    for (const char* option : {"", "-v", "--json"}) {
      SCOPED_TRACE(std::string(c.block) + " " + option);
      platform::fake::World world;
      platform::fake::Model& fake = world.model;
      ScriptLinuxNames(fake);
      fake.AddDevice(R"(\\.\sdw:)", {c.size, c.logical, 4096});
      fake.deviceNames[R"(\\.\sdw:)"] = "/dev/sdw";
      std::vector<std::string> arguments = {"-b", c.block, "sdw:"};
      if (*option != '\0') arguments.push_back(option);
      EXPECT_EQ(RunProgram(world, arguments), -1);
      if (std::string(option) == "--json") {
        const json failure = LastObjectOf(fake.output);
        // Here line is stored without its newline and words without the "randread: " prefix, so
        // JSON compares both whole and the text checks below add the rest.
        EXPECT_EQ(failure["message"], c.line);
        EXPECT_EQ(failure["explanation"], c.words);
        EXPECT_EQ(failure["device"], "/dev/sdw");
        EXPECT_EQ(fake.errorOutput, "");
        continue;
      }
      EXPECT_EQ(fake.output, std::string(c.line) + "\n");
      EXPECT_EQ(fake.errorOutput,
                *option == '\0' ? "" : "randread: /dev/sdw: " + std::string(c.words) + "\n");
    }
  }
}

// --- When and where ---------------------------------------------------------

TEST(StartOfRun, JsonAndTheVerboseDeviceLineSayWhenAndWhere) {
  for (const char* option : {"--json", "-v", ""}) {
    SCOPED_TRACE(option);
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    ScriptLinuxNames(fake);
    fake.localTime = "2027-01-02T23:59:58-05:30";
    fake.machineName = "db-7.example";
    std::vector<std::string> arguments = {"sdz:"};
    if (*option != '\0') arguments.push_back(option);
    ASSERT_EQ(RunProgram(world, arguments), 0);
    const std::string first = fake.output.substr(0, fake.output.find('\n'));
    if (std::string(option) == "--json") {
      const json start = json::parse(first);
      EXPECT_EQ(start["time"], "2027-01-02T23:59:58-05:30");
      EXPECT_EQ(start["host"], "db-7.example");
    } else if (*option != '\0') {
      EXPECT_EQ(first,
                "device /dev/sdz, 64.0 MiB, sectors 512 B logical, 512 B physical, 1 MiB "
                "reads, queue depth 1, "
                "started 2027-01-02T23:59:58-05:30 on db-7.example");
    } else {
      // Searches the whole output, not just the first line, for fragments distinctive enough not
      // to turn up among the rates.
      EXPECT_EQ(fake.output.find("2027"), std::string::npos) << "a plain run shows none of it";
      EXPECT_EQ(fake.output.find("db-7"), std::string::npos);
    }
  }
}

TEST(StartOfRun, WhatTheSystemDoesNotSayIsNullAndLeftOut) {
  struct Case {
    const char* time;
    const char* host;
    const char* tail;  // of the verbose device line
  };
  // Neither, host alone, time alone, then both. The time "t" shows that the text is passed on as
  // given rather than parsed, and the last host holds control bytes that the device line must
  // escape.
  for (const Case& c : {Case{"", "", "queue depth 1"},
                        Case{"", "h", "queue depth 1, started on h"},
                        Case{"2027-01-02T00:00:00+00:00", "",
                             "queue depth 1, started 2027-01-02T00:00:00+00:00"},
                        Case{"t", "bad\x1b]0;x\x07name", "queue depth 1, started t on "
                                                          "bad\\x1b]0;x\\x07name"}}) {
    for (bool asJson : {false, true}) {
      platform::fake::World world;
      platform::fake::Model& fake = world.model;
      ScriptLinuxNames(fake);
      fake.localTime = c.time;
      fake.machineName = c.host;
      ASSERT_EQ(RunProgram(world, {asJson ? "--json" : "-v", "sdz:"}), 0);
      const std::string first = fake.output.substr(0, fake.output.find('\n'));
      if (asJson) {
        const json start = json::parse(first);
        EXPECT_EQ(start["time"], *c.time != '\0' ? json(c.time) : json(nullptr));
        // The host is compared unescaped even with control bytes in it, because parsing the JSON
        // line restores them.
        EXPECT_EQ(start["host"], *c.host != '\0' ? json(c.host) : json(nullptr));
      } else {
        const std::string tail = c.tail;
        // Without this check a shorter line would make the subtraction below wrap, and substr
        // would throw.
        ASSERT_GE(first.size(), tail.size());
        // Comparing the end of the line also proves absence: a line that ends in "queue depth 1"
        // has no "started" after it.
        EXPECT_EQ(first.substr(first.size() - tail.size()), tail);
      }
    }
  }
}

}  // namespace
