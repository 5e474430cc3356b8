/*
 * Writes a run's start, intervals, summary, failures and notes as plain text, verbose text or one
 * JSON object a line. Each report function chooses the form from its format argument, builds the
 * line from the record it is given and passes printf's result through CheckWrite, so false means
 * that output failed. Unknown values become null in JSON and are mostly left out or put in words
 * in verbose text. No state is kept between calls.
 */
#include "measure/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

using nlohmann::ordered_json;

// Bytes over seconds in MiB/s; no data over no time reads as zero.
double MebibytesPerSecond(std::uint64_t bytes, double seconds) {
  // The factor 0x1p-20 is 1/1048576: 104857600 bytes over 2 seconds give 100 / 2 = 50.
  return seconds > 0 ? static_cast<double>(bytes) * 0x1p-20 / seconds : 0.0;
}

// The indent of -1 keeps an object on one line, so a consumer can split the output at newlines.
// The ordered type writes keys in the order they were assigned.
bool WriteJsonLine(const ordered_json& object) {
  // The device path comes from outside: bytes that are no UTF-8 are
  // replaced rather than ending the run.
  const std::string line = object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  return CheckWrite(platform::printf("%s\n", line.c_str()));
}

// Shared by failures and notes. A step without a code still gets the key, as null, so both kinds
// of object can be read the same way.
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

ordered_json DescribeLatencies(const LatencySummary& latency) {
  ordered_json object;
  object["min"] = latency.minMs;
  object["p50"] = latency.p50Ms;
  object["p90"] = latency.p90Ms;
  object["p99"] = latency.p99Ms;
  object["max"] = latency.maxMs;
  return object;
}

std::string FormatLatencies(const LatencySummary& latency) {
  char text[160];
  std::snprintf(text, sizeof text, "latency ms min %.3f p50 %.3f p90 %.3f p99 %.3f max %.3f",
                latency.minMs, latency.p50Ms, latency.p90Ms, latency.p99Ms, latency.maxMs);
  return text;
}

std::string FormatMebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) * 0x1p-20);
  return text;
}

// Null where unknown: JSON has no other way to say it.
ordered_json KnownOrNull(bool known, std::uint64_t value) {
  return known ? ordered_json(value) : ordered_json(nullptr);
}

// Negative is unknown and becomes null, 0 becomes false, and other values become true.
ordered_json TriState(int value) {
  return value < 0 ? ordered_json(nullptr) : ordered_json(value != 0);
}

std::string FormatOtherIo(std::uint64_t readBytes, std::uint64_t writeBytes) {
  return "other I/O read " + FormatMebibytes(readBytes) + " MiB, written " +
         FormatMebibytes(writeBytes) + " MiB";
}

std::string DescribeVolumeLine(const RunStart& start) {
  // A negative size would wrap to a huge number when cast to unsigned, so it is shown as 0.
  const std::uint64_t size = start.sizeBytes > 0 ? static_cast<std::uint64_t>(start.sizeBytes) : 0;
  std::string line = "device " + start.device + ", " + FormatMebibytes(size) + " MiB";
  const platform::VolumeDescription* volume = start.volume;
  // The logical and physical form needs both sizes. If either is 0, the sector size from the start
  // record is shown instead.
  if (volume == nullptr || volume->logicalSectorBytes == 0 || volume->physicalSectorBytes == 0) {
    line += ", " + std::to_string(start.sectorBytes) + "-byte sectors";
  } else {
    line += ", sectors " + std::to_string(volume->logicalSectorBytes) + " B logical, " +
            std::to_string(volume->physicalSectorBytes) + " B physical";
  }
  // Everything below reads through the pointer, so a missing description has to end the line here.
  if (volume == nullptr) return line;
  if (!volume->model.empty()) line += ", model " + volume->model;
  if (!volume->vendor.empty()) line += ", vendor " + volume->vendor;
  // A negative value is unknown and adds nothing to the line; the direct I/O flag below follows
  // the same rule.
  if (volume->rotational >= 0)
    line += volume->rotational != 0 ? ", rotational" : ", not rotational";
  if (volume->loop) {
    line +=
        ", loop device over " + (volume->loopBackingFile.empty() ? std::string("an unknown file")
                                                                 : volume->loopBackingFile);
    if (volume->loopDirectIo >= 0) {
      line += volume->loopDirectIo != 0 ? " with direct I/O" : " without direct I/O";
    }
  }
  return line;
}

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i) {
  // Plain char may be signed. Without the cast, bytes from 0x80 up could compare as negative and
  // miss every range below.
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
  // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII. Together
  // with stray continuation bytes, 0x80 to 0xbf, they end in the return of 0.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // A second byte below 0xa0 would be an overlong form of a code point under U+0800.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;  // no UTF-16 surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    // A second byte below 0x90 would be an overlong form of a code point under U+10000.
    if (lead == 0xf0) low = 0x90;
    // A second byte above 0x8f would lie beyond U+10FFFF, the last code point.
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed. The test must come before the loop,
  // which reads up to text[i + length - 1].
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[i + k]);
    // The narrowed bounds hold for the second byte alone. For e0 80 80, k is 1 and 0x80 is below
    // 0xa0, so the result is 0; e0 a0 80 passes and gives 3.
    if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

// Text from outside (a path, the machine's name) as a terminal may show it:
// control bytes and bytes that are no UTF-8 become \xNN, so that none can
// steer the terminal.
std::string EscapeForTerminal(const std::string& text) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Printable ASCII is copied as it is; 0x7f, the delete control, is left out of the range and
    // gets escaped.
    if (byte >= 0x20 && byte < 0x7f) {
      shown += text[i++];
      continue;
    }
    // A byte below 0x80 that gets this far is a control byte, so it takes the same 0 as a
    // malformed sequence and is escaped.
    const std::size_t sequence = byte >= 0x80 ? Utf8SequenceAt(text, i) : 0;
    if (sequence != 0) {
      shown.append(text, i, sequence);
      i += sequence;
      continue;
    }
    char escaped[8];
    // Byte 0x1b becomes the four characters \x1b. As the byte is unsigned, two hex digits are
    // enough and the buffer has room to spare.
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += escaped;
    // One byte is passed over, not a whole sequence, so the bytes after a bad lead are judged
    // afresh: e2 followed by A shows as \xe2A.
    ++i;
  }
  return shown;
}

// ", started 2026-12-14T03:05:09+00:00 on host", for what is known of it.
std::string FormatWhenAndWhere(const RunStart& start) {
  std::string text;
  if (!start.time.empty()) text += ", started " + EscapeForTerminal(start.time);
  if (!start.host.empty()) {
    // Without a time the word "started" has not been written yet, so it is added here.
    text += (start.time.empty() ? ", started on " : " on ") + EscapeForTerminal(start.host);
  }
  return text;
}

// What a failure's second line says with -v: "randread: /dev/sdz: No such
// file or directory"; empty where there are no words for it.
std::string ExplainFailure(const StepFailure& failure, const std::string& words) {
  if (words.empty()) return std::string();
  // The device is the preferred subject, with the path as the fallback. With neither, the words
  // follow the program's name directly.
  const std::string& subject = !failure.device.empty() ? failure.device : failure.path;
  if (subject.empty()) return "randread: " + words;
  return "randread: " + EscapeForTerminal(subject) + ": " + words;
}

// The explanation's words: those the failure carries, else the system's
// for its code.
std::string WordsOf(const StepFailure& failure) {
  // With no code there is nothing to look up, so the explanation is returned even when empty, and
  // ExplainFailure then gives no line.
  if (!failure.explanation.empty() || !failure.hasCode) return failure.explanation;
  return platform::DescribeErrorCode(failure.code);
}

bool WriteTextLine(const std::string& line) {
  return CheckWrite(platform::printf("%s\n", line.c_str()));
}

// Writes the verbose lines that follow the average, stopping at the first write that fails so that
// the caller learns of it.
bool ReportVerboseSummary(const RunStatistics& statistics) {
  const Confidence confidence = ConfidenceOf(statistics.intervals);
  char text[160];
  if (!confidence.known) {
    // A confidence that is known can still be unsettled, which a negative settledAfterSeconds
    // marks; hence three wordings.
    std::snprintf(text, sizeof text, "confidence unknown: fewer than 3 intervals");
  } else if (confidence.settledAfterSeconds < 0) {
    std::snprintf(text, sizeof text, "95%% confidence +-%.2f%%, not settled by the end",
                  confidence.halfWidthPercent);
  } else {
    std::snprintf(text, sizeof text, "95%% confidence +-%.2f%%, settled after %.0f s",
                  confidence.halfWidthPercent, confidence.settledAfterSeconds);
  }
  if (!WriteTextLine(text)) return false;
  if (!WriteTextLine(FormatLatencies(SummarizeLatencies(statistics.runLatency)))) return false;
  // The rates gather in a string, with the fixed buffer holding one number at a time, so the
  // line's length is not bound by the buffer.
  std::string parts = "MiB/s by sixteenth of the device:";
  for (const PartRate& part : PartsOf(statistics)) {
    std::snprintf(text, sizeof text, " %.1f", part.mebibytesPerSecond);
    parts += text;
  }
  if (!WriteTextLine(parts)) return false;
  // The casts match %llu, since std::uint64_t is unsigned long on some platforms.
  std::snprintf(text, sizeof text, "zero-filled blocks %.1f%% (%llu of %llu)",
                100 * ZeroFilledShareOf(statistics),
                static_cast<unsigned long long>(statistics.zeroFilledBlocks),
                static_cast<unsigned long long>(statistics.blocks));
  if (!WriteTextLine(text)) return false;
  const OtherIo others = OtherIoOf(statistics);
  // Unknown and zero both print nothing here. The JSON summary tells them apart, with null for
  // unknown and 0 for none.
  if (others.known && (others.readBytes != 0 || others.writeBytes != 0)) {
    if (!WriteTextLine(FormatOtherIo(others.readBytes, others.writeBytes))) {
      return false;
    }
  }
  for (const std::string& note : NotesOf(statistics)) {
    if (!WriteTextLine("note: " + note)) return false;
  }
  return true;
}

}  // namespace

bool CheckWrite(int written) {
  // printf returns the number of characters written, or a negative value on failure. The error
  // code is fetched before WriteErrorLine is called, so that call cannot change it first.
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
    // Key leaves the switch for the last return, which also gives a string for a value outside the
    // enumeration.
    case RunEnding::Key:
      break;
  }
  return "key";
}

bool ReportStart(OutputFormat format, const RunStart& start) {
  // Plain text has no start line, so there is nothing to write and this counts as success.
  if (format == OutputFormat::Text) return true;
  if (format == OutputFormat::Verbose) {
    return WriteTextLine(DescribeVolumeLine(start) + FormatWhenAndWhere(start));
  }
  ordered_json object;
  object["event"] = "start";
  object["version"] = start.version;
  object["time"] = start.time.empty() ? ordered_json(nullptr) : ordered_json(start.time);
  object["host"] = start.host.empty() ? ordered_json(nullptr) : ordered_json(start.host);
  object["device"] = start.device;
  object["size_bytes"] = start.sizeBytes;
  object["sector_bytes"] = start.sectorBytes;
  object["block_bytes"] = start.blockBytes;
  const platform::VolumeDescription unknown;
  // A default description takes the place of a missing one, so the lines below need no null
  // checks. It is a named local because the reference must stay valid until the object is written.
  const platform::VolumeDescription& volume = start.volume != nullptr ? *start.volume : unknown;
  object["logical_sector_bytes"] =
      KnownOrNull(volume.logicalSectorBytes != 0, volume.logicalSectorBytes);
  object["physical_sector_bytes"] =
      KnownOrNull(volume.physicalSectorBytes != 0, volume.physicalSectorBytes);
  object["model"] = volume.model.empty() ? ordered_json(nullptr) : ordered_json(volume.model);
  object["vendor"] = volume.vendor.empty() ? ordered_json(nullptr) : ordered_json(volume.vendor);
  object["rotational"] = TriState(volume.rotational);
  // An empty string here means a loop device whose backing file is unknown; null means the device
  // is not a loop device.
  object["loop_backing_file"] =
      volume.loop ? ordered_json(volume.loopBackingFile) : ordered_json(nullptr);
  // Null covers both a device that is no loop device and a loop device whose setting is unknown;
  // loop_backing_file tells which.
  object["loop_direct_io"] = volume.loop ? TriState(volume.loopDirectIo) : ordered_json(nullptr);
  return WriteJsonLine(object);
}

bool ReportInterval(OutputFormat format, const IntervalReport& interval) {
  const IntervalStatistics* statistics = interval.statistics;
  // A verbose interval without statistics has nothing to add, so it falls back to the plain line.
  // The verbose branch below can then use the pointer unchecked.
  if (format == OutputFormat::Text || (format == OutputFormat::Verbose && statistics == nullptr)) {
    return CheckWrite(platform::printf("%f MB/s\n", interval.mebibytes / interval.seconds));
  }
  if (format == OutputFormat::Verbose) {
    std::string extra = "  " + FormatLatencies(statistics->latency);
    // Zero-filled blocks and other I/O are mentioned when there were some, which keeps an ordinary
    // interval's line short.
    if (statistics->zeroFilledBlocks != 0) {
      extra += ", " + std::to_string(statistics->zeroFilledBlocks) + " zero-filled blocks";
    }
    if (statistics->otherIoKnown &&
        (statistics->otherReadBytes != 0 || statistics->otherWriteBytes != 0)) {
      extra += ", " + FormatOtherIo(statistics->otherReadBytes, statistics->otherWriteBytes);
    }
    return CheckWrite(
        platform::printf("%f MB/s%s\n", interval.mebibytes / interval.seconds, extra.c_str()));
  }
  ordered_json object;
  object["event"] = "interval";
  object["index"] = interval.index;
  object["elapsed_s"] = interval.elapsedSeconds;
  object["seconds"] = interval.seconds;
  object["bytes"] = interval.bytes;
  object["blocks"] = interval.blocks;
  object["mib_per_s"] = MebibytesPerSecond(interval.bytes, interval.seconds);
  // Without statistics these keys are absent. With them, the other I/O keys are present even when
  // unknown, as null.
  if (statistics != nullptr) {
    object["latency_ms"] = DescribeLatencies(statistics->latency);
    object["zero_blocks"] = statistics->zeroFilledBlocks;
    object["other_read_bytes"] = KnownOrNull(statistics->otherIoKnown, statistics->otherReadBytes);
    object["other_write_bytes"] =
        KnownOrNull(statistics->otherIoKnown, statistics->otherWriteBytes);
  }
  return WriteJsonLine(object);
}

bool ReportSummary(OutputFormat format, const RunSummary& summary) {
  // Text and verbose share the average line, set off from the intervals by an empty line.
  if (format != OutputFormat::Json) {
    // No completed interval: no data over no time reads as zero.
    const double average = summary.seconds > 0 ? summary.mebibytes / summary.seconds : 0.0;
    if (!CheckWrite(platform::printf("\n%f MB/s\n", average))) return false;
    // Short-circuits: the verbose lines are written when the format is Verbose and there are
    // statistics. Otherwise the average alone is the whole summary.
    return format == OutputFormat::Text || summary.statistics == nullptr ||
           ReportVerboseSummary(*summary.statistics);
  }
  ordered_json object;
  object["event"] = "summary";
  object["intervals"] = summary.intervals;
  object["seconds"] = summary.seconds;
  object["bytes"] = summary.bytes;
  object["mib_per_s"] = MebibytesPerSecond(summary.bytes, summary.seconds);
  object["ended_by"] = DescribeEnding(summary.endedBy);
  if (summary.statistics != nullptr) {
    const RunStatistics& statistics = *summary.statistics;
    object["blocks"] = statistics.blocks;
    object["latency_ms"] = DescribeLatencies(SummarizeLatencies(statistics.runLatency));
    object["zero_blocks"] = statistics.zeroFilledBlocks;
    object["zero_share"] = ZeroFilledShareOf(statistics);
    const Confidence confidence = ConfidenceOf(statistics.intervals);
    object["ci95_pct"] =
        confidence.known ? ordered_json(confidence.halfWidthPercent) : ordered_json(nullptr);
    // Null both when the confidence is unknown and when the rate had not settled; a ci95_pct that
    // is not null shows it was the latter.
    object["settled_after_s"] = confidence.known && confidence.settledAfterSeconds >= 0
                                    ? ordered_json(confidence.settledAfterSeconds)
                                    : ordered_json(nullptr);
    ordered_json parts = ordered_json::array();
    for (const PartRate& part : PartsOf(statistics)) {
      ordered_json entry;
      entry["start_bytes"] = part.firstByte;
      entry["end_bytes"] = part.endByte;
      entry["blocks"] = part.blocks;
      entry["mib_per_s"] = part.mebibytesPerSecond;
      parts.push_back(entry);
    }
    object["parts"] = parts;
    const OtherIo others = OtherIoOf(statistics);
    object["other_read_bytes"] = KnownOrNull(others.known, others.readBytes);
    object["other_write_bytes"] = KnownOrNull(others.known, others.writeBytes);
    // The list of notes becomes a JSON array of strings, empty when there are none.
    object["notes"] = NotesOf(statistics);
  }
  return WriteJsonLine(object);
}

bool ReportFailure(OutputFormat format, const StepFailure& failure) {
  // Plain text returns before the words are looked up, since it shows the message alone.
  if (format == OutputFormat::Text) {
    return CheckWrite(platform::printf("%s\n", failure.message.c_str()));
  }
  const std::string words = WordsOf(failure);
  if (format == OutputFormat::Verbose) {
    if (!CheckWrite(platform::printf("%s\n", failure.message.c_str()))) return false;
    const std::string explanation = ExplainFailure(failure, words);
    // The message goes out through printf as in plain text, and the explanation goes to the error
    // line. The result reflects the message's write, not the explanation's.
    if (!explanation.empty()) platform::WriteErrorLine(explanation);
    return true;
  }
  // Starts from the keys a note has and adds two of its own, which stay present as null when there
  // is nothing to say.
  ordered_json object = DescribeStep("failure", failure);
  object["explanation"] = words.empty() ? ordered_json(nullptr) : ordered_json(words);
  object["device"] = failure.device.empty() ? ordered_json(nullptr) : ordered_json(failure.device);
  return WriteJsonLine(object);
}

bool ReportNote(OutputFormat format, const StepFailure& note) {
  // Plain and verbose notes look the same: no words are looked up and nothing goes to the error
  // line.
  if (format != OutputFormat::Json) {
    return CheckWrite(platform::printf("%s\n", note.message.c_str()));
  }
  return WriteJsonLine(DescribeStep("note", note));
}
