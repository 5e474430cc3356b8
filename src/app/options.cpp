#include "app/options.h"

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

// A positive whole number of seconds, digits only.
bool ParseSeconds(const std::string& text, std::int64_t* seconds) {
  if (text.empty()) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > kLongestTimeLimitSeconds) return false;
  }
  if (value == 0) return false;
  *seconds = value;
  return true;
}

std::string TakeTime(const std::string& name, const std::string& value, RunOptions* options) {
  if (!ParseSeconds(value, &options->timeLimitSeconds)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a positive whole number of seconds)");
  }
  return "";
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

// Bytes: digits, then nothing or a binary unit (K, k or KiB; M, m or MiB).
// No decimal units: "KB" would leave the reader guessing 1000 or 1024.
bool ParseBlockBytes(const std::string& text, std::int64_t* bytes) {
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
  if (!ParseWholeNumber(text.substr(0, digits), kLargestBlockBytes, &count)) return false;
  const std::int64_t value = count * scale;  // at most 64 MiB times 1 MiB: no overflow
  // No device's logical sector is smaller than 512 bytes, and every one is
  // a multiple of it: another size could never be read.
  if (value < kSmallestBlockBytes || value > kLargestBlockBytes ||
      value % kSmallestBlockBytes != 0) {
    return false;
  }
  *bytes = value;
  return true;
}

std::string TakeBlockSize(const std::string& name, const std::string& value,
                          RunOptions* options) {
  if (!ParseBlockBytes(value, &options->blockBytes)) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a multiple of 512 B from 512 B to 64 MiB, in bytes or with K, KiB, M"
                      " or MiB)");
  }
  options->blockBytesGiven = true;
  return "";
}

std::string TakeQueueDepth(const std::string& name, const std::string& value,
                           RunOptions* options) {
  std::int64_t depth = 0;
  if (!ParseWholeNumber(value, kDeepestQueue, &depth) || depth < 1) {
    return UsageError("invalid value '" + Printable(value) + "' for " + name +
                      " (a whole number from 1 to 1024)");
  }
  options->queueDepth = depth;
  return "";
}

// An option that takes a value, in any of its forms: -t 2, -t2, --time 2
// and --time=2.
struct ValueOption {
  const char* shortName;
  const char* longName;
  const char* valueWanted;  // for the line when the value is missing
  std::string (*take)(const std::string& name, const std::string& value, RunOptions* options);
};

constexpr ValueOption kValueOptions[] = {
    {"-t", "--time", "a number of seconds", TakeTime},
    {"-b", "--block-size", "a size", TakeBlockSize},
    {"-q", "--queue-depth", "a number", TakeQueueDepth},
};

// Whether argv[*i] is one of the value options; if so takes its value (the
// next argument, where it is separate) into *options and sets *problem.
bool TakeValueOption(int argc, char** argv, int* i, RunOptions* options, std::string* problem) {
  const std::string argument = argv[*i];
  for (const ValueOption& option : kValueOptions) {
    const std::string shortName = option.shortName;
    const std::string longName = option.longName;
    if (argument == shortName || argument == longName) {
      if (*i + 1 >= argc) {
        *problem = UsageError("option " + argument + " needs " + option.valueWanted);
      } else {
        *problem = option.take(argument, argv[++*i], options);
      }
      return true;
    }
    if (argument.compare(0, longName.size() + 1, longName + "=") == 0) {
      *problem = option.take(longName, argument.substr(longName.size() + 1), options);
      return true;
    }
    // The value attached, as getopt takes it: -t2.
    if (argument.compare(0, shortName.size(), shortName) == 0) {
      *problem = option.take(shortName, argument.substr(shortName.size()), options);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ParseOptions(int argc, char** argv, RunOptions* options) {
  bool optionsEnded = false;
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
    } else if (TakeValueOption(argc, argv, &i, options, &problem)) {
      if (!problem.empty()) return problem;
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
  if (options->queueDepth * options->blockBytes > kMostBytesInFlight) {
    return UsageError("queue depth times block size above 1 GiB (" +
                      std::to_string(options->queueDepth) + " x " +
                      std::to_string(options->blockBytes) + " bytes)");
  }
  return "";
}

const char* DescribeUsage() {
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
         "255 after a failure. See randread(1).\n";
}
