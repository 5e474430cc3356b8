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
    if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-t" || argument == "--time") {
      if (i + 1 >= argc) return UsageError("option " + argument + " needs a number of seconds");
      const std::string problem = TakeTime(argument, argv[++i], options);
      if (!problem.empty()) return problem;
    } else if (argument.compare(0, 7, "--time=") == 0) {
      const std::string problem = TakeTime("--time", argument.substr(7), options);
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
  return "";
}

const char* DescribeUsage() {
  return "Usage: randread [OPTION]... [VOLUME]\n"
         "Measure the random-read throughput of a disk volume: read 1 MiB blocks at\n"
         "repeatable pseudo-random offsets and print the rate (MB/s) about once a\n"
         "second until a key, --time, SIGINT or SIGTERM ends the run; then an empty\n"
         "line and the average.\n"
         "\n"
         "VOLUME is a block device (/dev/sdb1), a path on the volume (/mnt/data),\n"
         "or a device name and a colon (sdb1:; C: on Windows); without it, the\n"
         "volume that holds the current directory.\n"
         "\n"
         "  -t, --time=N   end the run at the first interval end at or after N seconds\n"
         "      --json     print JSON Lines (one object per line) instead of text\n"
         "  -v, --verbose  also print the device, latencies, zero-filled blocks, other\n"
         "                 I/O, the confidence in the average and the speed by part;\n"
         "                 after a failure, what happened in words (standard error)\n"
         "  -h, --help     print this help and exit\n"
         "      --version  print the version and exit\n"
         "  --             end of options: the next argument is the volume\n"
         "\n"
         "Exit status: 0 after a run or --help, 2 for a bad command line,\n"
         "255 after a failure. See randread(1).\n";
}
