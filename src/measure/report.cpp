#include "measure/report.h"

#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace {

using nlohmann::ordered_json;

// Bytes over seconds in MiB/s; no data over no time reads as zero.
double MebibytesPerSecond(std::uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) * 0x1p-20 / seconds : 0.0;
}

bool WriteJsonLine(const ordered_json& object) {
  // The device path comes from outside: bytes that are no UTF-8 are
  // replaced rather than ending the run.
  const std::string line = object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  return CheckWrite(platform::printf("%s\n", line.c_str()));
}

ordered_json DescribeStep(const char* event, const StepFailure& failure) {
  ordered_json object;
  object["event"] = event;
  object["step"] = failure.step;
  if (failure.hasCode) {
    object["code"] = failure.code;
  } else {
    object["code"] = nullptr;
  }
  object["message"] = failure.message;
  return object;
}

}  // namespace

bool CheckWrite(int written) {
  if (written >= 0) return true;
  platform::WriteErrorLine("printf() failed: " +
                           std::to_string(static_cast<unsigned>(platform::GetLastError())));
  return false;
}

const char* DescribeEnding(RunEnding ending) {
  switch (ending) {
    case RunEnding::Time:
      return "time";
    case RunEnding::Signal:
      return "signal";
    case RunEnding::Key:
      break;
  }
  return "key";
}

bool ReportStart(OutputFormat format, const RunStart& start) {
  if (format == OutputFormat::Text) return true;
  ordered_json object;
  object["event"] = "start";
  object["version"] = start.version;
  object["device"] = start.device;
  object["size_bytes"] = start.sizeBytes;
  object["sector_bytes"] = start.sectorBytes;
  object["block_bytes"] = start.blockBytes;
  return WriteJsonLine(object);
}

bool ReportInterval(OutputFormat format, const IntervalReport& interval) {
  if (format == OutputFormat::Text) {
    return CheckWrite(platform::printf("%f MB/s\n", interval.mebibytes / interval.seconds));
  }
  ordered_json object;
  object["event"] = "interval";
  object["index"] = interval.index;
  object["elapsed_s"] = interval.elapsedSeconds;
  object["seconds"] = interval.seconds;
  object["bytes"] = interval.bytes;
  object["blocks"] = interval.blocks;
  object["mib_per_s"] = MebibytesPerSecond(interval.bytes, interval.seconds);
  return WriteJsonLine(object);
}

bool ReportSummary(OutputFormat format, const RunSummary& summary) {
  if (format == OutputFormat::Text) {
    // No completed interval: no data over no time reads as zero.
    const double average = summary.seconds > 0 ? summary.mebibytes / summary.seconds : 0.0;
    return CheckWrite(platform::printf("\n%f MB/s\n", average));
  }
  ordered_json object;
  object["event"] = "summary";
  object["intervals"] = summary.intervals;
  object["seconds"] = summary.seconds;
  object["bytes"] = summary.bytes;
  object["mib_per_s"] = MebibytesPerSecond(summary.bytes, summary.seconds);
  object["ended_by"] = DescribeEnding(summary.endedBy);
  return WriteJsonLine(object);
}

bool ReportFailure(OutputFormat format, const StepFailure& failure) {
  if (format == OutputFormat::Text) {
    return CheckWrite(platform::printf("%s\n", failure.message.c_str()));
  }
  return WriteJsonLine(DescribeStep("failure", failure));
}

bool ReportNote(OutputFormat format, const StepFailure& note) {
  if (format == OutputFormat::Text) {
    return CheckWrite(platform::printf("%s\n", note.message.c_str()));
  }
  return WriteJsonLine(DescribeStep("note", note));
}
