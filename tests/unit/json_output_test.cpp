// The JSON Lines output, the ways a run ends (key, --time, signal) and
// failed writes to standard output, on the stand-in platform with its exact
// clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "fake_run.h"
#include "report/json_numbers.h"

namespace {

using nlohmann::json;
using platform::ReadStep;
using platform::RunSignal;

// The run's JSON events; every line of them ends.
std::vector<json> ParseLines(const std::string& output) {
  EXPECT_TRUE(output.empty() || output.back() == '\n') << "every line ends";
  return ParseJsonLines(output);
}

// An object without what the run measured besides its rate (the device's
// description, latencies, zero-filled blocks, other I/O, the readers'
// processor shares, confidence, parts, notes) and its wall-clock times, which
// the statistics and start_at tests check.
json RateFieldsOf(json object) {
  // The object is passed by copy, so the caller's keeps its fields. Erasing a key that is not
  // there does nothing, so one list serves start, summary, note and failure objects alike. A new
  // field that has no place in the exact comparisons below has to be added here, or they fail.
  for (const char* key :
       {"logical_sector_bytes", "physical_sector_bytes", "model", "vendor", "rotational",
        "loop_backing_file", "loop_direct_io", "latency_ms", "zero_blocks", "other_read_bytes",
        "other_read_uncertain_bytes",
        "other_write_bytes", "zero_share", "short_reads", "ci95_pct", "settled_after_s", "parts",
        "notes", "queue_depth", "readers", "processors", "queue", "iops", "reads_in_flight_at_end",
        "reads_left_in_flight", "link", "region", "latency_buckets", "latency_histogram",
        "cpu_running_share", "cpu_waiting_share", "start_at", "started_at", "ended_at"}) {
    object.erase(key);
  }
  // An interval keeps its blocks; only the summary loses them.
  if (object["event"] == "summary") object.erase("blocks");
  return object;
}

std::vector<json> RateFieldsOf(const std::vector<json>& objects) {
  std::vector<json> stripped;
  for (const json& object : objects) stripped.push_back(RateFieldsOf(object));
  return stripped;
}

// `value` to the decimals `scale` stands for, as the JSON output rounds.
double RoundTo(double value, double scale) { return std::round(value * scale) / scale; }

// Six decimals and the unit, the form of a text line, so that 100 gives 100.000000 MB/s and can be
// compared with the printed line as a string.
std::string Rounded(double rate) {
  char text[64];
  std::snprintf(text, sizeof text, "%f MB/s", rate);
  return text;
}

// A device whose reads take uneven times, and a print that costs time: the
// figures come out neither round nor all alike.
void ScriptUnevenRun(platform::fake::World& world) {
  platform::fake::Model& fake = WithDevice(world);
  // Read times run from 3 to 19 ms in a cycle of 17 reads that takes 187 ms; read 1 takes 4 ms and
  // read 17 takes 3.
  fake.readMilliseconds = [](std::uint64_t n) { return static_cast<std::int64_t>(3 + n % 17); };
  fake.readLength = [](std::uint64_t n) {
    // Each fifth read returns 349525 bytes, a third of a MiB cut to whole bytes. The mean is about
    // 0.87 MiB a block, which is why the bytes of an interval can be bounded by half and by the
    // whole of its blocks.
    return n % 5 == 0 ? static_cast<std::uint32_t>(kMiB / 3) : static_cast<std::uint32_t>(kMiB);
  };
  fake.printMilliseconds = 4;
}

TEST(JsonOutput, EveryLineIsAnObjectAndTheFiguresAddUp) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  ScriptUnevenRun(world);
  fake.PressKeyAt(4321);
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  const std::vector<json> objects = ParseLines(fake.output);
  // Start, three intervals and summary at least. The check must stop the test here, because the
  // number of intervals is the size less 2 and would wrap for fewer than two lines.
  ASSERT_GE(objects.size(), 5u) << fake.output;

  const json& start = objects.front();
  // The device of 100000 MiB is 104857600000 bytes, and the sector size is the larger, physical
  // one of its 512 and 4096.
  EXPECT_EQ(RateFieldsOf(start), json::parse(R"({"event":"start","version":")" RANDREAD_VERSION
                               R"(","time":"2026-12-14T03:05:09+00:00","host":"fakehost",)"
                               R"("device":"\\\\.\\C:","size_bytes":104857600000,)"
                               R"("sector_bytes":4096,"block_bytes":1048576})"));
  std::vector<std::string> keys;
  // The plain json type sorts its keys, so the order is read from ordered_json, which keeps it as
  // written. The first line break ends the start object.
  const nlohmann::ordered_json ordered =
      nlohmann::ordered_json::parse(fake.output.substr(0, fake.output.find('\n')));
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "version", "time", "host", "device",
                                            "size_bytes", "sector_bytes", "block_bytes",
                                            "queue_depth", "readers", "processors", "queue",
                                            "logical_sector_bytes",
                                            "physical_sector_bytes", "model", "vendor",
                                            "rotational", "loop_backing_file", "loop_direct_io",
                                            "link", "region", "latency_buckets",
                                            "start_at", "started_at"}))
      << "the fields in their documented order";
  // One reader says so too, as the manual shows every start.
  EXPECT_EQ(start["readers"], 1) << start.dump();
  EXPECT_TRUE(start["processors"].is_null()) << start.dump();

  std::uint64_t bytes = 0;
  double seconds = 0, elapsed = 0;
  const std::size_t intervals = objects.size() - 2;
  for (std::size_t i = 1; i <= intervals; ++i) {
    const json& interval = objects[i];
    SCOPED_TRACE(interval.dump());
    EXPECT_EQ(interval["event"], "interval");
    EXPECT_EQ(interval["index"].get<std::uint64_t>(), i);
    const double length = interval["seconds"].get<double>();
    EXPECT_GE(length, 1.0);
    // The print before this interval's start is wall time of the run, not
    // part of any interval.
    if (i == 1) {
      EXPECT_EQ(interval["elapsed_s"].get<double>(), length);
    } else {
      // Between two intervals lies a print of 4 ms, so an interval's end is more than the end
      // before it plus its own length.
      EXPECT_GT(interval["elapsed_s"].get<double>(), elapsed + length);
    }
    elapsed = interval["elapsed_s"].get<double>();
    const std::uint64_t intervalBytes = interval["bytes"].get<std::uint64_t>();
    // The rate is computed again from the written bytes and seconds and rounded the same way, so
    // the two doubles are compared exactly. Dividing by 1048576 makes it MiB per second, though
    // the text lines say MB/s.
    EXPECT_EQ(interval["mib_per_s"].get<double>(),
              RoundTo(static_cast<double>(intervalBytes) / 1048576.0 / length, 1e6));
    EXPECT_LT(intervalBytes, interval["blocks"].get<std::uint64_t>() * kMiB) << "short reads";
    EXPECT_GT(intervalBytes, interval["blocks"].get<std::uint64_t>() * kMiB / 2);
    bytes += intervalBytes;
    seconds += length;
  }
  const json& summary = objects.back();
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["intervals"].get<std::uint64_t>(), intervals);
  EXPECT_EQ(summary["bytes"].get<std::uint64_t>(), bytes);
  EXPECT_EQ(summary["seconds"].get<double>(), RoundTo(seconds, 1e3));
  // The average is all bytes over all interval lengths, not the mean of the intervals' rates and
  // not divided by the elapsed time, which holds the prints too.
  EXPECT_EQ(summary["mib_per_s"].get<double>(),
            RoundTo(static_cast<double>(bytes) / 1048576.0 / seconds, 1e6));
  EXPECT_EQ(summary["ended_by"], "key");
  for (const platform::fake::ReadDone& read : fake.reads) {
    ASSERT_EQ(read.failedStep, ReadStep::kNone) << "every block positioned and read";
  }
}

// The decimals each figure is written to: what it is known to (seconds to
// the millisecond, latencies to the microsecond), rates as the text lines
// print them; counts are whole numbers.
int DecimalsOf(const std::string& key) {
  // A key that is not listed is taken for a count and must be written without a point, so a new
  // figure with decimals needs its entry here.
  static const std::map<std::string, int> decimals = {
      {"elapsed_s", 3}, {"seconds", 3}, {"settled_after_s", 3}, {"min", 3},
      {"p50", 3},       {"p90", 3},     {"p99", 3},             {"max", 3},
      {"mib_per_s", 6}, {"zero_share", 6}, {"ci95_pct", 3}, {"iops", 3}};
  const auto found = decimals.find(key);
  return found != decimals.end() ? found->second : 0;
}

TEST(JsonOutput, FiguresAreWrittenToTheirResolutionWithoutBinaryNoise) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  ScriptUnevenRun(world);
  // Zero-filled blocks, so that the share is a fraction too.
  fake.AddDevice(kDrive, {100000 * kMiB, 512, 4096, -1,
                          [](std::int64_t offset, unsigned char* bytes, std::uint32_t count) {
                            // Offsets that are multiples of 3 give zeros and the others nines. As
                            // 4096 leaves 1 when divided by 3, offsets aligned to it fall on each
                            // remainder in turn, so near a third of the blocks are zero, inside
                            // the bounds of 0.2 and 0.5 at the end.
                            const bool zeros = offset % 3 == 0;
                            std::fill(bytes, bytes + count,
                                      static_cast<unsigned char>(zeros ? 0 : 9));
                          }});
  // Ten intervals end before this, although each may run up to a read over its second, which gives
  // the twelve lines asked for further down.
  fake.PressKeyAt(10700);
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  // Matches a key followed straight by a number in the raw text, because parsing would hide how
  // many digits were written. Strings, nulls, true, false and arrays do not start with a digit or
  // a minus sign and are passed over.
  const std::regex figure(R"re("([a-z0-9_]+)":(-?[0-9][0-9.eE+-]*))re");
  std::size_t figures = 0;
  for (const std::string& line : SplitLines(fake.output)) {
    for (auto it = std::sregex_iterator(line.begin(), line.end(), figure);
         it != std::sregex_iterator(); ++it) {
      const std::string key = (*it)[1];
      const std::string number = (*it)[2];
      SCOPED_TRACE(key + ":" + number);
      ++figures;
      ASSERT_EQ(number.find_first_of("eE"), std::string::npos);
      const std::size_t point = number.find('.');
      const int decimals = DecimalsOf(key);
      if (decimals == 0) {
        EXPECT_EQ(point, std::string::npos) << "a count stays a whole number";
      } else {
        ASSERT_NE(point, std::string::npos);
        // Counts what follows the point: 805.255426 has 10 characters and its point at 3, which
        // leaves 6.
        EXPECT_LE(number.size() - point - 1, static_cast<std::size_t>(decimals));
      }
    }
  }
  // Guards against a pattern that matches nothing, which would pass the loop without one check.
  EXPECT_GT(figures, 100u);

  // Each is the figure rounded, not cut short: the summary's seconds are
  // the intervals' millisecond lengths added up, whose double sum carries
  // noise.
  const std::vector<json> objects = ParseLines(fake.output);
  ASSERT_GE(objects.size(), 12u) << fake.output;
  double seconds = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    const double length = objects[i]["seconds"].get<double>();
    EXPECT_EQ(objects[i]["mib_per_s"].get<double>(),
              RoundTo(static_cast<double>(objects[i]["bytes"].get<std::uint64_t>()) / 1048576.0 /
                          length,
                      1e6));
    seconds += length;
    bytes += objects[i]["bytes"].get<std::uint64_t>();
  }
  const json& summary = objects.back();
  EXPECT_EQ(summary["seconds"].get<double>(), RoundTo(seconds, 1e3));
  // Divides by the summary's own rounded seconds, as a reader of the output would, and must arrive
  // at the same rate.
  const double mebibytes = static_cast<double>(bytes) / 1048576.0;
  EXPECT_EQ(summary["mib_per_s"].get<double>(),
            RoundTo(mebibytes / summary["seconds"].get<double>(), 1e6));
  EXPECT_EQ(summary["zero_share"].get<double>(),
            RoundTo(summary["zero_blocks"].get<double>() / summary["blocks"].get<double>(), 1e6));
  EXPECT_GT(summary["zero_share"].get<double>(), 0.2);
  EXPECT_LT(summary["zero_share"].get<double>(), 0.5);
}

// Grisu2, nlohmann/json's own writer, gives some doubles more digits than
// they need: 805.255426 came out as 805.2554260000001.
TEST(JsonOutput, NumbersAreWrittenWithTheFewestDigitsThatReadBack) {
  // Whole numbers keep a .0, small ones change to an exponent between 0.0001 and 1e-05, and large
  // ones somewhere above 123456789012 and by 1e15. NaN has no form in JSON and is written as null.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {805.255426, "805.255426"}, {2.0, "2.0"},     {0.0, "0.0"},         {-0.5, "-0.5"},
      {0.0001, "0.0001"},         {1e-05, "1e-05"}, {1.5e-07, "1.5e-07"}, {1e15, "1e+15"},
      {123456789012.0, "123456789012.0"},           {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string text;
    AppendJsonNumber(c.value, &text);
    EXPECT_EQ(text, c.text);
  }
  // Every figure rounded to six decimals comes out with at most six, and
  // reads back as the same double.
  for (std::int64_t millionths = 0; millionths < 3000000000; millionths += 7919) {
    // A whole number divided by 1e6 gives the double nearest to that decimal, so six decimals are
    // enough to name it. The step of 7919 runs through about 379000 values below 3000 with varied
    // last digits.
    const double value = static_cast<double>(millionths) / 1e6;
    std::string text;
    AppendJsonNumber(value, &text);
    SCOPED_TRACE(text);
    ASSERT_LE(text.size() - text.find('.') - 1, 6u);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value);
  }
}

TEST(JsonOutput, TextAndJsonRunsOfTheSameScriptGiveTheSameFigures) {
  // Each run has a world of its own, so both begin with the same clock and read number, and the
  // script gives them the same times and lengths.
  platform::fake::World textWorld;
  platform::fake::Model& text = textWorld.model;
  ScriptUnevenRun(textWorld);
  // Ended by the time, counted from the loop's start: the JSON run's start
  // line, which costs print time too, does not shift the end.
  ASSERT_EQ(RunProgram(textWorld, {"-t", "4", "C:"}), 0);
  const std::vector<std::string> lines = SplitLines(text.output);
  const std::vector<std::int64_t> textOffsets = text.ReadOffsets();

  platform::fake::World jsonRunWorld;
  platform::fake::Model& jsonRun = jsonRunWorld.model;
  ScriptUnevenRun(jsonRunWorld);
  ASSERT_EQ(RunProgram(jsonRunWorld, {"C:", "--json", "-t", "4"}), 0);
  const std::vector<json> objects = ParseLines(jsonRun.output);

  // Start and summary around the intervals; the text has the empty line and
  // the average after them.
  ASSERT_EQ(lines.size(), objects.size());
  // Object 0 is the start, which the text run does not print, so object i belongs to line i - 1.
  for (std::size_t i = 1; i + 1 < objects.size(); ++i) {
    EXPECT_EQ(Rounded(objects[i]["mib_per_s"].get<double>()), lines[i - 1]) << i;
  }
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(Rounded(objects.back()["mib_per_s"].get<double>()), lines.back());
  EXPECT_EQ(jsonRun.ReadOffsets(), textOffsets) << "the same blocks read";
}

TEST(JsonOutput, TheDeviceIsTheNodeTheSystemDescribes) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  platform::VolumeDescription description;
  // Differs from the path that was opened, so the start line shows which of the two names it took.
  description.path = "/dev/sdb1";
  fake.DescribeDevice(kDrive, description);
  // A key already there at the start ends the run before an interval is complete. The summary must
  // then show a rate of 0.0, where dividing no bytes by no seconds would give NaN and so null.
  fake.PressKeyAt(0);
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  const std::vector<json> objects = ParseLines(fake.output);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["device"], "/dev/sdb1");
  EXPECT_EQ(objects[0]["size_bytes"], 64 * kMiB);
  EXPECT_EQ(objects[0]["sector_bytes"], 512);
  EXPECT_EQ(RateFieldsOf(objects[1]), json::parse(R"({"event":"summary","intervals":0,"seconds":0.0,)"
                                    R"("bytes":0,"mib_per_s":0.0,"ended_by":"key"})"));
}

TEST(JsonOutput, WhereTheSystemCannotDescribeTheDeviceItIsThePathAsOpened) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  // The failed description is no failure of the run: it still returns 0 and names the device by
  // the path it opened.
  world.faults.Fail(Operation::DescribeVolume, 1, 50);
  fake.PressKeyAt(0);
  ASSERT_EQ(RunProgram(world, {"--json", "C:"}), 0);
  EXPECT_EQ(ParseLines(fake.output).at(0)["device"], kDrive);
}

TEST(JsonOutput, TheTextRunDescribesTheReadingHandleOnceAndPrintsOnlyItsRates) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.AddDevice(kDrive, {64 * kMiB, 512, 512});
  platform::VolumeDescription description;
  description.model = "Disk";
  fake.DescribeDevice(kDrive, description);
  fake.PressKeyAt(1500);
  ASSERT_EQ(RunProgram(world, {"C:"}), 0);
  // The third handle is the reading one; the probe's two are closed.
  EXPECT_EQ(fake.LogOf("DescribeVolume"), std::vector<std::string>{"DescribeVolume(v3)"});
  EXPECT_EQ(fake.output.find("Disk"), std::string::npos);
  for (const std::string& line : SplitLines(fake.output)) {
    // The unit takes five characters, so its first place in the line must be five before the end.
    EXPECT_TRUE(line.empty() || line.find(" MB/s") == line.size() - 5) << line;
  }
}

struct JsonFailure {
  const char* name;
  std::vector<std::string> arguments;
  platform::fake::Fault fault;
  int status;
  // The objects printed, one per line, after the intervals if any.
  std::vector<std::string> objects;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of the
// struct's bytes; the two further down do the same.
void PrintTo(const JsonFailure& c, std::ostream* out) { *out << c.name; }

class JsonFailureTest : public ::testing::TestWithParam<JsonFailure> {};

TEST_P(JsonFailureTest, EachFailureIsOneObjectWithTheTextLinesWords) {
  const JsonFailure& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world);
  world.faults.Fail(c.fault);
  // Ends the run that its fault does not stop. Reads take 10 ms, so read 250 starts at 2490 ms and
  // its fault comes before the key.
  fake.PressKeyAt(2500);
  std::vector<std::string> arguments = c.arguments;
  arguments.push_back("--json");
  EXPECT_EQ(RunProgram(world, arguments), c.status);

  std::vector<json> objects = ParseLines(fake.output);
  // Set aside the intervals, of 100 MiB/s each, if any.
  std::vector<json> others;
  for (const json& object : objects) {
    if (object["event"] == "interval") {
      EXPECT_EQ(object["mib_per_s"], 100.0);
    } else {
      others.push_back(object);
    }
  }
  objects = RateFieldsOf(others);
  std::vector<json> expected;
  for (const std::string& object : c.objects) expected.push_back(json::parse(object));
  // The order counts too: a note comes before the start, and a failed read after it.
  EXPECT_EQ(objects, expected) << fake.output;
  EXPECT_EQ(fake.errorOutput, "");
}

// What RateFieldsOf leaves of the start object, for the cases that fail after the reading has
// begun.
const std::string kStart = R"({"event":"start","version":")" RANDREAD_VERSION
                           R"(","time":"2026-12-14T03:05:09+00:00","host":"fakehost",)"
                           R"("device":"\\\\.\\C:","size_bytes":104857600000,)"
                           R"("sector_bytes":4096,"block_bytes":1048576})";

// Up to the allocation a failure is the only object, because the start is printed after these
// steps; the note alone lets the run go on. The device is null where no path was resolved yet. The
// first case is refused for its path, so its read fault is not reached. The third open is the
// reading one, after the probe's two. Read 250 fails after two intervals of 100 reads, so the
// start and the intervals come before that failure.
INSTANTIATE_TEST_SUITE_P(
    Steps, JsonFailureTest,
    ::testing::Values(
        JsonFailure{
            "InvalidArgument",
            {"data\\x"},
            FaultAt(Operation::ReadAt, 1, 0),
            -1,
            {R"({"event":"failure","step":"ResolveDevicePath","code":null,)"
             R"("message":"invalid argument","explanation":"a relative path names no volume",)"
             R"("device":null})"}},
        JsonFailure{
            "CurrentDirectory",
            {},
            FaultAt(Operation::ResolveVolume, 1, 3),
            -1,
            {R"({"event":"failure","step":"GetCurrentDirectory","code":3,)"
             R"("message":"GetCurrentDirectory() failed: 3","explanation":"error 3","device":null})"}},
        JsonFailure{"Geometry",
                    {"C:"},
                    FaultAt(Operation::ReadGeometry, 1, 21),
                    -1,
                    {R"({"event":"failure","step":"GetDriveGeometryEx","code":21,)"
                     R"("message":"GetDriveGeometryEx() failed: 21","explanation":"error 21",)"
                     R"("device":"\\\\.\\C:"})"}},
        JsonFailure{"SectorSizeIsANote",
                    {"C:"},
                    FaultAt(Operation::ReadAlignment, 1, 25),
                    0,
                    {R"({"event":"note","step":"DetectSectorSize","code":25,)"
                     R"("message":"DetectSectorSize() error: 25"})",
                     R"({"event":"start","version":")" RANDREAD_VERSION
                     R"(","time":"2026-12-14T03:05:09+00:00","host":"fakehost",)"
                     R"("device":"\\\\.\\C:","size_bytes":104857600000,)"
                     R"("sector_bytes":512,"block_bytes":1048576})",
                     R"({"event":"summary","intervals":2,"seconds":2.0,"bytes":209715200,)"
                     R"("mib_per_s":100.0,"ended_by":"key"})"}},
        JsonFailure{"ReadingOpen",
                    {"C:"},
                    FaultAt(Operation::OpenVolume, 3, 32),
                    -1,
                    {R"({"event":"failure","step":"CreateFile","code":32,)"
                     R"("message":"CreateFile() failed: 32","explanation":"error 32",)"
                     R"("device":"\\\\.\\C:"})"}},
        JsonFailure{"Allocation",
                    {"C:"},
                    FaultAt(Operation::AllocateAligned, 1, 0),
                    -1,
                    {R"({"event":"failure","step":"_aligned_malloc","code":null,)"
                     R"("message":"_aligned_malloc() failed","explanation":null,)"
                     R"("device":"\\\\.\\C:"})"}},
        JsonFailure{"PositioningAfterTwoIntervals",
                    {"C:"},
                    FaultAt(Operation::ReadAt, 250, 131, ReadStep::kPositioning),
                    -1,
                    {kStart, R"({"event":"failure","step":"SetFilePointerEx","code":131,)"
                             R"("message":"SetFilePointerEx() failed: 131",)"
                             R"("explanation":"error 131","device":"\\\\.\\C:"})"}},
        JsonFailure{"ReadingAfterTwoIntervals",
                    {"C:"},
                    FaultAt(Operation::ReadAt, 250, 5),
                    -1,
                    {kStart, R"({"event":"failure","step":"ReadFile","code":5,)"
                             R"("message":"ReadFile() failed: 5","explanation":"error 5",)"
                             R"("device":"\\\\.\\C:"})"}}),
    [](const ::testing::TestParamInfo<JsonFailure>& param) { return param.param.name; });

// Reads of 400 ms: the second interval closes with the read that ends at
// 2.407 s. A key or an end signal at 2.1 s, during that read, lets it finish
// and close the interval; the run then ends with two intervals either way.
TEST(Ending, ASignalDuringALongReadEndsTheRunWhereAKeyWould) {
  std::string outputs[2];
  for (bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "signal" : "key");
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    WithDevice(world);
    // Three reads make 1.2 s, so the first interval ends at 1.200, the print puts the second's
    // start at 1.207, and three more reads end it at 2.407.
    fake.readMilliseconds = [](std::uint64_t) { return 400; };
    fake.printMilliseconds = 7;
    // The start line's print puts the loop's start at 7 ms on the clock, so 2100 is 2.093 s into
    // the run, inside the sixth read, which lasts from 2.007 to 2.407.
    if (bySignal) {
      fake.SignalAt(2100, RunSignal::EndRequested);
    } else {
      fake.PressKeyAt(2100);
    }
    ASSERT_EQ(RunProgram(world, {"C:", "--json"}), 0);
    const std::vector<json> objects = ParseLines(fake.output);
    ASSERT_EQ(objects.size(), 4u) << fake.output;
    EXPECT_DOUBLE_EQ(objects[2]["elapsed_s"].get<double>(), 2.407);
    EXPECT_EQ(objects[3]["intervals"], 2u);
    EXPECT_EQ(objects[3]["ended_by"], bySignal ? "signal" : "key");
    EXPECT_EQ(fake.reads.size(), 6u);
    // Cut before the one field that must differ; what stands before it, times and rates included,
    // has to be equal in both runs.
    outputs[bySignal ? 1 : 0] = fake.output.substr(0, fake.output.rfind("\"ended_by\""));
  }
  EXPECT_EQ(outputs[0], outputs[1]);
}

// The key and signal times count from startClock, and elapsed gives the expected number of
// intervals as well as their ends.
struct Ending {
  const char* name;
  std::vector<std::string> arguments;
  std::int64_t keyAt;     // -1: none
  std::int64_t signalAt;  // -1: none
  std::int64_t startClock;
  std::vector<double> elapsed;  // of each interval's end
  const char* endedBy;
};

void PrintTo(const Ending& c, std::ostream* out) { *out << c.name; }

class EndingTest : public ::testing::TestWithParam<Ending> {};

// Reads take 10 ms and each print 7 ms: the intervals are one second long
// and their ends lie at 1.000, 2.007, 3.014 ... seconds of the run.
TEST_P(EndingTest, EndsAsAKeyDoesAndSaysWhatEndedIt) {
  const Ending& c = GetParam();
  for (bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "json" : "text");
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    WithDevice(world);
    fake.printMilliseconds = 7;
    // The model's clock is in nanoseconds and the cases are in milliseconds, hence the factor of a
    // million; 64 bits hold the product for INT_MAX ms as well.
    fake.nanoseconds = c.startClock * 1000000;
    auto at = [&](std::int64_t milliseconds) { return c.startClock + milliseconds; };
    if (c.keyAt >= 0) fake.PressKeyAt(at(c.keyAt));
    if (c.signalAt >= 0) fake.SignalAt(at(c.signalAt), RunSignal::EndRequested);
    std::vector<std::string> arguments = c.arguments;
    // The same ends are expected of both formats, though the JSON run's clock is 7 ms further on
    // when it begins to read.
    if (asJson) arguments.push_back("--json");
    ASSERT_EQ(RunProgram(world, arguments), 0);

    const std::size_t intervals = c.elapsed.size();
    if (asJson) {
      const std::vector<json> objects = ParseLines(fake.output);
      ASSERT_EQ(objects.size(), intervals + 2) << fake.output;
      for (std::size_t i = 0; i < intervals; ++i) {
        EXPECT_DOUBLE_EQ(objects[i + 1]["elapsed_s"].get<double>(), c.elapsed[i]);
        EXPECT_EQ(objects[i + 1]["seconds"], 1.0);
      }
      EXPECT_EQ(objects.back()["ended_by"], c.endedBy);
      EXPECT_EQ(objects.back()["intervals"], intervals);
    } else {
      std::string expected;
      for (std::size_t i = 0; i < intervals; ++i) expected += "100.000000 MB/s\n";
      // The average follows an empty line, and without an interval it is printed as zero and not
      // left out.
      expected += intervals > 0 ? "\n100.000000 MB/s\n" : "\n0.000000 MB/s\n";
      EXPECT_EQ(fake.output, expected);
    }
    // Only a key is consumed; after --time or a signal a key stays unread.
    EXPECT_EQ(fake.LogOf("TakeKey").size(), std::string(c.endedBy) == "key" ? 1u : 0u);
  }
}

// With -t 3 the interval end at 2.007 is too early and the one at 3.014 ends the run; with -t 1
// the end at exactly 1.000 is enough, and the key at 5 s is not reached. A key at 2.5 s or a
// signal at 0.3 s does not wait for the interval to close, so that interval is not reported. In
// the wrap case the clock passes INT_MAX milliseconds 1.5 s into the run, and the ends must lie as
// they do from zero.
INSTANTIATE_TEST_SUITE_P(
    Runs, EndingTest,
    ::testing::Values(
        Ending{"Key", {"C:"}, 2500, -1, 0, {1.0, 2.007}, "key"},
        Ending{"TimeEndsAtTheFirstIntervalEndPastIt", {"-t", "3", "C:"}, -1, -1, 0,
               {1.0, 2.007, 3.014}, "time"},
        Ending{"TimeOfOneSecond", {"-t", "1", "C:"}, 5000, -1, 0, {1.0}, "time"},
        Ending{"TimeAcrossTheClocksWrap", {"C:", "--time=3"}, -1, -1, INT_MAX - 1500,
               {1.0, 2.007, 3.014}, "time"},
        Ending{"KeyBeforeTheTime", {"-t", "60", "C:"}, 1500, -1, 0, {1.0}, "key"},
        Ending{"SignalBeforeTheTime", {"-t", "60", "C:"}, -1, 2100, 0, {1.0, 2.007}, "signal"},
        Ending{"SignalBeforeAnyInterval", {"C:"}, -1, 300, 0, {}, "signal"}),
    [](const ::testing::TestParamInfo<Ending>& param) { return param.param.name; });

struct FailedWrite {
  const char* name;
  std::vector<std::string> arguments;
  std::uint64_t failingPrint;  // the Nth printf fails
  std::uint64_t reads;         // the blocks read before it
  bool readFails;              // the read at 250 fails, and then its line's print
  bool keyTaken;               // the key at 3 s came before the failing print
};

void PrintTo(const FailedWrite& c, std::ostream* out) { *out << c.name; }

class FailedWriteTest : public ::testing::TestWithParam<FailedWrite> {};

TEST_P(FailedWriteTest, EndsTheRunAtOnceWithOneLineOnStandardError) {
  const FailedWrite& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  WithDevice(world);
  world.faults.Fail(Operation::WriteOutput, c.failingPrint, 28);
  // The read's own failure is to be told by the print that then fails as well, so standard error
  // names the print and not the read.
  if (c.readFails) world.faults.Fail(Operation::ReadAt, 250, 5);
  // Prints cost no time here, so three intervals of 100 reads are over at 3 s when the key comes.
  fake.PressKeyAt(3000);
  EXPECT_EQ(RunProgram(world, c.arguments), -1);
  EXPECT_EQ(fake.errorOutput, "printf() failed: 28\n");
  EXPECT_EQ(world.faults.Calls(Operation::ReadAt), c.reads)
      << "nothing more read after the failure";
  // Counts attempts, the failed one included, while writes below holds those that went through.
  EXPECT_EQ(world.faults.Calls(Operation::WriteOutput), c.failingPrint) << "nothing more written";
  EXPECT_EQ(fake.writes.size(), c.failingPrint - 1) << "the failed write wrote nothing";
  EXPECT_EQ(fake.LogOf("TakeKey").size(), c.keyTaken ? 1u : 0u);
  EXPECT_EQ(fake.OpenVolumeCount(), 0);
  EXPECT_EQ(fake.LiveAllocationCount(), 0u);
}

// Prints are counted from 1. In a text run ended by the key the first three are intervals and the
// fourth is the average; with --json the start line comes first and moves each by one, so the
// summary is the fifth. A failure at read 250 follows two intervals, which makes its line the
// third in text and the fourth in JSON. With -t 1 there is one interval, and the average is the
// second print.
INSTANTIATE_TEST_SUITE_P(
    Writes, FailedWriteTest,
    ::testing::Values(FailedWrite{"FirstInterval", {"C:"}, 1, 100, false, false},
                      FailedWrite{"SecondInterval", {"C:"}, 2, 200, false, false},
                      FailedWrite{"Average", {"C:"}, 4, 300, false, true},
                      FailedWrite{"AverageAfterTime", {"-t", "1", "C:"}, 2, 100, false, false},
                      FailedWrite{"FailureLine", {"C:"}, 3, 250, true, false},
                      FailedWrite{"JsonStart", {"C:", "--json"}, 1, 0, false, false},
                      FailedWrite{"JsonInterval", {"C:", "--json"}, 2, 100, false, false},
                      FailedWrite{"JsonSummary", {"C:", "--json"}, 5, 300, false, true},
                      FailedWrite{"JsonFailure", {"C:", "--json"}, 4, 250, true, false}),
    [](const ::testing::TestParamInfo<FailedWrite>& param) { return param.param.name; });

TEST(FailedWrite, AFailedSectorSizeNoteOpensNothingForReading) {
  for (const char* format : {"", "--json"}) {
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    WithDevice(world);
    // The failed alignment query makes the sector-size note the first thing printed, in both
    // formats, and the next fault hits that print.
    world.faults.Fail(Operation::ReadAlignment, 1, 25);
    world.faults.Fail(Operation::WriteOutput, 1, 32);
    EXPECT_EQ(RunProgram(world, {"C:", format}), -1);
    EXPECT_EQ(fake.errorOutput, "printf() failed: 32\n");
    EXPECT_EQ(fake.LogOf("OpenVolume").size(), 2u) << "the probe's opens only";
  }
}

TEST(FailedWrite, AFailedFailureLineOfThePathIsReportedToo) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  world.faults.Fail(Operation::WriteOutput, 1, 28);
  // No device is added, because a relative path is refused before one is opened. The failure line
  // is then the first print, and when it cannot be written the error goes to standard error.
  EXPECT_EQ(RunProgram(world, {"rel\\x"}), -1);
  EXPECT_EQ(fake.errorOutput, "printf() failed: 28\n");
}

}  // namespace
