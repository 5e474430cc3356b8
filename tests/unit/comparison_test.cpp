// The comparison with an earlier run: the verdicts from two bands, the
// earlier run's file refused line by line where it cannot be used, and the
// exit status a pipeline reads.
#include <gtest/gtest.h>

#include <chrono>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "console_transcript.h"
#include "fake_run.h"
#include "read/point.h"
#include "record/comparison.h"
#include "record/previous_run.h"

namespace {

// A negative bandPercent stands for a run without a band. The half width is then set to 0 with
// bandKnown false, so what reads these figures must look at bandKnown first: a width of 0 alone
// would look like an exact rate.
PointFigures FiguresAt(std::uint32_t block, std::uint32_t depth, double rate, double bandPercent) {
  PointFigures point;
  point.point.blockBytes = block;
  point.point.depth = depth;
  point.intervals = 5;
  point.mebibytesPerSecond = rate;
  point.bandKnown = bandPercent >= 0;
  point.halfWidthPercent = bandPercent >= 0 ? bandPercent : 0;
  return point;
}

// Each band is a half width in percent of its own rate, not of the other run's: 97 with a band of
// 2 is 97 ± 1.94, that is 95.06 to 98.94.
struct VerdictCase {
  double beforeRate, beforeBand, nowRate, nowBand;
  ChangeVerdict verdict;
};

TEST(Comparison, TheVerdictComesFromTheTwoBands) {
  constexpr std::uint32_t kMiBytes = 1u << 20;
  const VerdictCase cases[] = {
      // 98..102 against 95.06..98.94: the bands overlap.
      {100, 2, 97, 2, ChangeVerdict::NoClearChange},
      // 98..102 against 93.1..96.9: apart, below.
      {100, 2, 95, 2, ChangeVerdict::Slower},
      // 98..102 against 103.95..106.05: apart, above.
      {100, 2, 105, 1, ChangeVerdict::Faster},
      // A small change with tight bands is still clear.
      {100, 0.1, 99, 0.1, ChangeVerdict::Slower},
      // A large change with wide bands is not.
      {100, 30, 60, 30, ChangeVerdict::NoClearChange},
      // No band on one side (under three intervals): nothing is clear.
      {100, -1, 50, 1, ChangeVerdict::NoClearChange},
      {100, 1, 200, -1, ChangeVerdict::NoClearChange},
  };
  // Both figures have the same block size and depth, so only the rates and bands decide. With the
  // tight bands, 99.9..100.1 and 98.901..99.099 stay apart; with the wide ones, 70..130 and 42..78
  // overlap although the rate fell by 40%.
  for (const VerdictCase& c : cases) {
    const PointFigures before = FiguresAt(kMiBytes, 1, c.beforeRate, c.beforeBand);
    const PointFigures now = FiguresAt(kMiBytes, 1, c.nowRate, c.nowBand);
    EXPECT_EQ(JudgeChange(before, now), c.verdict) << c.beforeRate << " -> " << c.nowRate;
  }
}

TEST(Comparison, PointsAreMatchedByBlockSizeAndDepthInTheOrderOfThisRun) {
  constexpr std::uint32_t kMiBytes = 1u << 20;
  const std::vector<PointFigures> before = {FiguresAt(kMiBytes, 8, 400, 1),
                                            FiguresAt(4096, 1, 20, 1),
                                            FiguresAt(4096, 32, 300, 1)};
  const std::vector<PointFigures> now = {FiguresAt(4096, 32, 240, 1),
                                         FiguresAt(kMiBytes, 1, 100, 1),
                                         FiguresAt(kMiBytes, 8, 404, 1)};
  const std::vector<PointComparison> compared = ComparePoints(before, now);
  // 4K:1 was read only before and 1M:1 only now, so neither has a partner and both are left out
  // without an error. The two that remain come in this run's order, 4K:32 first, though the
  // earlier run had 1M:8 first.
  ASSERT_EQ(compared.size(), 2u);
  EXPECT_EQ(compared[0].now.point.Name(), "4K:32");
  EXPECT_DOUBLE_EQ(compared[0].before.mebibytesPerSecond, 300);
  // The change is relative to the earlier rate: (240 - 300) / 300 is -20%.
  EXPECT_NEAR(compared[0].changePercent, -20, 1e-9);
  EXPECT_EQ(compared[0].verdict, ChangeVerdict::Slower);
  EXPECT_EQ(compared[1].now.point.Name(), "1M:8");
  EXPECT_NEAR(compared[1].changePercent, 1, 1e-9);
  // 400 ± 1% reaches up to 404 and 404 ± 1% down to 399.96, so the bands overlap and the rise of
  // 1% is not clear.
  EXPECT_EQ(compared[1].verdict, ChangeVerdict::NoClearChange);
  // Only a clear slowdown past the threshold counts.
  EXPECT_TRUE(IsSlowerBeyond(compared[0], 10));
  // The point is clearly slower, but by 20%, which is not past 25.
  EXPECT_FALSE(IsSlowerBeyond(compared[0], 25));
  // Even a threshold of 0 needs the verdict Slower; this point has no clear change.
  EXPECT_FALSE(IsSlowerBeyond(compared[1], 0));
  // 1536 bytes is one and a half KiB, so the name falls back to plain bytes instead of rounding to
  // a K.
  EXPECT_EQ(FiguresAt(1536, 2, 0, -1).point.Name(), "1536:2");
}

// A file in the temporary directory, removed with the object.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& text) {
    // Counts the files made in this process. Together with the time below, which is taken once per
    // process, it gives each object a name of its own.
    static int made = 0;
    // Unique to this process too: test processes run side by side.
    static const auto process = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = (std::filesystem::temp_directory_path() /
             ("randread-compare-" + std::to_string(process) + "-" + std::to_string(++made) +
              ".jsonl"))
                .string();
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before a run opens it. Binary mode keeps "\n" as it is on systems that would write "\r\n";
    // the tests depend on the exact bytes.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  // The object owns the file on disk: a copy would remove it while the other still needs it.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A JSON run on the fake device, as --json writes it.
std::string RecordRun(const std::vector<std::string>& arguments, std::int64_t deviceBytes = 64 * kMiB,
                      std::int32_t readMilliseconds = 10) {
  // The recording has a world of its own, so the run that later compares against it shares nothing
  // with it but the text returned here.
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {deviceBytes, 512, 512});
  fake.readMilliseconds = [readMilliseconds](std::uint64_t) { return readMilliseconds; };
  // The caller's options go between "--json" and the drive, which comes last. With the default 10
  // ms a read, one reader at depth 1 records 100 MiB/s.
  std::vector<std::string> all = {"--json"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  all.push_back("C:");
  RunProgram(world, all);
  return fake.output;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  // Puts back the "\n" that SplitLines takes off, the last line's included, so a text rebuilt this
  // way is not mistaken for one cut inside a line.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// `text` with line `index` (from 0; negative from the end) changed by `edit`.
std::string EditLine(const std::string& text, int index,
                     void (*edit)(nlohmann::ordered_json* object)) {
  std::vector<std::string> lines = SplitLines(text);
  // -1 is the last line: with 6 lines it gives index 5. The index must name a line that exists, as
  // nothing here checks it.
  const std::size_t at = index >= 0 ? static_cast<std::size_t>(index)
                                    : lines.size() - static_cast<std::size_t>(-index);
  // ordered_json keeps the members in the order the run wrote them, where plain json would sort
  // them by key, so the line stays like a recorded one apart from the edit.
  nlohmann::ordered_json object = nlohmann::ordered_json::parse(lines[at]);
  edit(&object);
  lines[at] = object.dump();
  return Join(lines);
}

// One text to compare against and the refusal it must get. The loop at the end of the test adds
// "randread: ", the path and the final line end around `line`.
struct BadFile {
  const char* name;
  std::string text;
  std::string line;  // what follows "randread: FILE: "
};

TEST(Comparison, AFileThatCannotBeUsedIsRefusedWithOneLineBeforeTheDeviceIsTouched) {
  const std::string single = RecordRun({"-t", "4"});
  const std::string profiles = RecordRun({"--profiles=1M:2,4K:1", "-t", "3"});
  ASSERT_EQ(SplitLines(single).size(), 6u) << single;
  std::vector<std::string> withoutSummary = SplitLines(single);
  // A run of one point ends with its summary, so dropping the last line leaves a file whose lines
  // are all whole but which has no end.
  withoutSummary.pop_back();
  std::vector<std::string> withoutSecondInterval = SplitLines(single);
  withoutSecondInterval.erase(withoutSecondInterval.begin() + 2);
  std::vector<std::string> withoutTable = SplitLines(profiles);
  // A profiles run has one line more after its last summary, the table, and is not complete
  // without it.
  withoutTable.pop_back();
  platform::fake::World failingWorld;
  platform::fake::Model& failing = failingWorld.model;
  failing.AddDevice(kDrive, {64 * kMiB, 512, 512});
  // Reading number 250 fails with error 23, so this run ends with a failure instead of a summary.
  // Its file is whole and well formed, and must still be refused.
  failingWorld.faults.Fail(Operation::ReadAt, 250, 23);
  RunProgram(failingWorld, {"--json", "-t", "4", "C:"});
  const std::string failed = failing.output;

  const std::vector<BadFile> cases = {
      {"Empty", "", "is empty"},
      {"NotJson", "211.124512 MB/s\n", "is not a randread JSON run (line 1)"},
      {"OtherJson", "{\"name\":\"x\"}\n", "is not a randread JSON run (line 1)"},
      {"NoStart", Join({SplitLines(single)[1]}), "is not a randread JSON run (line 1)"},
      {"CutInALine", single.substr(0, single.size() - 30),
       "is cut short: its last line is incomplete"},
      {"CutBeforeTheSummary", Join(withoutSummary),
       "is cut short: it ends before the run's summary"},
      {"CutBeforeTheTable", Join(withoutTable), "is cut short: it ends before the profiles table"},
      {"OtherVersion",
       EditLine(single, 0, [](nlohmann::ordered_json* o) { (*o)["version"] = "0.0.1"; }),
       "comes from randread 0.0.1; this is randread " RANDREAD_VERSION},
      {"EditedRate",
       EditLine(single, -1,
                [](nlohmann::ordered_json* o) {
                  (*o)["mib_per_s"] = (*o)["mib_per_s"].get<double>() * 1.1;
                }),
       "does not add up (line 6): the summary's MiB/s is not its bytes over its seconds; was it "
       "edited?"},
      {"EditedBand",
       EditLine(single, -1, [](nlohmann::ordered_json* o) { (*o)["ci95_pct"] = 0.5; }),
       "does not add up (line 6): the summary's 95% band is not its intervals'; was it edited?"},
      {"EditedInterval",
       EditLine(single, 2,
                [](nlohmann::ordered_json* o) {
                  (*o)["bytes"] = (*o)["bytes"].get<std::uint64_t>() + 4096;
                }),
       "does not add up (line 6): the summary's bytes are not its intervals' sum; was it "
       "edited?"},
      {"IntervalRemoved", Join(withoutSecondInterval),
       "does not add up (line 3): interval 2 is missing or out of its place; was it edited?"},
      {"EditedTable",
       EditLine(profiles, -1,
                [](nlohmann::ordered_json* o) { (*o)["profiles"][1]["mib_per_s"] = 1000.0; }),
       "does not add up (line " + std::to_string(SplitLines(profiles).size()) +
           "): row 2 of the profiles table is not its profile's summary; was it edited?"},
      {"FieldOfAnotherType",
       EditLine(profiles, -1,
                [](nlohmann::ordered_json* o) { (*o)["profiles"][0]["profile"] = 5; }),
       "is not a randread JSON run (line " + std::to_string(SplitLines(profiles).size()) + ")"},
      {"CountAsText",
       EditLine(single, -1, [](nlohmann::ordered_json* o) { (*o)["intervals"] = "4"; }),
       "is not a randread JSON run (line 6)"},
      {"FailedRun", failed, "holds a run that failed (line " +
                                std::to_string(SplitLines(failed).size()) + ")"},
  };
  // Integers past what a run writes are refused, never narrowed to one it
  // does (2^32 + 1 MiB is no block of 1 MiB).
  const std::string summaryLine = std::to_string(SplitLines(profiles).size() - 1);
  const struct {
    const char* name;
    // -2 picks the line before the table in `profiles`, the last profile's summary; -1 picks the
    // first line of `single`. This is not the index EditLine takes, where -1 is the last line.
    int line;  // of `profiles` where set, else of `single`
    const char* key;
    // 64 bits wide and unsigned, so that values past 32 bits and past the signed range reach the
    // file whole. Cut to 32 bits, 2^32 + 1 would pass as depth 1; read as signed, 2^63 would be
    // negative.
    std::uint64_t value;
    std::string refusal;
  } outOfRange[] = {
      {"BlockBeyond32Bits", -1, "block_bytes", (std::uint64_t{1} << 32) + (1u << 20),
       "(line 1: block_bytes 4296015872 is not a value a run writes)"},
      {"BlockOfNoSectors", -1, "block_bytes", 1000,
       "(line 1: block_bytes 1000 is not a value a run writes)"},
      {"BlockTooLarge", -1, "block_bytes", std::uint64_t{128} << 20,
       "(line 1: block_bytes 134217728 is not a value a run writes)"},
      {"DepthBeyond32Bits", -1, "queue_depth", (std::uint64_t{1} << 32) + 1,
       "(line 1: queue_depth 4294967297 is not a value a run writes)"},
      {"DepthZero", -1, "queue_depth", 0, "(line 1: queue_depth 0 is not a value a run writes)"},
      {"AMillionReaders", -1, "readers", 1000000,
       "(line 1: readers 1000000 is not a value a run writes)"},
      {"SizeOf64Bits", -1, "size_bytes", ~std::uint64_t{0},
       "(line 1: size_bytes 18446744073709551615 is not a value a run writes)"},
      {"SizePastSigned", -1, "size_bytes", std::uint64_t{1} << 63,
       "(line 1: size_bytes 9223372036854775808 is not a value a run writes)"},
      {"ProfileBlockBeyond32Bits", -2, "block_bytes", (std::uint64_t{1} << 32) + (1u << 20),
       "(line " + summaryLine + ": block_bytes 4296015872 is not a value a run writes)"},
      {"ProfileReadersZero", -2, "readers", 0,
       "(line " + summaryLine + ": readers 0 is not a value a run writes)"},
  };
  // The cases made in code below join the same list, so each of them goes through the same checks
  // of status, message and untouched device.
  std::vector<BadFile> all = cases;
  for (const auto& c : outOfRange) {
    std::vector<std::string> lines = SplitLines(c.line == -2 ? profiles : single);
    // `at` counts from 0 and the refusal from 1, so the second line from the end, at size - 2, is
    // reported as line size - 1, as summaryLine has it.
    const std::size_t at = c.line == -2 ? lines.size() - 2 : 0;
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(lines[at]);
    object[c.key] = c.value;
    lines[at] = object.dump();
    all.push_back({c.name, Join(lines), std::string("is not a randread JSON run ") + c.refusal});
  }
  // Two intervals whose bytes would wrap past 2^64.
  std::vector<std::string> wrapping = SplitLines(single);
  for (const std::size_t at : {std::size_t{1}, std::size_t{2}}) {
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(wrapping[at]);
    object["bytes"] = ~std::uint64_t{0};
    wrapping[at] = object.dump();
  }
  all.push_back({"BytesWrapping", Join(wrapping),
                 "is not a randread JSON run (line 3: bytes 18446744073709551615 is not a value a "
                 "run writes)"});
  // The region starts on the device but runs past its end: 60 + 8 = 68 MiB on a device of 64.
  all.push_back({"RegionOffTheDevice",
                 EditLine(single, 0,
                          [](nlohmann::ordered_json* o) {
                            (*o)["region"] = {{"offset_bytes", 60 * kMiB},
                                              {"size_bytes", 8 * kMiB}};
                          }),
                 "is not a randread JSON run (line 1: its region does not lie on its device)"});
  // A run that is not paced has no rate to record, so a rate of 0 is refused, not taken to mean
  // unpaced.
  all.push_back({"PacedAtNoRate",
                 EditLine(single, 0,
                          [](nlohmann::ordered_json* o) {
                            (*o)["pacing"] = {{"rate_asked", 0}, {"arrivals", "uniform"}};
                          }),
                 "is not a randread JSON run (line 1: its pacing is not one a run writes)"});
  // A line longer than any a run writes is refused once it is, however long
  // the file: 17 MiB with no line end, after a start line.
  all.push_back({"LineWithoutEnd", SplitLines(single)[0] + "\n" + std::string(17u << 20, 'x'),
                 "is not a randread JSON run (line 2 is longer than 16 MiB, which no run writes)"});
  // Nesting no run writes, which would take many times its length to parse.
  all.push_back({"DeepNesting", std::string(1u << 20, '[') + "\n",
                 "is not a randread JSON run (line 1)"});
  for (const BadFile& c : all) {
    // Lives for one pass of the loop, so the file is there for the whole run and gone before the
    // next case.
    const ScratchFile file(c.text);
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    EXPECT_EQ(RunProgram(world, {"--compare", file.Path(), "C:"}), -1) << c.name;
    EXPECT_EQ(fake.errorOutput, "randread: " + file.Path() + ": " + c.line + "\n") << c.name;
    EXPECT_EQ(fake.output, "") << c.name;
    // The drive was not even opened: the file is checked in full first, so a bad one costs no
    // measuring time.
    EXPECT_TRUE(fake.opens.empty()) << c.name;
  }
  // The untouched files read back whole.
  PreviousRun run;
  // The control for the cases above: the texts they were made from give no error, so the refusals
  // come from the edits. An empty string means the file was accepted.
  EXPECT_EQ(ParsePreviousRun(single, &run), "");
  EXPECT_EQ(ParsePreviousRun(profiles, &run), "");
}

TEST(Comparison, AFileThatCannotBeReadIsRefusedBeforeTheDeviceIsTouched) {
  const std::string missing =
      (std::filesystem::temp_directory_path() / "randread-no-such-run.jsonl").string();
  const std::string directory = std::filesystem::temp_directory_path().string();
  for (const std::string& path : {missing, directory}) {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    EXPECT_EQ(RunProgram(world, {"--compare", path, "C:"}), -1) << path;
    // Opened and refused, or opened and not readable, as the system has it.
    const std::string prefix = "randread: " + path + ": cannot be ";
    // Only the start of the message is compared, as the words after "cannot be " depend on whether
    // opening or reading failed.
    EXPECT_EQ(fake.errorOutput.rfind(prefix, 0), 0u) << fake.errorOutput;
    EXPECT_TRUE(fake.opens.empty()) << path;
  }
}

TEST(Comparison, AnotherDeviceOrAnotherPointIsRefusedBeforeAnyRead) {
  const ScratchFile file(RecordRun({"-t", "3"}, 64 * kMiB));
  {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {128 * kMiB, 512, 512});
    EXPECT_EQ(RunProgram(world, {"--compare", file.Path(), "-t", "3", "C:"}), -1);
    EXPECT_EQ(fake.errorOutput, "randread: " + file.Path() +
                                    ": is a run of a device of 67108864 bytes; this one has "
                                    "134217728\n");
    // The device's size is known only once it is open, so this refusal can promise no reads but
    // not, as the one below, no opening.
    EXPECT_TRUE(fake.reads.empty());
    EXPECT_EQ(fake.output, "");
  }
  {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    EXPECT_EQ(RunProgram(world, {"--compare", file.Path(), "-b", "4K", "-q", "4", "C:"}), -1);
    EXPECT_EQ(fake.errorOutput, "randread: " + file.Path() +
                                    ": has no point in common with this run (it has 1M:1; this "
                                    "run 4K:4)\n");
    // The points of this run follow from its options alone, so a file that shares none of them is
    // refused before the device is opened.
    EXPECT_TRUE(fake.opens.empty());
  }
}

// The refusal of a device of another size comes once the device is open:
// in a profiles run it clears the status line, in a run of one point there
// is none to clear.
TEST(Comparison, TheRefusalOfAnotherSizeIsOnALineOfItsOwn) {
  // The recorded point is 1M at depth 4, which both runs below ask for, one with --profiles and
  // one with -b and -q. The points therefore match, and only the size can be refused.
  const ScratchFile file(RecordRun({"--profiles=1M:4", "-t", "3"}, 64 * kMiB));
  for (const bool profiles : {false, true}) {
    SCOPED_TRACE(profiles ? "profiles" : "one point");
    platform::fake::World world;
    world.model.AddDevice(kDrive, {128 * kMiB, 512, 512});
    // Stands between the program and the fake system and keeps status and error lines in one list,
    // so their order can be checked; two separate outputs could not show that the status was
    // cleared first.
    ConsoleTranscript console(world.system());
    std::vector<std::string> arguments = {"--compare", file.Path(), "-b", "1M", "-q", "4", "C:"};
    if (profiles) arguments = {"--compare", file.Path(), "--profiles=1M:4", "C:"};
    EXPECT_EQ(RunProgramOn(console, arguments), -1);
    const std::string refusal = "err: randread: " + file.Path() +
                                ": is a run of a device of 67108864 bytes; this one has "
                                "134217728";
    // The empty status is the clearing. It must come before the refusal, or the message would be
    // written onto the end of the progress line.
    const std::vector<std::string> expected =
        profiles ? std::vector<std::string>{"status: randread: profile 1 of 1, 1M:4, 5 s left",
                                            "status: ", refusal}
                 : std::vector<std::string>{refusal};
    EXPECT_EQ(console.entries, expected);
  }
}

// 10 ms a read of 1 MiB is 100 MiB/s; 20 ms, 50.
struct ExitCase {
  std::int32_t beforeMilliseconds, nowMilliseconds;
  std::vector<std::string> options;
  // 3 is kept for a clear slowdown past the threshold, so a pipeline can tell it from the -1 of a
  // refused or failed run.
  int status;
  const char* verdictLine;
};

TEST(Comparison, OnlyAClearSlowdownPastFailSlowerChangesTheExitStatus) {
  // The first three cases are the same slowdown of 50%: without the option it never fails, it is
  // past 10, and it is not past 60. A gain does not fail however large, and with equal rates even
  // a threshold of 0 finds nothing clear. The option is given in both its forms, with a space and
  // with "=".
  const ExitCase cases[] = {
      // Half the rate: -50%.
      {10, 20, {}, 0, "1M:1           100.00         50.00    -50.0%  slower"},
      {10, 20, {"--fail-slower", "10"}, 3, "1M:1           100.00         50.00    -50.0%  slower"},
      {10, 20, {"--fail-slower=60"}, 0, "1M:1           100.00         50.00    -50.0%  slower"},
      {20, 10, {"--fail-slower", "10"}, 0, "1M:1            50.00        100.00   +100.0%  faster"},
      {10, 10, {"--fail-slower", "0"}, 0, "1M:1           100.00        100.00     +0.0%  no clear change"},
  };
  for (const ExitCase& c : cases) {
    const ScratchFile file(RecordRun({"-t", "4"}, 64 * kMiB, c.beforeMilliseconds));
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    fake.readMilliseconds = [&c](std::uint64_t) { return c.nowMilliseconds; };
    std::vector<std::string> arguments = {"--compare", file.Path(), "-t", "4"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("C:");
    EXPECT_EQ(RunProgram(world, arguments), c.status) << c.verdictLine;
    const std::vector<std::string> lines = SplitLines(fake.output);
    ASSERT_GE(lines.size(), 2u);
    // The table is the last thing printed: its heading, then one row for the one point compared.
    EXPECT_EQ(lines[lines.size() - 2].rfind("point ", 0), 0u) << fake.output;
    EXPECT_EQ(lines.back(), c.verdictLine);
  }
}

// Runs read by different numbers of readers are compared as any two runs,
// and the comparison says the readers differed: a line under the table, two
// fields in JSON; runs read alike say nothing of readers.
TEST(Comparison, SaysWhereTheEarlierRunHadOtherReaders) {
  const ScratchFile one(RecordRun({"-t", "3"}));
  const ScratchFile two(RecordRun({"-t", "3", "-j", "2"}));
  struct Case {
    // Also tells the cases apart below: the address says which recording was used, and so how many
    // readers it had.
    const ScratchFile* file;
    std::vector<std::string> options;
    const char* line;  // under the table; null: none
  };
  const Case cases[] = {
      {&one, {"-j", "2"}, "1M:1 was read by 1 reader before and by 2 readers now (-j)"},
      {&two, {}, "1M:1 was read by 2 readers before and by 1 reader now (-j)"},
      {&two, {"-j", "2"}, nullptr},
      {&one, {}, nullptr},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.line == nullptr ? "alike" : c.line) + (json ? ", JSON" : ""));
      platform::fake::World world;
      platform::fake::Model& fake = world.model;
      fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
      std::vector<std::string> arguments = {"--compare", c.file->Path(), "-t", "3"};
      if (json) arguments.push_back("--json");
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      arguments.push_back("C:");
      // A difference in readers alone changes neither the status nor whether the points are
      // matched.
      ASSERT_EQ(RunProgram(world, arguments), 0) << fake.errorOutput;
      const std::vector<std::string> lines = SplitLines(fake.output);
      ASSERT_GE(lines.size(), 2u);
      if (json) {
        const nlohmann::json comparison = nlohmann::json::parse(lines.back());
        ASSERT_EQ(comparison["event"], "comparison");
        ASSERT_EQ(comparison["points"].size(), 1u);
        const nlohmann::json& point = comparison["points"][0];
        // The two fields are there exactly when the text form has its extra line, so a reader of
        // the JSON can take their absence to mean the same readers.
        EXPECT_EQ(point.contains("before_readers"), c.line != nullptr) << point.dump();
        if (c.line != nullptr) {
          EXPECT_EQ(point["before_readers"], c.file == &one ? 1 : 2);
          // In this table a case without options reads with the default of one reader; the others
          // ask for two.
          EXPECT_EQ(point["now_readers"], c.options.empty() ? 1 : 2);
        }
      } else if (c.line != nullptr) {
        EXPECT_EQ(lines.back(), c.line);
        // Counted from the end: the extra line, the row, the heading. Without the extra line the
        // heading is one line nearer, as below.
        EXPECT_EQ(lines[lines.size() - 3].rfind("point ", 0), 0u) << fake.output;
      } else {
        EXPECT_EQ(lines[lines.size() - 2].rfind("point ", 0), 0u) << fake.output;
      }
    }
  }
}

// A point read in another part of the device is another measurement: the
// comparison says where each run read (a line under the table, two fields in
// JSON) and --fail-slower does not judge it; the same places, however the
// options named them, compare as always.
TEST(Comparison, SaysWhereTheEarlierRunReadOtherPlacesAndDoesNotJudgeThem) {
  // 20 ms a read now against 10 before: clearly slower, by half.
  const ScratchFile whole(RecordRun({"-t", "4"}));
  // Bytes 8 MiB to 24 MiB, that is 8388608 to 25165824; the end is the first byte not read.
  const ScratchFile region(RecordRun({"-t", "4", "--offset", "8M", "--size", "16M"}));
  struct Case {
    const ScratchFile* file;
    std::vector<std::string> options;
    const char* line;  // under the table; null: none
    // Null is what the JSON holds for a run of the whole device. In the cases without a line both
    // stay null and are not looked at, since the fields must then be missing.
    nlohmann::json beforeRegion, nowRegion;
  };
  const nlohmann::json eight = {{"offset_bytes", 8 * kMiB}, {"size_bytes", 16 * kMiB}};
  const nlohmann::json thirtyTwo = {{"offset_bytes", 32 * kMiB}, {"size_bytes", 16 * kMiB}};
  const Case cases[] = {
      {&whole,
       {"--offset", "8M", "--size", "16M"},
       "1M:1 read the whole device before and bytes 8388608 to 25165824 now (--offset, --size); "
       "--fail-slower does not judge it",
       nullptr,
       eight},
      {&region,
       {},
       "1M:1 read bytes 8388608 to 25165824 before and the whole device now (--offset, --size); "
       "--fail-slower does not judge it",
       eight,
       nullptr},
      {&region,
       {"--offset", "32M", "--size", "16M"},
       "1M:1 read bytes 8388608 to 25165824 before and bytes 33554432 to 50331648 now (--offset, "
       "--size); --fail-slower does not judge it",
       eight,
       thirtyTwo},
      {&region, {"--offset", "8M", "--size", "16M"}, nullptr, nullptr, nullptr},
      // From 0 to the end is the whole device, read at the same places.
      {&whole, {"--offset", "0"}, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.line == nullptr ? "the same places" : c.line) +
                   (json ? ", JSON" : ""));
      platform::fake::World world;
      platform::fake::Model& fake = world.model;
      fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
      // Every case runs at half the recorded speed, so the slowdown is the same throughout and the
      // exit status depends only on where the two runs read.
      fake.readMilliseconds = [](std::uint64_t) { return 20; };
      std::vector<std::string> arguments = {"--compare", c.file->Path(), "-t", "4",
                                            "--fail-slower", "10"};
      if (json) arguments.push_back("--json");
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      arguments.push_back("C:");
      // The same places give 3, as the 50% lost is past the threshold of 10. Other places give 0
      // with the same loss, because the point is not judged.
      EXPECT_EQ(RunProgram(world, arguments), c.line == nullptr ? 3 : 0) << fake.errorOutput;
      const std::vector<std::string> lines = SplitLines(fake.output);
      ASSERT_GE(lines.size(), 3u);
      if (json) {
        const nlohmann::json comparison = nlohmann::json::parse(lines.back());
        ASSERT_EQ(comparison["points"].size(), 1u);
        const nlohmann::json& point = comparison["points"][0];
        // The verdict is still worked out and shown for other places; only the exit status leaves
        // it out of account.
        EXPECT_EQ(point["verdict"], "slower");
        EXPECT_EQ(point.contains("before_region"), c.line != nullptr) << point.dump();
        if (c.line != nullptr) {
          EXPECT_EQ(point["before_region"], c.beforeRegion);
          EXPECT_EQ(point["now_region"], c.nowRegion);
        }
      } else {
        // How far the row stands from the end: 1 when it is the last line, 2 when the line about
        // the places follows it. The heading is one line above the row in both.
        const std::size_t table = c.line == nullptr ? 1 : 2;
        EXPECT_EQ(lines[lines.size() - table - 1].rfind("point ", 0), 0u) << fake.output;
        EXPECT_EQ(lines[lines.size() - table].rfind("1M:1 ", 0), 0u) << fake.output;
        EXPECT_NE(lines[lines.size() - table].find("slower"), std::string::npos);
        if (c.line != nullptr) {
          EXPECT_EQ(lines.back(), c.line);
        }
      }
    }
  }
}

// A run paced at another rate before than now (or paced in one run and not
// in the other) is compared, with a line under the table (and the rates in
// JSON), and --fail-slower does not judge it: its rate is the one asked.
// Paced at one rate both times, it is judged as ever.
TEST(Comparison, SaysWhereTheEarlierRunWasPacedOtherwiseAndDoesNotJudgeIt) {
  // 80 reads/s of 1 MiB asked of a device that serves 100 before; now
  // it serves 50.
  const ScratchFile paced(RecordRun({"-t", "4", "--rate", "80"}));
  // Recorded without --rate, so it ran as fast as the device served it, 100 reads/s at 10 ms each.
  const ScratchFile closed(RecordRun({"-t", "4"}));
  struct Case {
    const ScratchFile* file;
    std::vector<std::string> options;
    const char* line;  // under the table; null: none
    // Null stands for a run that was not paced, as it does in the JSON.
    nlohmann::json beforeRate, nowRate;
  };
  const Case cases[] = {
      {&paced, {}, "1M:1 was paced at 80 reads/s before and read as fast as it went now (--rate); "
                   "--fail-slower does not judge it", 80.0, nullptr},
      {&closed, {"--rate", "40"}, "1M:1 was read as fast as it went before and paced at 40 "
                                  "reads/s now (--rate); --fail-slower does not judge it",
       nullptr, 40.0},
      {&paced, {"--rate", "80"}, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.line == nullptr ? "the same rate" : c.line) +
                   (json ? ", JSON" : ""));
      platform::fake::World world;
      platform::fake::Model& fake = world.model;
      fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
      // At 20 ms a read the device serves 50 reads/s. A rate of 40 can be kept, so the loss
      // against 100 comes from what was asked. A rate of 80 cannot, so the drop from 80 to 50,
      // about 37%, is the device's own and is judged.
      fake.readMilliseconds = [](std::uint64_t) { return 20; };
      std::vector<std::string> arguments = {"--compare", c.file->Path(), "-t", "4",
                                            "--fail-slower", "10"};
      if (json) arguments.push_back("--json");
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      arguments.push_back("C:");
      // Only the case paced at 80 both times fails with 3; the other two are slower as well but
      // are not judged.
      EXPECT_EQ(RunProgram(world, arguments), c.line == nullptr ? 3 : 0) << fake.errorOutput;
      const std::vector<std::string> lines = SplitLines(fake.output);
      ASSERT_GE(lines.size(), 3u);
      if (json) {
        const nlohmann::json comparison = nlohmann::json::parse(lines.back());
        const nlohmann::json& point = comparison["points"][0];
        // As with the readers and the places, the fields appear only when the two runs differ.
        EXPECT_EQ(point.contains("before_rate_asked"), c.line != nullptr) << point.dump();
        if (c.line != nullptr) {
          EXPECT_EQ(point["before_rate_asked"], c.beforeRate);
          EXPECT_EQ(point["now_rate_asked"], c.nowRate);
        }
      } else if (c.line != nullptr) {
        EXPECT_EQ(lines.back(), c.line);
      } else {
        // With no line about the rate, the point's row is the last line of the output.
        EXPECT_EQ(lines.back().rfind("1M:1 ", 0), 0u) << fake.output;
        EXPECT_NE(lines.back().find("slower"), std::string::npos) << fake.output;
      }
    }
  }
}

}  // namespace

namespace {

// An end asked for while the compared file is read (here, before the
// first chunk) stops the reading: the run ends as a key before its first
// interval, with no comparison and no refusal, even of a file that would
// have been refused.
TEST(Compare, AnEndAskedForWhileTheFileIsReadEndsTheRunAsAKey) {
  // The first text is a good recording; the second is its first half, which would be refused as
  // incomplete if it were read to its end.
  const std::string run = RecordRun({"-t", "2"});
  for (const std::string& text : {run, run.substr(0, run.size() / 2)}) {
    const ScratchFile file(text);
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
    // Raised at time 0 of the fake clock, so the request is already there when the program begins
    // to read the file.
    fake.SignalAt(0, platform::RunSignal::EndRequested);
    // 0 and not -1: being asked to end is no failure, even with the file that could not have been
    // used. The zero average is the one a run prints when it ends before its first interval.
    EXPECT_EQ(RunProgram(world, {"--compare", file.Path(), "C:"}), 0);
    EXPECT_EQ(fake.output, "\n0.000000 MB/s\n");
    EXPECT_EQ(fake.errorOutput, "");
  }
}

}  // namespace
