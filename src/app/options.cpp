/*
 * Turns the command line into a RunOptions, or into the line that says why it is refused, and
 * writes the help text with the same constants filled in. ParseOptions walks the arguments once;
 * an option that must have a value is looked up in kValueOptions, whose handler parses the text
 * and stores it through a LineRead. Rules that join several options wait until the last argument
 * is read, since options come in any order, and the list of points is built after them. Handlers
 * and checks return an empty string for success and the error line otherwise; the parsers beneath
 * them return a bool.
 */
#include "app/options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "read/point.h"

namespace {

// An argument shown back in an error line: bytes that would steer a
// terminal are shown as '?'.
std::string Printable(const std::string& argument) {
  std::string shown = argument;
  for (char& c : shown) {
    // Where char is signed, a byte such as 0xC3 would be negative and so below 0x20. Taken as
    // unsigned it is 195 and stays, so a name in UTF-8 is shown whole.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

// Puts the program's name before a refusal and the pointer to the help after it. No line end is
// added: the text is a value handed back, not printed here.
std::string UsageError(const std::string& what) {
  return "randread: " + what + "; see randread --help";
}

// Digits only, at most `largest`; stops reading before it could overflow.
bool ParseWholeNumber(const std::string& digits, std::int64_t largest, std::int64_t* number) {
  // Without this an empty text would pass the loop untouched and come out as 0. A written 0 is
  // accepted, so callers that cannot use it refuse it themselves.
  if (digits.empty()) return false;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // The bound is tested after each digit, so the value multiplied here is never above `largest`.
    // With a bound of 1024, "1025" goes 1, 10, 102, 1025 and is refused at its last digit. Leading
    // zeros change nothing: "007" is 7.
    value = value * 10 + (c - '0');
    if (value > largest) return false;
  }
  *number = value;
  return true;
}

// "512 B", "64 MiB", "1 GiB": a bound as the lines name it.
std::string SizeInWords(std::int64_t bytes) {
  // The largest unit comes first, and a unit is used only where it divides the size evenly, so a
  // bound is never rounded: 1048576 is "1 MiB", but 1536 leaves 512 over 1 KiB and is written
  // "1536 B".
  for (const auto& [shift, unit] : {std::pair<int, const char*>{30, " GiB"}, {20, " MiB"},
                                    {10, " KiB"}}) {
    const std::int64_t scale = std::int64_t{1} << shift;
    if (bytes >= scale && bytes % scale == 0) return std::to_string(bytes / scale) + unit;
  }
  return std::to_string(bytes) + " B";
}

// "64M", "4K", "512": a size as -b takes it.
std::string SizeAsWritten(std::int64_t bytes) {
  // Stops at M because ParseBytes takes no larger unit: 1 GiB comes out as "1024M", which can be
  // typed back as it stands.
  for (const auto& [shift, unit] : {std::pair<int, const char*>{20, "M"}, {10, "K"}}) {
    const std::int64_t scale = std::int64_t{1} << shift;
    if (bytes >= scale && bytes % scale == 0) return std::to_string(bytes / scale) + unit;
  }
  return std::to_string(bytes);
}

// " (a whole number from 1 to 1024)": what a whole-number option takes.
std::string WholeFromTo(std::int64_t least, std::int64_t most) {
  return " (a whole number from " + std::to_string(least) + " to " + std::to_string(most) + ")";
}

// Whether the reads a point keeps in flight, over all its readers, are
// within the bound. At most 256 x 1024 x 64 MiB: no overflow.
bool FitsInFlight(std::int64_t readers, std::int64_t depth, std::int64_t blockBytes) {
  // The parameters are 64-bit, so the 32-bit fields of a Point are widened before they are
  // multiplied.
  return readers * depth * blockBytes <= kMostBytesInFlight;
}

// The line for a point that does not fit (`profile`: its name in a profiles
// run): one reader's depth and size where they alone are too much.
std::string TooMuchInFlight(std::int64_t readers, std::int64_t depth, std::int64_t blockBytes,
                            const std::string& profile) {
  const std::string above = " above " + SizeInWords(kMostBytesInFlight);
  const std::string where = profile.empty() ? "" : " in profile " + profile;
  const std::string perReader = std::to_string(depth) + " x " + std::to_string(blockBytes);
  // Where one reader alone is over the bound, fewer threads would not help, so the line leaves
  // them out. Otherwise the product fits for one reader and fails only with all of them, and the
  // line names all three factors.
  if (!FitsInFlight(1, depth, blockBytes)) {
    return UsageError("queue depth times block size" + above + where + " (" + perReader +
                      " bytes)");
  }
  return UsageError("threads times queue depth times block size" + above + where + " (" +
                    std::to_string(readers) + " x " + perReader + " bytes)");
}

// The command line as it is read: the run's options, the point -b, -q,
// -j, --offset and --size name, and --profiles' list.
struct LineRead {
  // Not owned. It has to be set before a handler runs, as the handlers write through it without a
  // test.
  RunOptions* options = nullptr;
  // Collected here and copied into the options' points at the end, when it is known whether the
  // run has one point or several.
  Point point;
  std::vector<Point> profiles;
  // Kept apart from the point because the pacing holds a kind of arrivals either way; its value
  // alone cannot tell whether --arrivals was written.
  bool arrivalsGiven = false;
};

std::string TakeTime(const std::string& name, const std::string& value, LineRead* line) {
  std::int64_t seconds = 0;
  // Zero is refused because a limit of 0 stands for none given: ParseOptions and CheckLoadOptions
  // replace it with a default where the run needs one.
  if (!ParseWholeNumber(value, kLongestTimeLimitSeconds, &seconds) || seconds == 0) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a positive whole number of seconds)");
  }
  line->options->timeLimitSeconds = seconds;
  return "";
}

// Bytes: digits, then nothing or a binary unit (K, k or KiB; M, m or MiB),
// a multiple of 512 up to `largest`. No decimal units: "KB" would leave the
// reader guessing 1000 or 1024.
bool ParseBytes(const std::string& text, std::int64_t largest, std::int64_t* bytes) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // The rest after the leading digits has to be a whole unit, so "4Kx" and "4 K" are refused. A
  // text without digits, such as "K", gets past the units and is refused by ParseWholeNumber,
  // which takes no empty text.
  const std::string unit = text.substr(digits);
  std::int64_t scale = 0;
  if (unit.empty()) {
    scale = 1;
  } else if (unit == "K" || unit == "k" || unit == "KiB") {
    scale = 1024;
  } else if (unit == "M" || unit == "m" || unit == "MiB") {
    scale = 1024 * 1024;
  } else {
    return false;
  }
  std::int64_t count = 0;
  if (!ParseWholeNumber(text.substr(0, digits), largest, &count)) return false;
  // Compared by division so that the product below cannot overflow. With a largest of 64 MiB and
  // the unit M, 67108864 / 1048576 is 64, and "65M" is refused before it is multiplied.
  if (count > largest / scale) return false;
  const std::int64_t value = count * scale;
  // No device's logical sector is smaller than 512 bytes, and every one is
  // a multiple of it: another size or place could never be read.
  if (value > largest || value % kSmallestBlockBytes != 0) return false;
  *bytes = value;
  return true;
}

bool ParseBlockBytes(const std::string& text, std::int64_t* bytes) {
  std::int64_t value = 0;
  // ParseBytes lets 0 through, as it is a multiple of 512 and a valid offset. A block of no bytes
  // is not, hence the lower bound here.
  if (!ParseBytes(text, kLargestBlockBytes, &value) || value < kSmallestBlockBytes) return false;
  *bytes = value;
  return true;
}

std::string TakeRegionOffset(const std::string& name, const std::string& value, LineRead* line) {
  // An offset of 0 is accepted, unlike a size of 0. ParseBytes writes its result only on success,
  // so a refused value leaves the region as it was.
  if (!ParseBytes(value, kLargestRegionBytes, &line->point.region.start)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a multiple of " + SizeInWords(kSmallestBlockBytes) +
                      ", in bytes or with K, KiB, M or MiB)");
  }
  // Records that the region was asked for, which a start of 0 could not show.
  line->point.region.given = true;
  return "";
}

std::string TakeRegionSize(const std::string& name, const std::string& value, LineRead* line) {
  std::int64_t bytes = 0;
  // Zero is refused because a region of 0 bytes stands for one without a size: ParseOptions skips
  // its check against the block size for it.
  if (!ParseBytes(value, kLargestRegionBytes, &bytes) || bytes == 0) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a multiple of " + SizeInWords(kSmallestBlockBytes) + " from " +
                      SizeInWords(kSmallestBlockBytes) + " on, in bytes or with K, KiB, M or MiB)");
  }
  line->point.region.bytes = bytes;
  line->point.region.given = true;
  return "";
}

std::string TakeBlockSize(const std::string& name, const std::string& value, LineRead* line) {
  std::int64_t bytes = 0;
  if (!ParseBlockBytes(value, &bytes)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a multiple of " + SizeInWords(kSmallestBlockBytes) + " from " +
                      SizeInWords(kSmallestBlockBytes) + " to " + SizeInWords(kLargestBlockBytes) +
                      ", in bytes or with K, KiB, M or MiB)");
  }
  // The value has been held within kLargestBlockBytes before it is narrowed to 32 bits.
  line->point.blockBytes = static_cast<std::uint32_t>(bytes);
  // Recorded apart from the size itself, so that a block size written out can be told from the
  // same size by default.
  line->options->blockBytesGiven = true;
  return "";
}

std::string TakeDepth(const std::string& name, const std::string& value, LineRead* line) {
  std::int64_t depth = 0;
  // ParseWholeNumber checks only the upper bound, so a depth of 0 is caught here.
  if (!ParseWholeNumber(value, kDeepestQueue, &depth) || depth < 1) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      WholeFromTo(1, kDeepestQueue));
  }
  line->point.depth = static_cast<std::uint32_t>(depth);
  return "";
}

// "1M:8,4K:1": points as -b and -q write them, SIZE:DEPTH, comma between.
bool ParseProfileList(const std::string& text, std::vector<Point>* points) {
  // Gathered in a local list, so that the caller's list is replaced whole or, on a refusal, not at
  // all.
  std::vector<Point> parsed;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // In "1M:8,4K:1" the first comma is at 4, which gives "1M:8" and a next start of 5; then no
    // comma is found and the rest, "4K:1", is taken. After a trailing comma the last item is
    // empty, has no colon and is refused.
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) return false;
    std::int64_t bytes = 0;
    std::int64_t depth = 0;
    // Only one reader's reads are checked here, since -j may still follow on the command line.
    // ParseOptions checks each profile again with all readers. A second colon stays in the depth's
    // text, where ParseWholeNumber refuses it.
    if (!ParseBlockBytes(item.substr(0, colon), &bytes) ||
        !ParseWholeNumber(item.substr(colon + 1), kDeepestQueue, &depth) || depth < 1 ||
        !FitsInFlight(1, depth, bytes)) {
      return false;
    }
    Point point;
    point.blockBytes = static_cast<std::uint32_t>(bytes);
    point.depth = static_cast<std::uint32_t>(depth);
    // The same point twice would be two rows no comparison could tell apart.
    for (const Point& earlier : parsed) {
      // Compared by value, not by spelling: "1M:8,1024K:8" names one point twice and is refused.
      if (earlier.blockBytes == point.blockBytes && earlier.depth == point.depth) return false;
    }
    parsed.push_back(point);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *points = parsed;
  return true;
}

std::string TakeProfiles(const std::string& name, const std::string& value, LineRead* line) {
  if (!ParseProfileList(value, &line->profiles)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (different SIZE:DEPTH points separated by commas, such as 1M:8,4K:1;"
                      " depth times size at most " +
                      SizeInWords(kMostBytesInFlight) + ")");
  }
  return "";
}

std::string TakeCompareFile(const std::string& name, const std::string& value, LineRead* line) {
  // "--compare=" reaches this with an empty value; a file name is otherwise taken as written and
  // not opened here.
  if (value.empty()) return UsageError("option " + name + " needs a file");
  line->options->compare = true;
  line->options->compareFile = value;
  return "";
}

// A percentage: digits with at most one decimal point, 0 to 100.
std::string TakeFailSlower(const std::string& name, const std::string& value, LineRead* line) {
  // The characters are checked first because strtod would also take signs, exponents and words
  // such as "inf". The first and the last point must be the same one, which also holds where there
  // is none. "5." and ".5" pass, a lone "." does not.
  bool good = !value.empty() && value.size() <= 12 &&
              value.find_first_not_of("0123456789.") == std::string::npos &&
              value.find('.') == value.rfind('.') && value != ".";
  const double percent = good ? std::strtod(value.c_str(), nullptr) : -1;
  if (!good || percent < 0 || percent > static_cast<double>(kLargestSlowdownPercent)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a percentage from 0 to " + std::to_string(kLargestSlowdownPercent) + ")");
  }
  // Stored as 0 or more, so ParseOptions can take a negative value to mean that --fail-slower was
  // not given.
  line->options->failSlowerPercent = percent;
  return "";
}

std::string TakeReaders(const std::string& name, const std::string& value, LineRead* line) {
  std::int64_t readers = 0;
  if (!ParseWholeNumber(value, kMostReaders, &readers) || readers < 1) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      WholeFromTo(1, kMostReaders));
  }
  // The number of readers belongs to the point and not to the options, so each profile later gets
  // it with its copy of this point.
  line->point.readers = static_cast<std::uint32_t>(readers);
  return "";
}

// A processor list: numbers and ranges (0-3) separated by commas, in the
// order the readers take them.
bool ParseProcessors(const std::string& text, std::vector<int>* processors) {
  // Emptied first, so a second --cpus replaces the first instead of adding to it. Unlike the other
  // list parsers this one fills its result as it goes; after a false return the list may be partly
  // filled.
  processors->clear();
  std::size_t at = 0;
  while (at <= text.size()) {
    // For the last item no comma is found, and the end of the text takes its place; `at` then
    // becomes one past the size and the loop ends. A trailing comma leaves `at` equal to the size,
    // which gives one more, empty item that is refused.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    std::int64_t first = 0;
    std::int64_t last = 0;
    // Without a dash the length is npos and the whole item is taken. A leading dash leaves nothing
    // before it, so "-3" is refused rather than read as a negative number.
    if (!ParseWholeNumber(item.substr(0, dash), kHighestProcessor, &first)) return false;
    last = first;
    if (dash != std::string::npos &&
        (!ParseWholeNumber(item.substr(dash + 1), kHighestProcessor, &last) || last < first)) {
      return false;
    }
    // "0-2,5" gives 0, 1, 2, 5. A processor named twice is kept twice, because the position in the
    // list decides which reader runs on it.
    for (std::int64_t cpu = first; cpu <= last; ++cpu) processors->push_back(static_cast<int>(cpu));
    at = comma + 1;
  }
  return !processors->empty();
}

std::string TakeProcessors(const std::string& name, const std::string& value, LineRead* line) {
  if (!ParseProcessors(value, &line->options->cpus)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (processor numbers from 0 to " + std::to_string(kHighestProcessor) +
                      " and ranges such as 0-3, separated by commas)");
  }
  return "";
}

// A number as --rate, --fail-below, --curve and --latency-target take it:
// digits with at most one decimal point, no sign, no exponent. `used` is
// how many characters of `text` it took.
bool ParseDecimal(const std::string& text, double* value, std::size_t* used) {
  std::size_t at = 0;
  std::size_t digits = 0;
  bool point = false;
  // Stops at the first character that cannot belong to the number and leaves it to the caller.
  // "1.5M" takes three characters and leaves "M"; "1.2.3" leaves ".3" and "1e5" leaves "e5", which
  // callers refuse as no unit they know.
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // No more digits than a double keeps: past them a rate is no rate.
  if (digits == 0 || digits > 15) return false;
  *value = std::strtod(text.substr(0, at).c_str(), nullptr);
  *used = at;
  return true;
}

// Reads per second: a number and nothing, K (thousands) or M (millions),
// above 0 and at most kHighestRate. Decimal units: a rate is
// counted, not sized.
bool ParseReadsPerSecond(const std::string& text, double* rate) {
  double value = 0;
  std::size_t used = 0;
  if (!ParseDecimal(text, &value, &used)) return false;
  // What ParseDecimal left has to be a whole unit: "40K" is 40 times 1000, or 40000. A small k is
  // taken as well, a small m is not.
  const std::string unit = text.substr(used);
  double scale = 0;
  if (unit.empty()) {
    scale = 1;
  } else if (unit == "K" || unit == "k") {
    scale = 1e3;
  } else if (unit == "M") {
    scale = 1e6;
  } else {
    return false;
  }
  value *= scale;
  // Zero is refused because a rate of 0 in a point's pacing means no pacing at all, as the
  // closed-loop runs set it.
  if (!(value > 0) || value > kHighestRate) return false;
  *rate = value;
  return true;
}

std::string RatesWanted() {
  char most[32];
  // Written from the constant, so the line follows if the bound changes; %g leaves out needless
  // zeros.
  std::snprintf(most, sizeof most, "%gM", kHighestRate / 1e6);
  return " (reads per second above 0 and up to " + std::string(most) +
         ", such as 40000, 40K or 1.5M)";
}

std::string TakeRate(const std::string& name, const std::string& value, LineRead* line) {
  // Written straight into the point, which is untouched on a refusal because ParseReadsPerSecond
  // stores nothing before its last check.
  if (!ParseReadsPerSecond(value, &line->point.pacing.readsPerSecond)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name + RatesWanted());
  }
  return "";
}

std::string TakeFailBelow(const std::string& name, const std::string& value, LineRead* line) {
  if (!ParseReadsPerSecond(value, &line->options->failBelowReadsPerSecond)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name + RatesWanted());
  }
  return "";
}

std::string TakeArrivals(const std::string& name, const std::string& value, LineRead* line) {
  if (value == "uniform") {
    line->point.pacing.arrivals = Arrivals::kUniform;
  } else if (value == "poisson") {
    line->point.pacing.arrivals = Arrivals::kPoisson;
  } else {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (uniform or poisson)");
  }
  // Set for "uniform" too, although that is the default: CheckLoadOptions refuses --arrivals
  // without a paced load whatever its value.
  line->arrivalsGiven = true;
  return "";
}

// "10,50,90,100": percents from 1 to 100, each above the one before.
bool ParseCurvePercents(const std::string& text, std::vector<double>* percents) {
  std::vector<double> parsed;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    double percent = 0;
    std::size_t used = 0;
    // The whole item must be the number, so "50%" is refused. Each percent must be above the last
    // one, so "50,10" and "50,50" are refused, while "10,50,90" passes.
    if (!ParseDecimal(item, &percent, &used) || used != item.size() || percent < 1 ||
        percent > 100 || (!parsed.empty() && percent <= parsed.back())) {
      return false;
    }
    parsed.push_back(percent);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *percents = parsed;
  return true;
}

std::string TakeCurve(const std::string& name, const std::string& value, LineRead* line) {
  // An empty list, as in "--curve=", is refused here. Only --curve without a list gets the
  // standard percents, in CheckLoadOptions.
  if (!ParseCurvePercents(value, &line->options->curvePercents)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (rising percents from 1 to 100 separated by commas, such as"
                      " 10,50,90,100)");
  }
  return "";
}

// "p99=2ms": a percentile of the response times and the time it is to stay
// within (us, ms or s; above 0 and at most a minute).
bool ParseLatencyTarget(const std::string& text, RunOptions* options) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  const std::string name = text.substr(0, equals);
  // Stays 0 where the loop finds no such name, as for "p95", and 0 is then the sign to refuse.
  double fraction = 0;
  for (const auto& [known, value] : {std::pair<const char*, double>{"p50", 0.5}, {"p90", 0.9},
                                     {"p99", 0.99}, {"p99.9", 0.999}}) {
    if (name == known) fraction = value;
  }
  if (fraction == 0) return false;
  const std::string time = text.substr(equals + 1);
  double amount = 0;
  std::size_t used = 0;
  if (!ParseDecimal(time, &amount, &used)) return false;
  const std::string unit = time.substr(used);
  // The scale turns the unit into nanoseconds. There is no default unit: a bare number such as
  // "p99=2" leaves an empty unit and is refused.
  double scale = 0;
  if (unit == "us") {
    scale = 1e3;
  } else if (unit == "ms") {
    scale = 1e6;
  } else if (unit == "s") {
    scale = 1e9;
  } else {
    return false;
  }
  // "2ms" becomes 2 times 1e6, or 2000000 nanoseconds. The bound of 1 is tested after rounding, so
  // a time that rounds to nothing, such as 0.0004us, is refused as 0 is.
  const double nanoseconds = std::round(amount * scale);
  if (!(nanoseconds >= 1) || nanoseconds > static_cast<double>(kLongestTargetNanoseconds)) {
    return false;
  }
  // The options are touched only from here on, when all parts have passed.
  options->targetFraction = fraction;
  options->targetName = name;
  options->targetNanoseconds = static_cast<std::int64_t>(nanoseconds);
  return true;
}

std::string TakeLatencyTarget(const std::string& name, const std::string& value, LineRead* line) {
  if (!ParseLatencyTarget(value, line->options)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (p50, p90, p99 or p99.9, '=' and a time above 0 and up to " +
                      std::to_string(kLongestTargetNanoseconds / 1000000000) +
                      " s in us, ms or s, such as p99=2ms)");
  }
  line->options->latencyTarget = true;
  return "";
}

std::string TakeStartAt(const std::string&, const std::string& value, LineRead* line) {
  // ParseStartAt returns the problem itself, so no line is built here and the option's name is not
  // needed.
  return ParseStartAt(value, &line->options->startAt);
}

// An option that takes a value, in any of its forms: -t 2, -t2, --time 2
// and --time=2 (the long forms alone for those without a short name).
struct ValueOption {
  // Matched with the value attached as well, not only as a separate argument.
  const char* shortName;  // null: none
  const char* longName;
  const char* valueWanted;  // for the line when the value is missing
  // `name` is the option as it was written, short or long, so that the error line repeats the
  // user's own form. Returns an empty string once the value is stored.
  std::string (*take)(const std::string& name, const std::string& value, LineRead* line);
  // Lets ParseOptions refuse these options beside --profiles without knowing them by name.
  bool namesThePoint;  // -b and -q: --profiles names its own
};

// Searched from the top, and the first match is taken. --profiles and --curve are not here,
// because their list may be left out. --cpus stands in both columns, so "--cpus0-3" is read as
// well as "--cpus=0-3". An option given twice keeps its later value.
constexpr ValueOption kValueOptions[] = {
    {"-t", "--time", "a number of seconds", TakeTime, false},
    {"-b", "--block-size", "a size", TakeBlockSize, true},
    {"-q", "--queue-depth", "a number", TakeDepth, true},
    {"-j", "--threads", "a number", TakeReaders, false},
    {"--cpus", "--cpus", "a processor list", TakeProcessors, false},
    {nullptr, "--compare", "a file", TakeCompareFile, false},
    {nullptr, "--fail-slower", "a percentage", TakeFailSlower, false},
    {nullptr, "--offset", "a size", TakeRegionOffset, false},
    {nullptr, "--size", "a size", TakeRegionSize, false},
    {nullptr, "--rate", "a rate", TakeRate, false},
    {nullptr, "--arrivals", "uniform or poisson", TakeArrivals, false},
    {nullptr, "--latency-target", "a percentile and a time", TakeLatencyTarget, false},
    {nullptr, "--fail-below", "a rate", TakeFailBelow, false},
    {nullptr, "--start-at", "a time", TakeStartAt, false},
};

// The value option argv[*i] is, or null; takes its value (the next
// argument, where it is separate) into *line and sets *problem.
const ValueOption* TakeValueOption(int argc, char** argv, int* i, LineRead* line,
                                   std::string* problem) {
  const std::string argument = argv[*i];
  for (const ValueOption& option : kValueOptions) {
    // Empty stands for no short name and is tested before each comparison: an empty prefix matches
    // every argument.
    const std::string shortName = option.shortName != nullptr ? option.shortName : "";
    const std::string longName = option.longName;
    if ((!shortName.empty() && argument == shortName) || argument == longName) {
      // The next argument is the value whatever it looks like: "-t -v" hands "-v" to TakeTime,
      // which refuses it. Only the end of the command line counts as a missing value.
      if (*i + 1 >= argc) {
        *problem = UsageError("option " + argument + " needs " + option.valueWanted);
      } else {
        *problem = option.take(argument, argv[++*i], line);
      }
      // Returned after a refusal too; the caller has to look at *problem before it uses the
      // option.
      return &option;
    }
    // Tried before the attached short form. For --cpus, whose two names are the same, that form
    // would match first and leave "=0-3" as the value.
    if (argument.compare(0, longName.size() + 1, longName + "=") == 0) {
      *problem = option.take(longName, argument.substr(longName.size() + 1), line);
      return &option;
    }
    // The value attached, as getopt takes it: -t2.
    if (!shortName.empty() && argument.compare(0, shortName.size(), shortName) == 0) {
      *problem = option.take(shortName, argument.substr(shortName.size()), line);
      return &option;
    }
  }
  return nullptr;
}

// The paced load's options together: each of --rate, --curve and
// --latency-target decides the rates of the run its own way, so no two
// come together, nor with --profiles' several points.
std::string CheckLoadOptions(const LineRead& line, bool profiles) {
  // Not only a check: defaults are filled in through this reference at the end, so it must run
  // after the last argument has been read.
  RunOptions& options = *line.options;
  const bool rate = line.point.pacing.Paced();
  if (rate && profiles) return UsageError("--rate paces one point; --profiles runs several");
  if (rate && options.curve) return UsageError("--curve chooses its own rates; --rate names one");
  if (rate && options.latencyTarget) {
    return UsageError("--latency-target searches for the rate; --rate names one");
  }
  if (options.curve && options.latencyTarget) {
    return UsageError("--curve and --latency-target are runs of their own; ask for one");
  }
  if ((options.curve || options.latencyTarget) && profiles) {
    return UsageError("--curve and --latency-target load the one point -b and -q name;"
                      " --profiles names several");
  }
  // Both kinds of run are refused beside --compare here, so a curve or a search never reaches the
  // comparison of points.
  if ((options.curve || options.latencyTarget) && options.compare) {
    return UsageError("--compare compares points read at full speed; --curve and"
                      " --latency-target read at rates of their own");
  }
  if (line.arrivalsGiven && !rate && !options.curve && !options.latencyTarget) {
    return UsageError("--arrivals needs --rate, --curve or --latency-target");
  }
  // Negative means that --fail-below was not given; a rate that was accepted is above 0.
  if (options.failBelowReadsPerSecond >= 0 && !options.latencyTarget) {
    return UsageError("--fail-below needs --latency-target");
  }
  // An empty list can only come from --curve without one, since TakeCurve refuses an empty value.
  if (options.curve && options.curvePercents.empty()) {
    options.curvePercents = StandardCurvePercents();
  }
  // A search's step and a curve's point run as long as a profile.
  if ((options.curve || options.latencyTarget) && options.timeLimitSeconds == 0) {
    // TakeTime accepts no 0, so this never overrides a time the user wrote.
    options.timeLimitSeconds = kDefaultProfileSeconds;
  }
  return "";
}

}  // namespace

std::vector<Point> StandardProfiles() {
  constexpr std::uint32_t kMiBytes = 1u << 20;
  constexpr std::uint32_t kKiBytes = 1u << 10;
  std::vector<Point> points;
  // In order 1 MiB at depth 8 and at depth 1, then 4 KiB at depth 32 and at depth 1. The order is
  // that of the points in the run and in the help text.
  for (const auto& [blockBytes, depth] : {std::pair<std::uint32_t, std::uint32_t>{kMiBytes, 8},
                                          {kMiBytes, 1},
                                          {4 * kKiBytes, 32},
                                          {4 * kKiBytes, 1}}) {
    // Starts from a default Point and sets two fields. ParseOptions takes just these two from a
    // profile, so anything else set here would be lost.
    points.emplace_back();
    points.back().blockBytes = blockBytes;
    points.back().depth = depth;
  }
  return points;
}

// Rising and within 1 to 100, as ParseCurvePercents asks of a written list. The help text prints
// these same numbers.
std::vector<double> StandardCurvePercents() { return {10, 50, 70, 80, 90, 100}; }

// Returns an empty string with `options` ready, or the first problem found. After a problem
// `options` may be partly filled and should not be run with.
std::string ParseOptions(int argc, char** argv, RunOptions* options) {
  LineRead line;
  line.options = options;
  bool optionsEnded = false;
  bool profiles = false;
  bool pointGiven = false;  // -b or -q
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An empty argument counts as a path, not as an option. A lone "-" does not, and ends as an
    // unknown option. After "--" a path may start with a dash.
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      // Only the first plain argument counts; later ones are ignored.
      if (!options->hasPath) {
        // A flag of its own, so that an empty path still counts as given.
        options->hasPath = true;
        options->path = argument;
      }
      continue;
    }
    std::string problem;
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--profiles") {
      profiles = true;
      // A list follows only where the next argument starts as a size does:
      // a path never does (/dev/sdb1, sdb1:).
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
        // Advances `i` past the list, so that it is not read again as the volume.
        problem = TakeProfiles(argument, argv[++i], &line);
        if (!problem.empty()) return problem;
      }
    } else if (argument.compare(0, 11, "--profiles=") == 0) {
      profiles = true;
      // 11 is the length of "--profiles=". With the equals sign a list is required: an empty one
      // is refused rather than replaced by the standard points.
      problem = TakeProfiles("--profiles", argument.substr(11), &line);
      if (!problem.empty()) return problem;
    } else if (argument == "--curve") {
      options->curve = true;
      // A list follows as it does --profiles: where the next argument
      // starts with a digit.
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') {
        problem = TakeCurve(argument, argv[++i], &line);
        if (!problem.empty()) return problem;
      }
    } else if (argument.compare(0, 8, "--curve=") == 0) {
      options->curve = true;
      problem = TakeCurve("--curve", argument.substr(8), &line);
      if (!problem.empty()) return problem;
    } else if (const ValueOption* option = TakeValueOption(argc, argv, &i, &line, &problem)) {
      if (!problem.empty()) return problem;
      // Never set back, so one -b or -q anywhere on the line is enough for the check against
      // --profiles below.
      pointGiven = pointGiven || option->namesThePoint;
    } else if (argument == "--json") {
      options->json = true;
    } else if (argument == "-v" || argument == "--verbose") {
      options->verbose = true;
    } else if (argument == "-h" || argument == "--help") {
      // Only noted, as --version is: the rest of the line is still read and checked, so a mistake
      // after --help is reported all the same.
      options->help = true;
    } else if (argument == "--version") {
      options->version = true;
    } else {
      return UsageError("unknown option '" + Printable(argument) + "'");
    }
  }
  // Known only once every option is read: they may come in either order.
  if (profiles && pointGiven) {
    return UsageError("--profiles names its own block sizes and depths; -b and -q name one");
  }
  // Filled in after the loop, so a list given with one --profiles is not lost to another
  // --profiles without one.
  if (profiles && line.profiles.empty()) line.profiles = StandardProfiles();
  if (profiles && options->timeLimitSeconds == 0) {
    options->timeLimitSeconds = kDefaultProfileSeconds;
  }
  if (options->failSlowerPercent >= 0 && !options->compare) {
    return UsageError("--fail-slower needs --compare FILE");
  }
  // Called after the loop because it weighs --rate, --curve, --latency-target and --compare
  // against one another, wherever they stood on the line.
  const std::string load = CheckLoadOptions(line, profiles);
  if (!load.empty()) return load;
  Point& named = line.point;
  const std::int64_t readers = named.readers;
  // One reader's reads in flight are named before the region, every
  // reader's after it: the order the lines have always come in.
  if (!FitsInFlight(1, named.depth, named.blockBytes)) {
    return TooMuchInFlight(readers, named.depth, named.blockBytes, "");
  }
  // A region without a size has 0 here and passes. A sized one must hold at least one block: 4096
  // bytes with a block of 1048576 is refused.
  if (named.region.bytes != 0 && named.region.bytes < named.blockBytes) {
    return UsageError("region of " + std::to_string(named.region.bytes) +
                      " bytes is smaller than one block (" + std::to_string(named.blockBytes) +
                      " bytes)");
  }
  // Every point runs with the -j readers; a profiles run's points are its
  // profiles (-b and -q cannot come with them).
  if (!profiles && !FitsInFlight(readers, named.depth, named.blockBytes)) {
    return TooMuchInFlight(readers, named.depth, named.blockBytes, "");
  }
  // This is the first check of the profiles with all readers. A profile that fits one reader may
  // fail with several, and the line then names it. Without --profiles the list is empty and
  // nothing happens.
  for (const Point& point : line.profiles) {
    if (!FitsInFlight(readers, point.depth, point.blockBytes)) {
      return TooMuchInFlight(readers, point.depth, point.blockBytes, point.Name());
    }
  }
  const std::vector<int>& cpus = options->cpus;
  // More processors than readers are fine, and the first ones are used. Fewer are refused, because
  // the assignment below takes one for each reader and would run past the end of the list.
  if (!cpus.empty() && static_cast<std::int64_t>(cpus.size()) < readers) {
    return UsageError("--cpus names " + std::to_string(cpus.size()) + " processors for " +
                      std::to_string(readers) + " threads");
  }
  // Reader k on the k-th processor of the list.
  if (!cpus.empty()) named.processors.assign(cpus.begin(), cpus.begin() + readers);
  options->profiles = profiles;
  // Cleared so that only this line's points remain. After success there is at least one, as an
  // empty profile list was filled above; the curve and the latency search take the first without a
  // test.
  options->points.clear();
  if (!profiles) options->points.push_back(named);
  for (const Point& profile : line.profiles) {
    // Starts from the named point, so that each profile gets the same readers, processors, region
    // and pacing. Only block size and depth differ.
    Point point = named;
    point.blockBytes = profile.blockBytes;
    point.depth = profile.depth;
    options->points.push_back(point);
  }
  return "";
}

namespace {

// "10,50,70": percents as --curve takes them.
std::string JoinPercents(const std::vector<double>& percents) {
  std::string list;
  for (double percent : percents) {
    char text[32];
    // %g writes 50 as "50" and 99.5 as "99.5", so the list can be given back to --curve as
    // printed.
    std::snprintf(text, sizeof text, "%g", percent);
    // The text is made a string first, because two character arrays cannot be joined with a plus.
    list += (list.empty() ? "" : ",") + std::string(text);
  }
  return list;
}

}  // namespace

// The bounds and defaults as the options are checked by and start from.
std::string DescribeUsage() {
  // A Point as it is before any option is read, so the defaults printed are those the parser
  // starts from.
  const Point defaults;
  std::string standardProfiles;
  for (const Point& point : StandardProfiles()) {
    // Joined with commas and no space, so that the printed list can be copied behind --profiles=
    // as one argument.
    if (!standardProfiles.empty()) standardProfiles += ',';
    standardProfiles += point.Name();
  }
  const std::string sector = std::to_string(kSmallestBlockBytes);
  const std::string inFlight = SizeInWords(kMostBytesInFlight);
  // One string, with the bounds set into fixed lines. The column widths are laid out by hand, so a
  // constant that grows longer lengthens its line and moves nothing else.
  return "Usage: randread [OPTION]... [VOLUME]\n"
         "Measure the random-read throughput of a disk volume: read blocks (" +
         SizeInWords(defaults.blockBytes) + "\n"
         "unless -b says otherwise) at repeatable pseudo-random offsets and print the\n"
         "rate (MB/s) about once a second until a key, --time, SIGINT or SIGTERM ends\n"
         "the run; then an empty line and the average.\n"
         "\n"
         "VOLUME is a block device (/dev/sdb1), a path on the volume (/mnt/data),\n"
         "or a device name and a colon (sdb1:; C: on Windows); without it, the\n"
         "volume that holds the current directory.\n"
         "\n"
         "  -t, --time=N           end the run at the first interval end at or after\n"
         "                         N seconds\n"
         "  -b, --block-size=SIZE  read blocks of SIZE bytes, a multiple of " + sector +
         " from " + sector + "\n"
         "                         to " + SizeAsWritten(kLargestBlockBytes) +
         "; K, KiB, M and MiB are binary units\n"
         "                         (default " + SizeAsWritten(defaults.blockBytes) + ")\n"
         "  -q, --queue-depth=N    keep N reads in flight, from 1 to " +
         std::to_string(kDeepestQueue) + " (default " + std::to_string(defaults.depth) + ");\n"
         "                         N times SIZE at most " + inFlight + "\n"
         "  -j, --threads=N        read with N threads, from 1 to " + std::to_string(kMostReaders) +
         " (default " + std::to_string(defaults.readers) + "), each\n"
         "                         with its own offsets and its own -q reads in\n"
         "                         flight; N times -q times SIZE at most " + inFlight + "\n"
         "      --cpus=LIST        run thread k on the k-th processor of LIST, such\n"
         "                         as 0-3,8 (default: where the system puts it)\n"
         "      --profiles[=LIST]  run the standard points one after another, each for\n"
         "                         -t seconds (default " + std::to_string(kDefaultProfileSeconds) +
         "): " + standardProfiles + ", or\n"
         "                         LIST, SIZE:DEPTH points separated by commas; then\n"
         "                         print one table\n"
         "      --compare=FILE     compare with an earlier --json run of this device:\n"
         "                         faster, slower or no clear change, by the two\n"
         "                         runs' 95% bands\n"
         "      --fail-slower=PCT  with --compare: exit with status 3 when a point is\n"
         "                         clearly slower by more than PCT percent\n"
         "      --offset=BYTES     read only from BYTES into the device on (a multiple\n"
         "                         of " + sector + "; K, KiB, M and MiB as for -b)\n"
         "      --size=BYTES       read only BYTES from the offset on (default: to the\n"
         "                         end of the device)\n"
         "      --rate=N           ask for N reads per second in all instead of as\n"
         "                         many as the device gives (K and M are 1000 and\n"
         "                         1000000): each read is due at its time, and its\n"
         "                         response time counts from then\n"
         "      --arrivals=KIND    reads due evenly (uniform, the default) or with\n"
         "                         exponential gaps (poisson, the same every run)\n"
         "      --curve[=LIST]     the closed-loop maximum, then paced runs at LIST\n"
         "                         percent of it (default " + JoinPercents(StandardCurvePercents()) + "),\n"
         "                         each for -t seconds (default " + std::to_string(kDefaultProfileSeconds) + "); then one table\n"
         "      --latency-target=PCT=TIME\n"
         "                         the highest rate whose response-time PCT (p50,\n"
         "                         p90, p99 or p99.9) stays within TIME (2ms, 500us,\n"
         "                         1s), found by bisection to within 5%\n"
         "      --fail-below=N     with --latency-target: exit with status 3 when the\n"
         "                         rate found is below N reads per second\n"
         "      --start-at=TIME    set everything up, then start measuring at TIME:\n"
         "                         ISO 8601 with its zone (2027-01-02T08:00:00Z),\n"
         "                         @EPOCH seconds or +N seconds from now; at most\n"
         "                         " + std::to_string(kLatestStartSeconds / 3600) + " hours ahead\n"
         "      --json             print JSON Lines (one object per line) instead of\n"
         "                         text\n"
         "  -v, --verbose          also print the device, latencies, zero-filled\n"
         "                         blocks, other I/O, the confidence in the average\n"
         "                         and the speed by part; after a failure, what\n"
         "                         happened in words (standard error)\n"
         "  -h, --help             print this help and exit\n"
         "      --version          print the version and exit\n"
         "  --                     end of options: the next argument is the volume\n"
         "\n"
         "Exit status: 0 after a run or --help, 2 for a bad command line,\n"
         "255 after a failure (or a --compare file that cannot be used), 3 for a\n"
         "clear slowdown past --fail-slower or a rate below --fail-below. See\n"
         "randread(1).\n";
}
