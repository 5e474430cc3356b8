#include "record/previous_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/system.h"
#include "record/confidence.h"
#include "record/json_fields.h"
#include "record/point_bounds.h"
#include "record/run_record.h"

namespace {

using nlohmann::json;
namespace field = json_field;
namespace event = json_event;
namespace ending = json_ending;

// The point whose intervals are being read, as the summary will be checked.
struct PointSoFar {
  std::string name;  // a profiles run's profile; empty in a single run
  // Also the index of the last interval line read: the next one must carry this number plus one.
  std::uint64_t intervals = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  // Filled through AddIntervalRate, as the run's own statistics are, so that ConfidenceOf sees
  // batches merged at the same places as it did in the run.
  std::vector<IntervalRate> history;
};

struct Reading {
  PreviousRun* run = nullptr;
  std::uint64_t line = 0;
  bool started = false;
  bool ended = false;  // the summary (single) or the profiles table was read
  std::vector<std::string> profileNames;  // from the start, in order
  // The start's point: a single run's block size and depth, its readers
  // (-j; 1 where the start does not say), and the part of the device every
  // point read, laid on the device.
  Point startPoint;
  std::size_t nextProfile = 0;
  PointSoFar point;
};

std::string AtLine(const Reading& reading) {
  return " (line " + std::to_string(reading.line) + ")";
}

std::string NotARun(const Reading& reading) {
  return "is not a randread JSON run" + AtLine(reading);
}

std::string DoesNotAddUp(const Reading& reading, const std::string& what) {
  return "does not add up" + AtLine(reading) + ": " + what + "; was it edited?";
}

// The parser stores a whole number without a sign as unsigned, so 5 passes while -5, 5.0 and "5"
// do not. The key is looked for first because [] on a const object must not be used with a missing
// key.
bool IsWhole(const json& object, const char* key) {
  return object.contains(key) && object[key].is_number_unsigned();
}

// The largest device size and offset: a signed 64-bit byte count.
constexpr std::uint64_t kMostDeviceBytes = std::numeric_limits<std::int64_t>::max();

// `key` of `object` as a whole number from `least` to `most` (and, with
// `multiple`, a multiple of it): "" or why the line is refused. Never
// narrowed before it is checked: 2^32 + 1 is no depth of 1.
std::string TakeWhole(const json& object, const char* key, std::uint64_t least,
                      std::uint64_t most, std::uint64_t multiple, const Reading& reading,
                      std::uint64_t* value) {
  if (!IsWhole(object, key)) return NotARun(reading);
  *value = object[key].get<std::uint64_t>();
  if (*value < least || *value > most || (multiple > 1 && *value % multiple != 0)) {
    return "is not a randread JSON run (line " + std::to_string(reading.line) + ": " + key + " " +
           std::to_string(*value) + " is not a value a run writes)";
  }
  return "";
}

// A point's block size and depth, as -b and -q accept them.
std::string TakePoint(const json& object, const Reading& reading, Point* point) {
  std::uint64_t value = 0;
  std::string problem = TakeWhole(object, field::kBlockBytes, kSmallestBlockBytes,
                                  kLargestBlockBytes, kSmallestBlockBytes, reading, &value);
  if (!problem.empty()) return problem;
  point->blockBytes = static_cast<std::uint32_t>(value);
  problem = TakeWhole(object, field::kQueueDepth, 1, kDeepestQueue, 1, reading, &value);
  if (!problem.empty()) return problem;
  point->depth = static_cast<std::uint32_t>(value);
  return "";
}

// A run's readers where `object` says (as -j accepts them), 1 where it does
// not.
std::string ReadReaders(const json& object, const Reading& reading, std::uint32_t* readers) {
  *readers = 1;
  if (!object.contains(field::kReaders)) return "";
  std::uint64_t value = 0;
  const std::string problem =
      TakeWhole(object, field::kReaders, 1, kMostReaders, 1, reading, &value);
  if (problem.empty()) *readers = static_cast<std::uint32_t>(value);
  return problem;
}

// The start's region: null for the whole device, else where it lies, on the
// device the start describes.
std::string ReadRegion(const json& object, Reading* reading) {
  const std::int64_t deviceBytes = reading->run->sizeBytes;
  Region& read = reading->startPoint.region;
  read.bytes = deviceBytes;
  if (!object.contains(field::kRegion) || object[field::kRegion].is_null()) return "";
  const json& region = object[field::kRegion];
  if (!region.is_object()) return NotARun(*reading);
  std::uint64_t start = 0;
  std::uint64_t bytes = 0;
  std::string problem =
      TakeWhole(region, field::kOffsetBytes, 0, kMostDeviceBytes, 1, *reading, &start);
  if (problem.empty()) {
    problem = TakeWhole(region, field::kSizeBytes, kSmallestBlockBytes, kMostDeviceBytes, 1,
                        *reading, &bytes);
  }
  if (!problem.empty()) return problem;
  if (start > static_cast<std::uint64_t>(deviceBytes) ||
      bytes > static_cast<std::uint64_t>(deviceBytes) - start) {
    return "is not a randread JSON run (line " + std::to_string(reading->line) +
           ": its region does not lie on its device)";
  }
  read.given = true;
  read.start = static_cast<std::int64_t>(start);
  read.bytes = static_cast<std::int64_t>(bytes);
  return "";
}

bool IsNumber(const json& object, const char* key) {
  return object.contains(key) && object[key].is_number();
}

// The start's pacing: none where it says none, else the rate asked (above
// 0, up to what --rate takes) and the arrivals.
std::string ReadPacing(const json& object, Reading* reading) {
  Pacing& pacing = reading->startPoint.pacing;
  pacing = Pacing{};
  if (!object.contains(field::kPacing)) return "";
  const json& paced = object[field::kPacing];
  if (!paced.is_object() || !IsNumber(paced, field::kRateAsked) ||
      !paced.contains(field::kArrivals) || !paced[field::kArrivals].is_string()) {
    return NotARun(*reading);
  }
  const double rate = paced[field::kRateAsked].get<double>();
  const std::string arrivals = paced[field::kArrivals].get<std::string>();
  if (!(rate > 0 && rate <= kHighestRate) ||
      (arrivals != DescribeArrivals(Arrivals::kUniform) &&
       arrivals != DescribeArrivals(Arrivals::kPoisson))) {
    return "is not a randread JSON run (line " + std::to_string(reading->line) +
           ": its pacing is not one a run writes)";
  }
  pacing.readsPerSecond = rate;
  pacing.arrivals = arrivals == DescribeArrivals(Arrivals::kPoisson) ? Arrivals::kPoisson
                                                                      : Arrivals::kUniform;
  return "";
}

// Null stands for a figure the run did not have; the key itself must still be there.
bool IsNullOrNumber(const json& object, const char* key) {
  return object.contains(key) && (object[key].is_null() || object[key].is_number());
}

std::string ReadStart(const json& object, Reading* reading) {
  PreviousRun& run = *reading->run;
  if (!object.contains(field::kVersion) || !object[field::kVersion].is_string() ||
      !object.contains(field::kDevice) || !object[field::kDevice].is_string() ||
      !IsWhole(object, field::kSizeBytes)) {
    return NotARun(*reading);
  }
  run.version = object[field::kVersion].get<std::string>();
  if (run.version != RANDREAD_VERSION) {
    return "comes from randread " + run.version + "; this is randread " RANDREAD_VERSION;
  }
  run.device = object[field::kDevice].get<std::string>();
  std::uint64_t sizeBytes = 0;
  std::string problem =
      TakeWhole(object, field::kSizeBytes, 0, kMostDeviceBytes, 1, *reading, &sizeBytes);
  if (!problem.empty()) return problem;
  run.sizeBytes = static_cast<std::int64_t>(sizeBytes);
  if (object.contains(field::kProfiles)) {
    if (!object[field::kProfiles].is_array() || object[field::kProfiles].empty())
      return NotARun(*reading);
    for (const json& name : object[field::kProfiles]) {
      if (!name.is_string()) return NotARun(*reading);
      reading->profileNames.push_back(name.get<std::string>());
    }
    run.profiles = true;
  } else {
    problem = TakePoint(object, *reading, &reading->startPoint);
    if (!problem.empty()) return problem;
  }
  problem = ReadReaders(object, *reading, &reading->startPoint.readers);
  if (problem.empty()) problem = ReadRegion(object, reading);
  if (problem.empty()) problem = ReadPacing(object, reading);
  if (!problem.empty()) return problem;
  reading->started = true;
  return "";
}

std::string ReadInterval(const json& object, Reading* reading) {
  if (reading->ended) return NotARun(*reading);
  PointSoFar& point = reading->point;
  if (reading->run->profiles) {
    if (reading->nextProfile >= reading->profileNames.size() || !object.contains(field::kProfile) ||
        object[field::kProfile] != reading->profileNames[reading->nextProfile]) {
      return DoesNotAddUp(*reading, "an interval of a profile out of its turn");
    }
    point.name = reading->profileNames[reading->nextProfile];
  }
  if (!IsWhole(object, field::kIndex) || !IsWhole(object, field::kBytes) ||
      !IsNumber(object, field::kSeconds) || !IsNumber(object, field::kElapsedS)) {
    return NotARun(*reading);
  }
  if (object[field::kIndex].get<std::uint64_t>() != point.intervals + 1) {
    return DoesNotAddUp(*reading, "interval " + std::to_string(point.intervals + 1) +
                                      " is missing or out of its place");
  }
  const double seconds = object[field::kSeconds].get<double>();
  const double elapsed = object[field::kElapsedS].get<double>();
  const std::uint64_t bytes = object[field::kBytes].get<std::uint64_t>();
  // No run reads 2^64 bytes: a sum that would wrap was made up.
  if (bytes > std::numeric_limits<std::uint64_t>::max() - point.bytes) {
    return "is not a randread JSON run (line " + std::to_string(reading->line) +
           ": bytes " + std::to_string(bytes) + " is not a value a run writes)";
  }
  ++point.intervals;
  point.bytes += bytes;
  point.seconds += seconds;
  AddIntervalRate(&point.history, IntervalRate{elapsed - seconds, seconds, bytes});
  return "";
}

// Rounds as the JSON lines round: to `scale`'s decimals.
double Rounded(double value, double scale) { return std::round(value * scale) / scale; }

// The summary against its intervals: every figure a comparison uses is
// computed again from them.
std::string CheckSummary(const json& object, const PointSoFar& point, const Reading& reading) {
  if (object[field::kIntervals].get<std::uint64_t>() != point.intervals) {
    return DoesNotAddUp(reading,
                        "the summary counts " +
                            std::to_string(object[field::kIntervals].get<std::uint64_t>()) +
                            " intervals, the lines " + std::to_string(point.intervals));
  }
  if (object[field::kBytes].get<std::uint64_t>() != point.bytes) {
    return DoesNotAddUp(reading, "the summary's bytes are not its intervals' sum");
  }
  if (std::fabs(object[field::kSeconds].get<double>() - point.seconds) >
      0.0005 + 1e-9 * point.seconds) {
    return DoesNotAddUp(reading, "the summary's seconds are not its intervals' sum");
  }
  const double rate = point.seconds > 0 ? MebibytesOf(point.bytes) / point.seconds : 0;
  if (std::fabs(object[field::kMibPerS].get<double>() - Rounded(rate, 1e6)) > 2e-6) {
    return DoesNotAddUp(reading, "the summary's MiB/s is not its bytes over its seconds");
  }
  const Confidence confidence = ConfidenceOf(point.history);
  const json& band = object[field::kCi95Pct];
  if (confidence.known != !band.is_null() ||
      (confidence.known &&
       std::fabs(band.get<double>() - Rounded(confidence.halfWidthPercent, 1e3)) > 0.0015)) {
    return DoesNotAddUp(reading, "the summary's 95% band is not its intervals'");
  }
  const bool settled = confidence.known && confidence.settledAfterSeconds >= 0;
  if (settled != !object[field::kSettledAfterS].is_null()) {
    return DoesNotAddUp(reading, "the summary's settling is not its intervals'");
  }
  return "";
}

std::string ReadSummary(const json& object, Reading* reading) {
  if (reading->ended) return NotARun(*reading);
  if (!IsWhole(object, field::kIntervals) || !IsWhole(object, field::kBytes) ||
      !IsNumber(object, field::kSeconds) || !IsNumber(object, field::kMibPerS) ||
      !IsNullOrNumber(object, field::kIops) || !IsNullOrNumber(object, field::kCi95Pct) ||
      !IsNullOrNumber(object, field::kSettledAfterS) || !object.contains(field::kEndedBy) ||
      !object[field::kEndedBy].is_string() || !object.contains(field::kLatencyMs) ||
      !object[field::kLatencyMs].is_object() ||
      !IsNullOrNumber(object[field::kLatencyMs], field::kP50) ||
      !IsNullOrNumber(object[field::kLatencyMs], field::kP99)) {
    return NotARun(*reading);
  }
  PreviousRun& run = *reading->run;
  PointFigures figures;
  // The start's point; a profile's block size, depth and readers are its
  // summary's.
  figures.point = reading->startPoint;
  if (run.profiles) {
    if (reading->nextProfile >= reading->profileNames.size() || !object.contains(field::kProfile) ||
        object[field::kProfile] != reading->profileNames[reading->nextProfile]) {
      return DoesNotAddUp(*reading, "a profile's summary out of its turn");
    }
    std::string problem = TakePoint(object, *reading, &figures.point);
    if (!problem.empty()) return problem;
    if (figures.point.Name() != reading->profileNames[reading->nextProfile]) {
      return DoesNotAddUp(*reading, "a profile's block size or depth is not its name's");
    }
    figures.interrupted = object[field::kEndedBy] != ending::kTime;
    problem = ReadReaders(object, *reading, &figures.point.readers);
    if (!problem.empty()) return problem;
  }
  const std::string mismatch = CheckSummary(object, reading->point, *reading);
  if (!mismatch.empty()) return mismatch;
  figures.intervals = reading->point.intervals;
  figures.mebibytesPerSecond = object[field::kMibPerS].get<double>();
  figures.readsPerSecond =
      object[field::kIops].is_null() ? std::nan("") : object[field::kIops].get<double>();
  const json& latency = object[field::kLatencyMs];
  figures.latencyKnown = !latency[field::kP50].is_null() && !latency[field::kP99].is_null();
  if (figures.latencyKnown) {
    figures.p50Ms = latency[field::kP50].get<double>();
    figures.p99Ms = latency[field::kP99].get<double>();
  }
  figures.bandKnown = !object[field::kCi95Pct].is_null();
  if (figures.bandKnown) figures.halfWidthPercent = object[field::kCi95Pct].get<double>();
  figures.settled = !object[field::kSettledAfterS].is_null();
  if (!run.profiles) {
    run.points.push_back(figures);
    reading->ended = true;
    return "";
  }
  run.points.push_back(figures);
  ++reading->nextProfile;
  reading->point = PointSoFar{};
  return "";
}

// The profiles table repeats each profile's summary: a row that differs
// was changed by hand.
std::string ReadProfilesTable(const json& object, Reading* reading) {
  PreviousRun& run = *reading->run;
  if (!run.profiles || reading->ended || !object.contains(field::kProfiles) ||
      !object[field::kProfiles].is_array()) {
    return NotARun(*reading);
  }
  const json& rows = object[field::kProfiles];
  if (rows.size() != run.points.size() || reading->point.intervals != 0) {
    return DoesNotAddUp(*reading, "the profiles table does not list the profiles measured");
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& row = rows[i];
    const PointFigures& point = run.points[i];
    if (!row.is_object() || !IsNumber(row, field::kMibPerS) ||
        !IsNullOrNumber(row, field::kCi95Pct) ||
        row.value(field::kProfile, "") != point.point.Name() ||
        row[field::kMibPerS].get<double>() != point.mebibytesPerSecond ||
        row[field::kCi95Pct].is_null() == point.bandKnown ||
        (point.bandKnown && row[field::kCi95Pct].get<double>() != point.halfWidthPercent)) {
      return DoesNotAddUp(*reading, "row " + std::to_string(i + 1) +
                                        " of the profiles table is not its profile's summary");
    }
  }
  reading->ended = true;
  return "";
}

std::string ReadObject(const json& object, Reading* reading);

// Whether `line` nests arrays and objects deeper than any line a run
// writes (4 levels), outside its strings: such a line would take many times
// its length to parse.
bool NestsTooDeep(const std::string& line) {
  constexpr int kDeepest = 8;
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kDeepest) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string ReadLine(const std::string& line, Reading* reading) {
  ++reading->line;
  if (NestsTooDeep(line)) return NotARun(*reading);
  const json object = json::parse(line, nullptr, false);
  // A field of another type than this program writes: no run of its own.
  try {
    return ReadObject(object, reading);
  } catch (const json::exception&) {
    return NotARun(*reading);
  }
}

std::string ReadObject(const json& object, Reading* reading) {
  if (object.is_discarded() || !object.is_object() || !object.contains(field::kEvent) ||
      !object[field::kEvent].is_string()) {
    return NotARun(*reading);
  }
  const std::string kind = object[field::kEvent].get<std::string>();
  if (kind == event::kNote) return "";
  if (kind == event::kFailure) return "holds a run that failed" + AtLine(*reading);
  if (kind == event::kStart) {
    if (reading->started) return NotARun(*reading);
    return ReadStart(object, reading);
  }
  if (!reading->started) return NotARun(*reading);
  if (kind == event::kInterval) return ReadInterval(object, reading);
  if (kind == event::kSummary) return ReadSummary(object, reading);
  if (kind == event::kProfiles) return ReadProfilesTable(object, reading);
  // A run that was itself compared with another ends with the comparison.
  if (kind == event::kComparison && reading->ended) return "";
  return NotARun(*reading);
}

// The longest line a run writes is the profiles table (or the comparison)
// of the longest list of points one argument holds: 128 KiB at 5 bytes or
// more a point, under 300 bytes a row, is under 8 MiB. A longer line is no
// run's, and is refused before it is held whole.
constexpr std::size_t kLongestLine = std::size_t{16} << 20;

// The lines of `text` from `*start`, each ended by a line feed; the last
// one may not be (a file cut short). No line feed lies in `text` from
// `*start` to `*scanned`: each byte is looked at once however the text
// comes in.
std::string ReadLines(const std::string& text, bool more, std::size_t* start, std::size_t* scanned,
                      Reading* reading) {
  while (true) {
    const std::size_t end = text.find('\n', std::max(*start, *scanned));
    if (end == std::string::npos) break;
    if (end - *start > kLongestLine) break;
    const std::string problem = ReadLine(text.substr(*start, end - *start), reading);
    *start = end + 1;
    if (!problem.empty()) return problem;
  }
  *scanned = text.size();
  if (text.size() - *start > kLongestLine) {
    return "is not a randread JSON run (line " + std::to_string(reading->line + 1) +
           " is longer than 16 MiB, which no run writes)";
  }
  // Every line the program writes ends with a line feed.
  if (!more && *start < text.size()) return "is cut short: its last line is incomplete";
  return "";
}

// Called once no line was refused. Each line can be right and the run still lack its end, which
// only `ended` tells.
std::string FinishReading(const Reading& reading, bool empty) {
  if (empty) return "is empty";
  if (!reading.started) return "is not a randread JSON run (no start line)";
  if (!reading.ended) {
    return reading.run->profiles ? "is cut short: it ends before the profiles table"
                                 : "is cut short: it ends before the run's summary";
  }
  return "";
}

}  // namespace

std::string ParsePreviousRun(const std::string& text, PreviousRun* run) {
  *run = PreviousRun{};
  Reading reading;
  reading.run = run;
  std::size_t start = 0;
  std::size_t scanned = 0;
  const std::string problem = ReadLines(text, false, &start, &scanned, &reading);
  if (!problem.empty()) return problem;
  return FinishReading(reading, text.empty());
}

std::string ReadPreviousRun(platform::System& system, const std::string& path, PreviousRun* run) {
  *run = PreviousRun{};
  platform::ErrorCode error = 0;
  std::FILE* file = system.OpenTextFile(path, &error);
  if (file == nullptr) {
    if (error == 0) return "is a device or a socket, not a saved run";
    return "cannot be opened: " + system.DescribeErrorCode(error);
  }
  Reading reading;
  reading.run = run;
  // Line by line, so that a long run's file takes no more memory than its
  // longest line and the points' histories.
  std::string pending;
  std::size_t scanned = 0;
  bool empty = true;
  char chunk[65536];
  std::string problem;
  while (problem.empty()) {
    // A long file takes seconds: an end asked for meanwhile ends the run
    // at once, as a key does, not after the reading.
    if (system.TakeRunSignal() == platform::RunSignal::EndRequested) {
      std::fclose(file);
      *run = PreviousRun{};
      run->endRequested = true;
      return "";
    }
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    if (got == 0) {
      if (std::ferror(file)) problem = std::string("cannot be read: ") + std::strerror(errno);
      break;
    }
    empty = false;
    pending.append(chunk, got);
    std::size_t start = 0;
    problem = ReadLines(pending, true, &start, &scanned, &reading);
    pending.erase(0, start);
    scanned -= start;
  }
  std::fclose(file);
  if (!problem.empty()) return problem;
  std::size_t start = 0;
  problem = ReadLines(pending, false, &start, &scanned, &reading);
  if (!problem.empty()) return problem;
  return FinishReading(reading, empty);
}
