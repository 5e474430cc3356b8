/*
 * Turns argv into a RunOptions, or into the one line that says why it cannot. ParseOptions walks
 * the arguments once; TakeValueOption finds an option that needs a value in a table and calls its
 * Take function, which parses the text, stores the result and returns "" or the finished error
 * line. Limits on a single value are checked there, while rules that join several options wait
 * until the walk is over, since options may come in either order. ReaderProcessors relies on those
 * final checks, so it is to be called only after ParseOptions has returned "".
 */
#include "app/options.h"

#include <algorithm>
#include <cstdlib>

#include "record/comparison.h"

namespace {

// An argument shown back in an error line: bytes that would steer a
// terminal are shown as '?'.
std::string Printable(const std::string& argument) {
  std::string shown = argument;
  for (char& c : shown) {
    // Plain char may be signed, and bytes from 0x80 on would then be negative and fall below 0x20.
    // The cast keeps UTF-8 names readable in the error line.
    const auto byte = static_cast<unsigned char>(c);
    // One byte replaces one byte, so a newline in an argument becomes '?' and the message stays on
    // one line.
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  return shown;
}

// Adds no newline and does not filter `what`: text that comes from the user goes through Printable
// first.
std::string UsageError(const std::string& what) {
  return "randread: " + what + "; see randread --help";
}

// A positive whole number of seconds, digits only.
bool ParseSeconds(const std::string& text, std::int64_t* seconds) {
  if (text.empty()) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value is at most 2147483647 before the next multiplication and
    // the product fits easily in 64 bits. "2147483648" is refused at its last digit.
    if (value > kLongestTimeLimitSeconds) return false;
  }
  // Zero is refused because timeLimitSeconds uses 0 for a run without a limit; "-t 0" would
  // otherwise silently mean the opposite of a short run.
  if (value == 0) return false;
  *seconds = value;
  return true;
}

// Like the other Take functions, returns "" on success and the whole error line otherwise; `name`
// is the option as the message should show it.
std::string TakeTime(const std::string& name, const std::string& value, RunOptions* options) {
  if (!ParseSeconds(value, &options->timeLimitSeconds)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a positive whole number of seconds)");
  }
  return "";
}

// Digits only, at most `largest`; stops reading before it could overflow.
bool ParseWholeNumber(const std::string& digits, std::int64_t largest, std::int64_t* number) {
  // An empty string has no digit to refuse in the loop and would come out as 0, so it is turned
  // away here. This also catches a unit without a number, such as "K", and an empty item in a
  // list.
  if (digits.empty()) return false;
  std::int64_t value = 0;
  for (char c : digits) {
    // Signs and spaces are refused along with letters, so the result is never negative. Leading
    // zeros are accepted: "007" is 7.
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > largest) return false;
  }
  *number = value;
  return true;
}

// Bytes: digits, then nothing or a binary unit (K, k or KiB; M, m or MiB),
// a multiple of 512 up to `largest`. No decimal units: "KB" would leave the
// reader guessing 1000 or 1024.
bool ParseBytes(const std::string& text, std::int64_t largest, std::int64_t* bytes) {
  // Splits the text at the first byte that is not a digit: "64KiB" gives digits = 2 and the unit
  // "KiB". The unit must match in full, so "64KiBx" and "64 K" are refused.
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
  // Dividing the limit instead of multiplying the count keeps the product below from passing
  // `largest`. For a block size, "65M" has count 65 against 67108864 / 1048576 = 64 and is
  // refused, while "64M" just fits.
  if (count > largest / scale) return false;
  // The multiple of 512 is tested on the scaled value: "1K" is 1024 and passes, while "1000"
  // leaves a remainder of 488 and fails.
  const std::int64_t value = count * scale;
  // No device's logical sector is smaller than 512 bytes, and every one is
  // a multiple of it: another size or place could never be read.
  if (value > largest || value % kSmallestBlockBytes != 0) return false;
  *bytes = value;
  return true;
}

bool ParseBlockBytes(const std::string& text, std::int64_t* bytes) {
  std::int64_t value = 0;
  // ParseBytes accepts 0, a multiple of 512, because an offset may be 0; a block may not, so the
  // lower bound is tested here. The local value leaves *bytes unchanged when the text is refused.
  if (!ParseBytes(text, kLargestBlockBytes, &value) || value < kSmallestBlockBytes) return false;
  *bytes = value;
  return true;
}

std::string TakeRegionOffset(const std::string& name, const std::string& value,
                             RunOptions* options) {
  if (!ParseBytes(value, kLargestRegionBytes, &options->regionOffset)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a multiple of 512 B, in bytes or with K, KiB, M or MiB)");
  }
  // Set even for an offset of 0: regionGiven records that a region was asked for, which the
  // numbers alone cannot show.
  options->regionGiven = true;
  return "";
}

std::string TakeRegionSize(const std::string& name, const std::string& value,
                           RunOptions* options) {
  std::int64_t bytes = 0;
  // "--size 0" is refused because regionBytes uses 0 for "to the end of the device".
  if (!ParseBytes(value, kLargestRegionBytes, &bytes) || bytes == 0) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a multiple of 512 B from 512 B on, in bytes or with K, KiB, M or MiB)");
  }
  options->regionBytes = bytes;
  options->regionGiven = true;
  return "";
}

std::string TakeBlockSize(const std::string& name, const std::string& value,
                          RunOptions* options) {
  if (!ParseBlockBytes(value, &options->blockBytes)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a multiple of 512 B from 512 B to 64 MiB, in bytes or with K, KiB, M"
                      " or MiB)");
  }
  // Recorded apart from the size, since "-b 1M" leaves blockBytes at its default value and would
  // look the same as no -b.
  options->blockBytesGiven = true;
  return "";
}

std::string TakeQueueDepth(const std::string& name, const std::string& value,
                           RunOptions* options) {
  std::int64_t depth = 0;
  // Only the depth's own range is tested here. Its product with the block size waits for
  // ParseOptions, as -b may still follow.
  if (!ParseWholeNumber(value, kDeepestQueue, &depth) || depth < 1) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a whole number from 1 to 1024)");
  }
  options->queueDepth = depth;
  return "";
}

// "1M:8,4K:1": points as -b and -q write them, SIZE:DEPTH, comma between.
bool ParseProfileList(const std::string& text, std::vector<ProfilePoint>* points) {
  // Points gather in a local list and are copied out at the end, so a bad item leaves *points as
  // it was.
  std::vector<ProfilePoint> parsed;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the count is npos and substr takes the rest. For "1M:8,4K:1" the
    // first comma is at 4, giving "1M:8"; start becomes 5 and the second round takes "4K:1".
    const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
    const std::size_t colon = item.find(':');
    // Also refuses the empty item left by a leading, doubled or trailing comma.
    if (colon == std::string::npos) return false;
    std::int64_t bytes = 0;
    std::int64_t depth = 0;
    // The tests run in order, so the product is formed only from values already in range. "64M:16"
    // is exactly 1 GiB and passes; "64M:17" does not. A second colon, as in "1M:8:2", fails as a
    // depth because "8:2" is not all digits.
    if (!ParseBlockBytes(item.substr(0, colon), &bytes) ||
        !ParseWholeNumber(item.substr(colon + 1), kDeepestQueue, &depth) || depth < 1 ||
        bytes * depth > kMostBytesInFlight) {
      return false;
    }
    // Both casts keep the value: the checks above hold the size to 64 MiB and the depth to 1024.
    const ProfilePoint point{static_cast<std::uint32_t>(bytes), static_cast<std::uint32_t>(depth)};
    // The same point twice would be two rows no comparison could tell apart.
    for (const ProfilePoint& earlier : parsed) {
      // Compares the parsed numbers, not the text, so "1M:8,1024K:8" is refused as a repeated
      // point.
      if (earlier.blockBytes == point.blockBytes && earlier.depth == point.depth) return false;
    }
    parsed.push_back(point);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *points = parsed;
  return true;
}

std::string TakeProfiles(const std::string& name, const std::string& value,
                         RunOptions* options) {
  if (!ParseProfileList(value, &options->profiles)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (different SIZE:DEPTH points separated by commas, such as 1M:8,4K:1;"
                      " depth times size at most 1 GiB)");
  }
  return "";
}

std::string TakeCompareFile(const std::string& name, const std::string& value,
                            RunOptions* options) {
  // Tested here because "--compare=" reaches this function with an empty value.
  if (value.empty()) return UsageError("option " + name + " needs a file");
  options->compare = true;
  options->compareFile = value;
  return "";
}

// A percentage: digits with at most one decimal point, 0 to 100.
std::string TakeFailSlower(const std::string& name, const std::string& value,
                           RunOptions* options) {
  // The characters are checked before strtod sees them, which keeps out signs, exponents, "inf"
  // and "nan". find and rfind agree both when there is one point and when there is none, so "5",
  // "2.5" and ".5" pass while "1.2.3" and "." do not.
  bool good = !value.empty() && value.size() <= 12 &&
              value.find_first_not_of("0123456789.") == std::string::npos &&
              value.find('.') == value.rfind('.') && value != ".";
  const double percent = good ? std::strtod(value.c_str(), nullptr) : -1;
  if (!good || percent < 0 || percent > kLargestSlowdownPercent) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a percentage from 0 to 100)");
  }
  // Always 0 or more here, which ParseOptions relies on: a negative failSlowerPercent means the
  // option was not given.
  options->failSlowerPercent = percent;
  return "";
}

std::string TakeReaders(const std::string& name, const std::string& value, RunOptions* options) {
  std::int64_t readers = 0;
  // At least one reader is required; ReaderProcessors also depends on that to tell an absent list
  // from a usable one.
  if (!ParseWholeNumber(value, kMostReaders, &readers) || readers < 1) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a whole number from 1 to 256)");
  }
  options->readers = readers;
  return "";
}

// A processor list: numbers and ranges (0-3) separated by commas, in the
// order the readers take them.
bool ParseProcessors(const std::string& text, std::vector<int>* processors) {
  // A second --cpus replaces the first list instead of adding to it.
  processors->clear();
  std::size_t at = 0;
  // The bound is <= so that a trailing comma gives one more, empty item, which is refused: after
  // "0," at is 2, equal to the size. An empty text is refused in the same way.
  while (at <= text.size()) {
    // min turns npos into the end of the text, so the last item needs no case of its own.
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, comma - at);
    const std::size_t dash = item.find('-');
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (!ParseWholeNumber(item.substr(0, dash), kHighestProcessor, &first)) return false;
    // A single number is a range of one, so the loop below serves both forms.
    last = first;
    if (dash != std::string::npos &&
        (!ParseWholeNumber(item.substr(dash + 1), kHighestProcessor, &last) || last < first)) {
      return false;
    }
    // Ranges are written out in place: "0-3,8" becomes 0, 1, 2, 3, 8, and reader 4 runs on
    // processor 8.
    for (std::int64_t cpu = first; cpu <= last; ++cpu) processors->push_back(static_cast<int>(cpu));
    at = comma + 1;
  }
  return !processors->empty();
}

std::string TakeProcessors(const std::string& name, const std::string& value,
                           RunOptions* options) {
  if (!ParseProcessors(value, &options->processors)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (processor numbers from 0 to 4095 and ranges such as 0-3, separated by"
                      " commas)");
  }
  return "";
}

// An option that takes a value, in any of its forms: -t 2, -t2, --time 2
// and --time=2 (the long forms alone for those without a short name).
struct ValueOption {
  const char* shortName;  // null: none
  const char* longName;
  const char* valueWanted;  // for the line when the value is missing
  // Returns "" when the value is stored, else the error line; the table entry alone ties an option
  // to its function.
  std::string (*take)(const std::string& name, const std::string& value, RunOptions* options);
};

// Searched from the top, and the first entry that matches wins. --cpus stands in both name
// columns, so its value may also follow directly, as in "--cpus0-3".
constexpr ValueOption kValueOptions[] = {
    {"-t", "--time", "a number of seconds", TakeTime},
    {"-b", "--block-size", "a size", TakeBlockSize},
    {"-q", "--queue-depth", "a number", TakeQueueDepth},
    {"-j", "--threads", "a number", TakeReaders},
    {"--cpus", "--cpus", "a processor list", TakeProcessors},
    {nullptr, "--compare", "a file", TakeCompareFile},
    {nullptr, "--fail-slower", "a percentage", TakeFailSlower},
    {nullptr, "--offset", "a size", TakeRegionOffset},
    {nullptr, "--size", "a size", TakeRegionSize},
};

// Whether argv[*i] is one of the value options; if so takes its value (the
// next argument, where it is separate) into *options and sets *problem.
bool TakeValueOption(int argc, char** argv, int* i, RunOptions* options, std::string* problem) {
  const std::string argument = argv[*i];
  for (const ValueOption& option : kValueOptions) {
    const std::string shortName = option.shortName != nullptr ? option.shortName : "";
    const std::string longName = option.longName;
    if ((!shortName.empty() && argument == shortName) || argument == longName) {
      // A separate value is taken whatever it looks like: in "-t -v" the "-v" goes to TakeTime,
      // which refuses it. The index moves forward only here, so the caller's loop does not read
      // the value again as an argument.
      if (*i + 1 >= argc) {
        *problem = UsageError("option " + argument + " needs " + option.valueWanted);
      } else {
        *problem = option.take(argument, argv[++*i], options);
      }
      // True means the option was recognised, not that its value was good; the caller must still
      // look at *problem.
      return true;
    }
    // The comparison includes the '=', so "--size=4K" matches and "--sizes=4K" does not. It comes
    // before the attached form below, or "--cpus=0-3" would hand over "=0-3".
    if (argument.compare(0, longName.size() + 1, longName + "=") == 0) {
      *problem = option.take(longName, argument.substr(longName.size() + 1), options);
      return true;
    }
    // The value attached, as getopt takes it: -t2.
    if (!shortName.empty() && argument.compare(0, shortName.size(), shortName) == 0) {
      *problem = option.take(shortName, argument.substr(shortName.size()), options);
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<ProfilePoint> StandardProfiles() {
  constexpr std::uint32_t kMiBytes = 1u << 20;
  constexpr std::uint32_t kKiBytes = 1u << 10;
  // These points do not pass through ParseProfileList, so a change here must itself keep them
  // different and within the bounds. DescribeUsage repeats them in its text.
  return {{kMiBytes, 8}, {kMiBytes, 1}, {4 * kKiBytes, 32}, {4 * kKiBytes, 1}};
}

std::string ParseOptions(int argc, char** argv, RunOptions* options) {
  // Set by "--"; from then on an argument that begins with '-' can be the path.
  bool optionsEnded = false;
  bool profiles = false;
  bool pointGiven = false;  // -b or -q
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An empty argument is plain too, which also keeps argument[0] from being asked of an empty
    // string. A lone "-" is not plain and ends up as an unknown option.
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
        problem = TakeProfiles(argument, argv[++i], options);
        if (!problem.empty()) return problem;
      }
    } else if (argument.compare(0, 11, "--profiles=") == 0) {
      profiles = true;
      // 11 is the length of "--profiles=", so what remains is the list alone. An empty list is
      // refused, unlike a bare --profiles.
      problem = TakeProfiles("--profiles", argument.substr(11), options);
      if (!problem.empty()) return problem;
    } else if (TakeValueOption(argc, argv, &i, options, &problem)) {
      if (!problem.empty()) return problem;
      // `argument` is still the option itself, even where TakeValueOption moved i on to its value.
      // The prefixes cover the separate, attached and '=' forms, and only options the table
      // accepted get this far.
      if (argument.compare(0, 2, "-b") == 0 || argument.compare(0, 2, "-q") == 0 ||
          argument.compare(0, 7, "--block") == 0 || argument.compare(0, 7, "--queue") == 0) {
        pointGiven = true;
      }
    } else if (argument == "--json") {
      options->json = true;
    } else if (argument == "-v" || argument == "--verbose") {
      options->verbose = true;
    } else if (argument == "-h" || argument == "--help") {
      // Reading goes on after --help, so a mistake elsewhere on the command line is still reported
      // instead of the help.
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
  // A list given by any --profiles stays; the standard points fill in only when there is none.
  if (profiles && options->profiles.empty()) options->profiles = StandardProfiles();
  // Without a limit the first point would run until a key or a signal, and that ends the whole
  // run, so later points would never be measured.
  if (profiles && options->timeLimitSeconds == 0) {
    options->timeLimitSeconds = kDefaultProfileSeconds;
  }
  if (options->failSlowerPercent >= 0 && !options->compare) {
    return UsageError("--fail-slower needs --compare FILE");
  }
  // Exactly 1 GiB is allowed: "-q 1024" with the default 1 MiB blocks passes, and adding "-b 2M"
  // makes it 2 GiB and fails.
  if (options->queueDepth * options->blockBytes > kMostBytesInFlight) {
    return UsageError("queue depth times block size above 1 GiB (" +
                      std::to_string(options->queueDepth) + " x " +
                      std::to_string(options->blockBytes) + " bytes)");
  }
  // A regionBytes of 0 means the rest of the device, whose length is not known here, so it is left
  // out. "--size 512K" without -b is refused: 524288 is less than 1048576.
  if (options->regionBytes != 0 && options->regionBytes < options->blockBytes) {
    return UsageError("region of " + std::to_string(options->regionBytes) +
                      " bytes is smaller than one block (" + std::to_string(options->blockBytes) +
                      " bytes)");
  }
  // At most 256 x 1024 x 64 MiB: no overflow.
  if (options->readers * options->queueDepth * options->blockBytes > kMostBytesInFlight) {
    // Reached by combinations that pass for one reader: "-j 2 -q 1024" is 1 GiB per thread and 2
    // GiB together.
    return UsageError("threads times queue depth times block size above 1 GiB (" +
                      std::to_string(options->readers) + " x " +
                      std::to_string(options->queueDepth) + " x " +
                      std::to_string(options->blockBytes) + " bytes)");
  }
  // Every profile runs with the -j readers.
  for (const ProfilePoint& point : options->profiles) {
    // With the standard points "-j 128" just passes, as 128 x 8 x 1 MiB is 1 GiB, and "-j 129" is
    // refused at 1M:8. readers comes first, so the whole product is worked out in 64 bits.
    if (options->readers * point.depth * point.blockBytes > kMostBytesInFlight) {
      return UsageError("threads times queue depth times block size above 1 GiB in profile " +
                        NamePoint(point.blockBytes, point.depth) + " (" +
                        std::to_string(options->readers) + " x " + std::to_string(point.depth) +
                        " x " + std::to_string(point.blockBytes) + " bytes)");
    }
  }
  // A list longer than the number of readers is accepted; ReaderProcessors drops the rest.
  if (!options->processors.empty() &&
      static_cast<std::int64_t>(options->processors.size()) < options->readers) {
    return UsageError("--cpus names " + std::to_string(options->processors.size()) +
                      " processors for " + std::to_string(options->readers) + " threads");
  }
  return "";
}

std::vector<int> ReaderProcessors(const RunOptions& options) {
  const auto readers = static_cast<std::size_t>(options.readers);
  // After a successful ParseOptions a list shorter than the readers can only be the empty one,
  // without --cpus. With "--cpus 0-3,8 -j 2" the result is 0, 1.
  if (options.processors.size() < readers) return {};
  return std::vector<int>(options.processors.begin(),
                          options.processors.begin() + static_cast<std::ptrdiff_t>(readers));
}

const char* DescribeUsage() {
  // A string literal, so the caller frees nothing. Print it through "%s", as RunBenchmark does,
  // because the text contains a percent sign. The bounds and defaults are written out here and
  // must be changed together with the constants in options.h.
  return "Usage: randread [OPTION]... [VOLUME]\n"
         "Measure the random-read throughput of a disk volume: read blocks (1 MiB\n"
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
         "  -b, --block-size=SIZE  read blocks of SIZE bytes, a multiple of 512 from 512\n"
         "                         to 64M; K, KiB, M and MiB are binary units\n"
         "                         (default 1M)\n"
         "  -q, --queue-depth=N    keep N reads in flight, from 1 to 1024 (default 1);\n"
         "                         N times SIZE at most 1 GiB\n"
         "  -j, --threads=N        read with N threads, from 1 to 256 (default 1), each\n"
         "                         with its own offsets and its own -q reads in\n"
         "                         flight; N times -q times SIZE at most 1 GiB\n"
         "      --cpus=LIST        run thread k on the k-th processor of LIST, such\n"
         "                         as 0-3,8 (default: where the system puts it)\n"
         "      --profiles[=LIST]  run the standard points one after another, each for\n"
         "                         -t seconds (default 5): 1M:8,1M:1,4K:32,4K:1, or\n"
         "                         LIST, SIZE:DEPTH points separated by commas; then\n"
         "                         print one table\n"
         "      --compare=FILE     compare with an earlier --json run of this device:\n"
         "                         faster, slower or no clear change, by the two\n"
         "                         runs' 95% bands\n"
         "      --fail-slower=PCT  with --compare: exit with status 3 when a point is\n"
         "                         clearly slower by more than PCT percent\n"
         "      --offset=BYTES     read only from BYTES into the device on (a multiple\n"
         "                         of 512; K, KiB, M and MiB as for -b)\n"
         "      --size=BYTES       read only BYTES from the offset on (default: to the\n"
         "                         end of the device)\n"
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
