#include "app/options.h"

#include <algorithm>
#include <cstdlib>

#include "read/point.h"

namespace {

// An argument shown back in an error line: bytes that would steer a
// terminal are shown as '?'.
std::string Printable(const std::string& argument) {
  std::string shown = argument;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

std::string UsageError(const std::string& what) {
  return "randread: " + what + "; see randread --help";
}

// Digits only, at most `largest`; stops reading before it could overflow.
bool ParseWholeNumber(const std::string& digits, std::int64_t largest, std::int64_t* number) {
  if (digits.empty()) return false;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > largest) return false;
  }
  *number = value;
  return true;
}

// "512 B", "64 MiB", "1 GiB": a bound as the lines name it.
std::string SizeInWords(std::int64_t bytes) {
  for (const auto& [shift, unit] : {std::pair<int, const char*>{30, " GiB"}, {20, " MiB"},
                                    {10, " KiB"}}) {
    const std::int64_t scale = std::int64_t{1} << shift;
    if (bytes >= scale && bytes % scale == 0) return std::to_string(bytes / scale) + unit;
  }
  return std::to_string(bytes) + " B";
}

// "64M", "4K", "512": a size as -b takes it.
std::string SizeAsWritten(std::int64_t bytes) {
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
  return readers * depth * blockBytes <= kMostBytesInFlight;
}

// The line for a point that does not fit (`profile`: its name in a profiles
// run): one reader's depth and size where they alone are too much.
std::string TooMuchInFlight(std::int64_t readers, std::int64_t depth, std::int64_t blockBytes,
                            const std::string& profile) {
  const std::string above = " above " + SizeInWords(kMostBytesInFlight);
  const std::string where = profile.empty() ? "" : " in profile " + profile;
  const std::string perReader = std::to_string(depth) + " x " + std::to_string(blockBytes);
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
  RunOptions* options = nullptr;
  Point point;
  std::vector<Point> profiles;
};

std::string TakeTime(const std::string& name, const std::string& value, LineRead* line) {
  std::int64_t seconds = 0;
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
  if (!ParseBytes(text, kLargestBlockBytes, &value) || value < kSmallestBlockBytes) return false;
  *bytes = value;
  return true;
}

std::string TakeRegionOffset(const std::string& name, const std::string& value, LineRead* line) {
  if (!ParseBytes(value, kLargestRegionBytes, &line->point.region.start)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a multiple of " + SizeInWords(kSmallestBlockBytes) +
                      ", in bytes or with K, KiB, M or MiB)");
  }
  line->point.region.given = true;
  return "";
}

std::string TakeRegionSize(const std::string& name, const std::string& value, LineRead* line) {
  std::int64_t bytes = 0;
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
  line->point.blockBytes = static_cast<std::uint32_t>(bytes);
  line->options->blockBytesGiven = true;
  return "";
}

std::string TakeDepth(const std::string& name, const std::string& value, LineRead* line) {
  std::int64_t depth = 0;
  if (!ParseWholeNumber(value, kDeepestQueue, &depth) || depth < 1) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      WholeFromTo(1, kDeepestQueue));
  }
  line->point.depth = static_cast<std::uint32_t>(depth);
  return "";
}

// "1M:8,4K:1": points as -b and -q write them, SIZE:DEPTH, comma between.
bool ParseProfileList(const std::string& text, std::vector<Point>* points) {
  std::vector<Point> parsed;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) return false;
    std::int64_t bytes = 0;
    std::int64_t depth = 0;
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
  if (value.empty()) return UsageError("option " + name + " needs a file");
  line->options->compare = true;
  line->options->compareFile = value;
  return "";
}

// A percentage: digits with at most one decimal point, 0 to 100.
std::string TakeFailSlower(const std::string& name, const std::string& value, LineRead* line) {
  bool good = !value.empty() && value.size() <= 12 &&
              value.find_first_not_of("0123456789.") == std::string::npos &&
              value.find('.') == value.rfind('.') && value != ".";
  const double percent = good ? std::strtod(value.c_str(), nullptr) : -1;
  if (!good || percent < 0 || percent > static_cast<double>(kLargestSlowdownPercent)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a percentage from 0 to " + std::to_string(kLargestSlowdownPercent) + ")");
  }
  line->options->failSlowerPercent = percent;
  return "";
}

std::string TakeReaders(const std::string& name, const std::string& value, LineRead* line) {
  std::int64_t readers = 0;
  if (!ParseWholeNumber(value, kMostReaders, &readers) || readers < 1) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      WholeFromTo(1, kMostReaders));
  }
  line->point.readers = static_cast<std::uint32_t>(readers);
  return "";
}

// A processor list: numbers and ranges (0-3) separated by commas, in the
// order the readers take them.
bool ParseProcessors(const std::string& text, std::vector<int>* processors) {
  processors->clear();
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (!ParseWholeNumber(item.substr(0, dash), kHighestProcessor, &first)) return false;
    last = first;
    if (dash != std::string::npos &&
        (!ParseWholeNumber(item.substr(dash + 1), kHighestProcessor, &last) || last < first)) {
      return false;
    }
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

// Reads per second: a number with K or M as decimal multiples.
std::string TakeRate(const std::string& name, const std::string& value, LineRead* line) {
  std::string digits = value;
  double scale = 1;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) scale = 1e3;
  if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) scale = 1e6;
  if (scale != 1) digits.pop_back();
  const bool good = !digits.empty() && digits.size() <= 12 &&
                    digits.find_first_not_of("0123456789.") == std::string::npos &&
                    digits.find('.') == digits.rfind('.') && digits != ".";
  const double rate = good ? std::strtod(digits.c_str(), nullptr) * scale : 0;
  if (!(rate > 0) || rate > kHighestRate) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (reads per second above 0, up to 100M)");
  }
  line->point.pacing.readsPerSecond = rate;
  return "";
}

std::string TakeArrivals(const std::string& name, const std::string& value, LineRead* line) {
  if (value != "uniform" && value != "poisson") {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (uniform or poisson)");
  }
  line->point.pacing.arrivals = value == "poisson" ? Arrivals::kPoisson : Arrivals::kUniform;
  return "";
}

std::string TakeStartAt(const std::string&, const std::string& value, LineRead* line) {
  return ParseStartAt(value, &line->options->startAt);
}

// An option that takes a value, in any of its forms: -t 2, -t2, --time 2
// and --time=2 (the long forms alone for those without a short name).
struct ValueOption {
  const char* shortName;  // null: none
  const char* longName;
  const char* valueWanted;  // for the line when the value is missing
  std::string (*take)(const std::string& name, const std::string& value, LineRead* line);
  bool namesThePoint;  // -b and -q: --profiles names its own
};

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
    {nullptr, "--rate", "reads per second", TakeRate, false},
    {nullptr, "--arrivals", "uniform or poisson", TakeArrivals, false},
    {nullptr, "--start-at", "a time", TakeStartAt, false},
};

// The value option argv[*i] is, or null; takes its value (the next
// argument, where it is separate) into *line and sets *problem.
const ValueOption* TakeValueOption(int argc, char** argv, int* i, LineRead* line,
                                   std::string* problem) {
  const std::string argument = argv[*i];
  for (const ValueOption& option : kValueOptions) {
    const std::string shortName = option.shortName != nullptr ? option.shortName : "";
    const std::string longName = option.longName;
    if ((!shortName.empty() && argument == shortName) || argument == longName) {
      if (*i + 1 >= argc) {
        *problem = UsageError("option " + argument + " needs " + option.valueWanted);
      } else {
        *problem = option.take(argument, argv[++*i], line);
      }
      return &option;
    }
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

}  // namespace

std::vector<Point> StandardProfiles() {
  constexpr std::uint32_t kMiBytes = 1u << 20;
  constexpr std::uint32_t kKiBytes = 1u << 10;
  std::vector<Point> points;
  for (const auto& [blockBytes, depth] : {std::pair<std::uint32_t, std::uint32_t>{kMiBytes, 8},
                                          {kMiBytes, 1},
                                          {4 * kKiBytes, 32},
                                          {4 * kKiBytes, 1}}) {
    points.emplace_back();
    points.back().blockBytes = blockBytes;
    points.back().depth = depth;
  }
  return points;
}

std::string ParseOptions(int argc, char** argv, RunOptions* options) {
  LineRead line;
  line.options = options;
  bool optionsEnded = false;
  bool profiles = false;
  bool pointGiven = false;  // -b or -q
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (optionsEnded || argument.empty() || argument[0] != '-') {
      // Only the first plain argument counts; later ones are ignored.
      if (!options->hasPath) {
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
        problem = TakeProfiles(argument, argv[++i], &line);
        if (!problem.empty()) return problem;
      }
    } else if (argument.compare(0, 11, "--profiles=") == 0) {
      profiles = true;
      problem = TakeProfiles("--profiles", argument.substr(11), &line);
      if (!problem.empty()) return problem;
    } else if (const ValueOption* option = TakeValueOption(argc, argv, &i, &line, &problem)) {
      if (!problem.empty()) return problem;
      pointGiven = pointGiven || option->namesThePoint;
    } else if (argument == "--json") {
      options->json = true;
    } else if (argument == "-v" || argument == "--verbose") {
      options->verbose = true;
    } else if (argument == "-h" || argument == "--help") {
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
  if (profiles && line.profiles.empty()) line.profiles = StandardProfiles();
  if (profiles && options->timeLimitSeconds == 0) {
    options->timeLimitSeconds = kDefaultProfileSeconds;
  }
  if (options->failSlowerPercent >= 0 && !options->compare) {
    return UsageError("--fail-slower needs --compare FILE");
  }
  Point& named = line.point;
  const std::int64_t readers = named.readers;
  // One reader's reads in flight are named before the region, every
  // reader's after it: the order the lines have always come in.
  if (!FitsInFlight(1, named.depth, named.blockBytes)) {
    return TooMuchInFlight(readers, named.depth, named.blockBytes, "");
  }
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
  for (const Point& point : line.profiles) {
    if (!FitsInFlight(readers, point.depth, point.blockBytes)) {
      return TooMuchInFlight(readers, point.depth, point.blockBytes, point.Name());
    }
  }
  const std::vector<int>& cpus = options->cpus;
  if (!cpus.empty() && static_cast<std::int64_t>(cpus.size()) < readers) {
    return UsageError("--cpus names " + std::to_string(cpus.size()) + " processors for " +
                      std::to_string(readers) + " threads");
  }
  // Reader k on the k-th processor of the list.
  if (!cpus.empty()) named.processors.assign(cpus.begin(), cpus.begin() + readers);
  options->profiles = profiles;
  options->points.clear();
  if (!profiles) options->points.push_back(named);
  for (const Point& profile : line.profiles) {
    Point point = named;
    point.blockBytes = profile.blockBytes;
    point.depth = profile.depth;
    options->points.push_back(point);
  }
  return "";
}

// The bounds and defaults as the options are checked by and start from.
std::string DescribeUsage() {
  const Point defaults;
  std::string standardProfiles;
  for (const Point& point : StandardProfiles()) {
    if (!standardProfiles.empty()) standardProfiles += ',';
    standardProfiles += point.Name();
  }
  const std::string sector = std::to_string(kSmallestBlockBytes);
  const std::string inFlight = SizeInWords(kMostBytesInFlight);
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
         "clear slowdown past --fail-slower. See randread(1).\n";
}
