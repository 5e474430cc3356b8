// The run as text lines: the rate lines alone, or with -v what else was
// measured beside them.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "record/wall_time.h"
#include "report/notes.h"
#include "report/report_formats.h"
#include "report/terminal_text.h"
#include "report/writing.h"

namespace {

// A figure that is not known reads "-" where its number would be.
const char kUnknown[] = "-";

// The caller decides whether the figure is known. When it is not, the number is never read, so
// callers may pass whatever the field holds. 0.1534 gives "0.153".
std::string FormatMilliseconds(bool known, double milliseconds) {
  if (!known) return kUnknown;
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", milliseconds);
  return text;
}

// `tails`: p99.9 and p99.99 too, which the run's summary shows and the
// intervals, too short for them, do not.
std::string FormatLatencies(const LatencySummary& latency, bool tails = false,
                            const char* label = "latency") {
  // One count decides for min, p50, p90, p99 and max together, because with no samples none of
  // them means anything. The label is a parameter so that the same layout serves "latency",
  // "response" and "service" lines.
  const bool known = latency.count > 0;
  std::string line = std::string(label) + " ms min " + FormatMilliseconds(known, latency.minMs) + " p50 " +
                     FormatMilliseconds(known, latency.p50Ms) + " p90 " +
                     FormatMilliseconds(known, latency.p90Ms) + " p99 " +
                     FormatMilliseconds(known, latency.p99Ms);
  if (tails) {
    // The two tails carry their own known flags, so a summary that has samples can still show "-"
    // for p99.9 or p99.99 while the other figures are numbers.
    line += " p99.9 " + FormatMilliseconds(latency.p999Known, latency.p999Ms) + " p99.99 " +
            FormatMilliseconds(latency.p9999Known, latency.p9999Ms);
  }
  return line + " max " + FormatMilliseconds(known, latency.maxMs);
}

// A paced tally beside its rate: ", 39998 of 40000 reads/s, late 12 (most
// 0.153 ms), backlog 0, in flight 1.9".
std::string FormatPacing(const Tally& tally, const Pacing& pacing) {
  // Two things here are called pacing: the parameter is the load that was asked, and the tally's
  // member is what was counted while trying to keep to it.
  const PacedTally& paced = tally.pacing;
  char text[256];
  // The text opens with a comma because Interval appends it straight after "MB/s". Lateness is
  // kept in nanoseconds and divided by 1e6, so 153000 reads as 0.153 ms.
  std::snprintf(text, sizeof text, ", %.0f of %.0f reads/s, late %llu (most %.3f ms), backlog %llu",
                ReadsPerSecondOf(tally), pacing.readsPerSecond,
                static_cast<unsigned long long>(paced.lateReads),
                static_cast<double>(paced.mostLateNanoseconds) / 1e6,
                static_cast<unsigned long long>(paced.backlog));
  const double inFlight = MeanReadsInFlight(tally);
  std::string line = text;
  // A mean that is not finite drops the whole clause instead of printing "nan" or "inf". The first
  // part is already copied into the string, so the buffer can be filled again.
  if (std::isfinite(inFlight)) {
    std::snprintf(text, sizeof text, ", in flight %.1f", inFlight);
    line += text;
  }
  return line;
}

// A paced run's summary under its rate: what was asked and given, and
// (without -v, whose latency lines say them) the response and service
// times.
bool WritePacedSummary(ReportOutput& out, const RunStatistics& statistics, bool verbose) {
  const RunTotals& totals = statistics.totals;
  const PacedTally& paced = totals.pacing;
  const Pacing& pacing = statistics.pacing;
  char text[320];
  // The asked rate comes from the settings and the achieved one from the totals. An achieved rate
  // that is not finite is printed as 0, which keeps the sentence readable for a run that completed
  // nothing.
  std::snprintf(text, sizeof text,
                "paced %.0f reads/s (%s): achieved %.0f reads/s, %llu of %llu reads late (most "
                "%.3f ms), backlog at the end %llu",
                pacing.readsPerSecond, DescribeArrivals(pacing.arrivals),
                std::isfinite(ReadsPerSecondOf(totals)) ? ReadsPerSecondOf(totals) : 0.0,
                static_cast<unsigned long long>(paced.lateReads),
                static_cast<unsigned long long>(totals.blocks),
                static_cast<double>(paced.mostLateNanoseconds) / 1e6,
                static_cast<unsigned long long>(paced.backlog));
  std::string line = text;
  const double inFlight = MeanReadsInFlight(totals);
  if (std::isfinite(inFlight)) {
    std::snprintf(text, sizeof text, ", mean in flight %.1f", inFlight);
    line += text;
  }
  if (!out.WriteLine(line)) return false;
  // The response times come from the totals' own latency and the service times from the paced
  // tally. The || stops at the first line that cannot be written, so the second is not tried after
  // a failure.
  if (!verbose &&
      (!out.WriteLine(FormatLatencies(SummarizeLatencies(totals.latency), true, "response")) ||
       !out.WriteLine(FormatLatencies(SummarizeLatencies(paced.service), true, "service")))) {
    return false;
  }
  // The note is written here only without -v, since WriteVerboseSummary writes the notes itself
  // and it would otherwise risk appearing twice. An empty note means there is nothing to say and
  // counts as success.
  const std::string note = KeepUpNote(statistics);
  // With -v the notes follow.
  return verbose || note.empty() || out.WriteLine("note: " + note);
}

std::string FormatMebibytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", MebibytesOf(bytes));
  return text;
}

std::string FormatOtherIo(const OtherIo& others) {
  return "other I/O read " + FormatMebibytes(others.readBytes) + " MiB, written " +
         FormatMebibytes(others.writeBytes) + " MiB";
}

// 4 KiB, 1 MiB, 1536 B: the largest binary unit that divides it.
std::string FormatBlockBytes(std::uint32_t bytes) {
  // The larger unit must be tried first, because every multiple of 1 MiB is also a multiple of 1
  // KiB. Zero divides evenly by both and is excluded, so it falls through to "0 B". 1572864 is not
  // a whole number of MiB and gives "1536 KiB".
  if (bytes != 0 && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes != 0 && bytes % (1u << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " B";
}

std::string FormatReadsPerSecond(double rate) {
  // The unit stays when the rate is unknown, so the figure keeps its place and meaning in the
  // line.
  if (!std::isfinite(rate)) return "- IOPS";
  char text[48];
  std::snprintf(text, sizeof text, "%.0f IOPS", rate);
  return text;
}

std::string FormatShare(const TimeShare& share) {
  // The share is a fraction, made a percentage only when printed: 0.432 gives "43.2%". A value
  // that is not finite is how an unknown share shows itself here.
  const double value = ShareOf(share);
  if (!std::isfinite(value)) return kUnknown;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100 * value);
  return text;
}

// "readers running 43.2%, waiting for a processor 1.3%": of the readers'
// time, "-" where unknown.
std::string FormatProcessorUse(const ProcessorUse& use) {
  return "readers running " + FormatShare(use.running) + ", waiting for a processor " +
         FormatShare(use.waiting);
}

// Unknown counters and counters that saw nothing both leave the line out, so a reader of the
// summary cannot tell the two apart from its absence.
bool ShowsOtherIo(const OtherIo& others) {
  return others.known && (others.readBytes != 0 || others.writeBytes != 0);
}

// " on io_uring (task run deferred; registered: buffers, file, ring; reads
// only)": how the queue reads, fall backs included.
std::string FormatQueueSetup(const platform::ReadQueueSetup& setup) {
  // The traits are collected first and joined at the end, so the brackets appear only when there
  // is at least one trait to put in them.
  std::string line = " on " + setup.engine;
  std::vector<std::string> traits;
  if (!setup.taskRun.empty()) traits.push_back("task run " + setup.taskRun);
  // Registration and the restriction to reads are reported for this engine alone. For another
  // engine the line leaves them out instead of saying "registered: none".
  if (setup.engine == "io_uring") {
    std::string registered;
    // The first element spells out its pair type because the braced ones after it cannot have
    // theirs deduced. Removing it from the first stops the loop from compiling.
    for (const auto& [is, what] : {std::pair<bool, const char*>{setup.buffersRegistered, "buffers"},
                                   {setup.fileRegistered, "file"},
                                   {setup.ringRegistered, "ring"}}) {
      // The separator goes before each name but the first, so buffers and ring without file read
      // "buffers, ring".
      if (is) registered += (registered.empty() ? "" : ", ") + std::string(what);
    }
    traits.push_back("registered: " + (registered.empty() ? std::string("none") : registered));
    traits.push_back(setup.readsOnly ? "reads only" : "not restricted to reads");
  }
  // Zero means that no request size is known to report, and the trait is left out.
  if (setup.deviceRequestBytes != 0) {
    traits.push_back("device requests up to " +
                     FormatBlockBytes(static_cast<std::uint32_t>(setup.deviceRequestBytes)));
  }
  // The first trait opens the bracket and the later ones follow a semicolon, since a trait may
  // itself contain commas, as the list of registered things does. The return below closes the
  // bracket only if one was opened.
  for (std::size_t i = 0; i < traits.size(); ++i) {
    line += (i == 0 ? " (" : "; ") + traits[i];
  }
  return traits.empty() ? line : line + ")";
}

// -v's line under the start line where --start-at asked for a moment.
std::string DescribeStartMoment(const RunStart& start) {
  // Expects a start moment to have been asked for; Start checks that startAt is not zero before
  // calling.
  const std::string asked = "asked to start at " + FormatUtcMilliseconds(start.startAt);
  // A zero startedAt means the run ended while still waiting. It has to be handled before the
  // subtraction below, which would otherwise give a meaningless delay.
  if (start.startedAt == 0) return asked + ", ended before it";
  char late[32];
  // Both moments are in nanoseconds: a start 1500000 after the one asked reads "1.500 ms after".
  std::snprintf(late, sizeof late, "%.3f",
                static_cast<double>(start.startedAt - start.startAt) / 1e6);
  return asked + ", started at " + FormatUtcMilliseconds(start.startedAt) + " (" + late +
         " ms after)";
}

std::string DescribeVolumeLine(const RunStart& start) {
  // A size that is negative would wrap to a huge number in the unsigned type, so anything not
  // above zero is shown as 0.
  const std::uint64_t size = start.sizeBytes > 0 ? static_cast<std::uint64_t>(start.sizeBytes) : 0;
  std::string line =
      "device " + EscapeForTerminal(start.device) + ", " + FormatMebibytes(size) + " MiB";
  const platform::VolumeDescription* volume = start.volume;
  // Logical and physical sizes are shown only as a pair. If the description is absent or either
  // size is zero, the line falls back to the one sector size the run itself carries.
  if (volume == nullptr || volume->logicalSectorBytes == 0 || volume->physicalSectorBytes == 0) {
    line += ", " + std::to_string(start.sectorBytes) + "-byte sectors";
  } else {
    line += ", sectors " + std::to_string(volume->logicalSectorBytes) + " B logical, " +
            std::to_string(volume->physicalSectorBytes) + " B physical";
  }
  const Point& point = start.point;
  line += ", " + FormatBlockBytes(point.blockBytes) + " reads, queue depth " +
          std::to_string(point.depth);
  // The queue setup is optional, and its text begins with " on ", so it reads on directly from the
  // queue depth.
  if (start.queue != nullptr) line += FormatQueueSetup(*start.queue);
  const Region& region = point.region;
  // The second number is the first byte after the region: a start of 0 with 8388608 bytes reads "0
  // to 8388608", though the last byte in it is 8388607.
  if (region.given) {
    const std::uint64_t bytes = region.bytes > 0 ? static_cast<std::uint64_t>(region.bytes) : 0;
    line += ", region bytes " + std::to_string(region.start) + " to " +
            std::to_string(region.start + region.bytes) + " (" + FormatMebibytes(bytes) +
            " MiB)";
  }
  if (point.pacing.Paced()) {
    char paced[96];
    std::snprintf(paced, sizeof paced, ", paced at %.0f reads/s (%s arrivals)",
                  point.pacing.readsPerSecond, DescribeArrivals(point.pacing.arrivals));
    line += paced;
  }
  // One reader is the run as it always was, and its line says nothing new.
  if (point.readers > 1) line += ", " + std::to_string(point.readers) + " readers";
  // An empty list means no processors were named, and nothing is said. The numbers are joined with
  // bare commas, as in "0,2,4", to keep them apart from the clauses around them.
  if (!point.processors.empty()) {
    std::string list;
    for (int cpu : point.processors) list += (list.empty() ? "" : ",") + std::to_string(cpu);
    line += (point.processors.size() > 1 ? ", on processors " : ", on processor ") + list;
  }
  // Everything below reads the volume's description, so a run without one must end its line here.
  if (volume == nullptr) return line;
  if (!volume->model.empty()) line += ", model " + EscapeForTerminal(volume->model);
  if (!volume->vendor.empty()) line += ", vendor " + EscapeForTerminal(volume->vendor);
  // The field has three states: negative is unknown and says nothing, zero is not rotational, and
  // above zero is rotational.
  if (volume->rotational >= 0)
    line += volume->rotational != 0 ? ", rotational" : ", not rotational";
  // A loop device is named even when its backing file is not known. Direct I/O uses the same three
  // states as rotational, so a negative value adds no words.
  if (volume->loop) {
    line += ", loop device over " + (volume->loopBackingFile.empty()
                                         ? std::string("an unknown file")
                                         : EscapeForTerminal(volume->loopBackingFile));
    if (volume->loopDirectIo >= 0) {
      line += volume->loopDirectIo != 0 ? " with direct I/O" : " without direct I/O";
    }
  }
  // The link needs both its name and its speed; with either one lacking the clause is left out.
  if (!volume->link.empty() && volume->linkBytesPerSecond != 0) {
    char rate[48];
    std::snprintf(rate, sizeof rate, " (%.1f MiB/s)", MebibytesOf(volume->linkBytesPerSecond));
    line += ", link " + EscapeForTerminal(volume->link) + rate;
  }
  return line;
}

// The parts' rates, and under them their block counts, each count ending
// in its rate's column, so that a rate measured on few reads shows it.
bool WriteParts(ReportOutput& out, const std::vector<PartRate>& parts, bool ofRegion) {
  const std::string whole = ofRegion ? "region:" : "device:";
  std::string rates = "MiB/s by sixteenth of the " + whole;
  std::string blocks = "blocks by sixteenth of the " + whole;
  char text[64];
  // Both lines grow together, one part at a time, because the padding of each count depends on how
  // long the rates line has just become.
  for (const PartRate& part : parts) {
    // A part in which no block was read has no rate, so it shows "-" above a count of 0.
    if (part.blocks == 0) {
      rates += std::string(" ") + kUnknown;
    } else {
      std::snprintf(text, sizeof text, " %.1f", part.mebibytesPerSecond);
      rates += text;
    }
    const std::string count = std::to_string(part.blocks);
    const std::size_t used = blocks.size() + count.size();
    // Pads the count so that it ends under its rate. With rates at 39 characters, blocks at 34 and
    // a count of "13", used is 36 and 3 spaces are added, giving 39 as well. A count too wide for
    // its column still gets one space, and later columns catch up where there is room. The
    // comparison also keeps the unsigned subtraction from wrapping.
    blocks.append(rates.size() > used ? rates.size() - used : 1, ' ');
    blocks += count;
  }
  return out.WriteLine(rates) && out.WriteLine(blocks);
}

std::string FormatZeroFilled(const RunTotals& totals, double share) {
  char text[96];
  // With no blocks there is nothing to take a share of, so the share passed in is not used.
  // Otherwise 0.25 with 100 of 400 blocks reads "25.0% (100 of 400)".
  if (totals.blocks == 0) {
    std::snprintf(text, sizeof text, "zero-filled blocks %s (0 of 0)", kUnknown);
  } else {
    std::snprintf(text, sizeof text, "zero-filled blocks %.1f%% (%llu of %llu)",
                  100 * share,
                  static_cast<unsigned long long>(totals.zeroFilledBlocks),
                  static_cast<unsigned long long>(totals.blocks));
  }
  return text;
}

bool WriteVerboseSummary(ReportOutput& out, const RunStatistics& statistics,
                         const platform::VolumeDescription* volume, bool ofRegion) {
  const RunTotals& totals = statistics.totals;
  // The figures are worked out once and shared by the confidence line, the parts, the zero-filled
  // share and the notes, so these agree with one another.
  const RunFigures figures = FiguresOf(statistics);
  const Confidence& confidence = figures.confidence;
  char text[160];
  // The known flag must be tested first, as the other fields are used only when it is set. A
  // negative settledAfterSeconds stands for a run that had not settled by its end.
  if (!confidence.known) {
    std::snprintf(text, sizeof text, "confidence unknown: fewer than 3 intervals");
  } else if (confidence.settledAfterSeconds < 0) {
    std::snprintf(text, sizeof text, "95%% confidence +-%.2f%%, not settled by the end",
                  confidence.halfWidthPercent);
  } else {
    std::snprintf(text, sizeof text, "95%% confidence +-%.2f%%, settled after %.0f s",
                  confidence.halfWidthPercent, confidence.settledAfterSeconds);
  }
  if (!out.WriteLine(text)) return false;
  // In a paced run the same latency totals are labelled as response times, and a second line of
  // service times follows below.
  const char* latency = statistics.pacing.Paced() ? "response" : "latency";
  if (!out.WriteLine(FormatLatencies(SummarizeLatencies(totals.latency), true, latency) + ", " +
                     std::to_string(totals.blocks) + " reads, " +
                     FormatReadsPerSecond(figures.readsPerSecond))) {
    return false;
  }
  // WritePacedSummary leaves out its own response and service lines under -v because they are
  // written here.
  if (statistics.pacing.Paced() &&
      !out.WriteLine(FormatLatencies(SummarizeLatencies(totals.pacing.service), true, "service"))) {
    return false;
  }
  if (!WriteParts(out, figures.parts, ofRegion)) return false;
  if (!out.WriteLine(FormatZeroFilled(totals, figures.zeroFilledShare))) return false;
  if (!out.WriteLine(FormatProcessorUse(totals.processor))) return false;
  if (ShowsOtherIo(totals.otherIo)) {
    std::string line = FormatOtherIo(totals.otherIo);
    // At depth the run's own reads in flight at the end may be among them.
    if (totals.otherIo.uncertainBytes > 0) {
      line += " (reads in flight at the end " +
              FormatMebibytes(totals.otherIo.uncertainBytes) + " MiB)";
    }
    if (!out.WriteLine(line)) return false;
  }
  const RunEnd& end = statistics.end;
  // The line appears only if reads were still in flight when the run ended; the number left to the
  // device is given as a part of that same line.
  if (end.readsInFlight > 0 &&
      !out.WriteLine("reads in flight at the end " + std::to_string(end.readsInFlight) +
                     ", left to the device " + std::to_string(end.readsLeft))) {
    return false;
  }
  // The notes come last, after the figures they may refer to. Each is escaped as a whole here, at
  // the point of output.
  for (const std::string& note : NotesOf(statistics, figures, volume)) {
    // A note may quote the system (a backing file's name).
    if (!out.WriteLine("note: " + EscapeForTerminal(note))) return false;
  }
  return true;
}

// "%f" of a rate, as the rate lines have always printed it.
std::string FormatRate(double rate) {
  // The first call writes nothing and only returns the length needed, because "%f" of a very large
  // double can run to hundreds of digits and no small fixed buffer would do. For 0.0 the length is
  // 8 ("0.000000"), the buffer gets 9 for the terminator, and the resize drops that again.
  const int length = std::snprintf(nullptr, 0, "%f", rate);
  if (length <= 0) return std::string();
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(&text[0], text.size(), "%f", rate);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// A figure in a table's column: "-" where it is not known.
std::string FormatColumn(bool known, const char* format, double value) {
  // A value that is not finite is treated as unknown even when the caller says it is known. The
  // format must hold exactly one conversion, for a double, as nothing checks it against the
  // argument at run time.
  if (!known || !std::isfinite(value)) return kUnknown;
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Lays out one row by walking the format: "|-7|10" is a column of 7 aligned left, then one of 10
// aligned right, with two spaces between. Columns without a cell are left blank and cells beyond
// the last column are ignored. Trailing spaces are trimmed, so an empty last cell leaves no trace.
bool WriteRow(ReportOutput& out, const char* format, const std::vector<std::string>& cells) {
  std::string line;
  char text[96];
  std::size_t i = 0;
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '|') continue;
    // Each '|' in `format` is a column: a width and an alignment after it.
    int width = 0;
    // A '-' right after the bar asks for left alignment, and the digits then start one character
    // later.
    const bool left = at[1] == '-';
    const char* digits = left ? at + 2 : at + 1;
    while (*digits >= '0' && *digits <= '9') width = width * 10 + (*digits++ - '0');
    // The width is a minimum: a longer cell pushes the rest of its row to the right. The buffer
    // bounds a cell at 95 characters.
    std::snprintf(text, sizeof text, left ? "%-*s" : "%*s", width,
                  i < cells.size() ? cells[i].c_str() : "");
    line += (i == 0 ? "" : "  ") + std::string(text);
    ++i;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return out.WriteLine(line);
}

// Eight columns, matching the eight headings and cells in Profiles. A column added here needs its
// cell in both, in the same place.
constexpr char kProfileColumns[] = "|-7|10|9|8|8|7|-7|-11";

// "1 reader", "4 readers".
std::string CountReaders(std::uint32_t readers) {
  return std::to_string(readers) + (readers == 1 ? " reader" : " readers");
}

// "paced at 5000 reads/s", "read as fast as it went": the load asked.
std::string DescribeLoad(const Pacing& pacing) {
  if (!pacing.Paced()) return "read as fast as it went";
  char text[64];
  std::snprintf(text, sizeof text, "paced at %.0f reads/s", pacing.readsPerSecond);
  return text;
}

// "the whole device", "bytes 0 to 8388608": where a point read.
std::string DescribePlaces(const PointFigures& point) {
  const Region& region = point.point.region;
  // Bounds are given only for a region that was asked for, and the second one is the first byte
  // after it.
  if (!region.given) return "the whole device";
  return "bytes " + std::to_string(region.start) + " to " +
         std::to_string(region.start + region.bytes);
}

// Eleven columns, which the headings in Curve and both lists in CurveCells must match in number
// and order, or figures land under the wrong heading.
constexpr char kCurveColumns[] = "|-7|10|10|9|8|8|10|8|8|6|-11";

// A curve's row: the closed-loop maximum has no rate asked and no due
// times, so its latencies are service times alone.
std::vector<std::string> CurveCells(const CurveRow& row) {
  const PointFigures& point = row.figures;
  // Rates need a completed interval and times need known latencies; the two are judged apart, so a
  // row can show one without the other. Being interrupted takes precedence over having fallen
  // behind in the last column.
  const bool measured = point.intervals > 0;
  const bool timed = point.latencyKnown;
  // A point the device fell behind: its response times grow with the run.
  const std::string end = point.interrupted ? "interrupted" : !point.keptUp ? "behind" : "";
  // Here p50Ms and p99Ms go into the "svc" columns, whereas the paced row below puts the same
  // fields into the "resp" ones and takes its service times from their own fields.
  if (!point.point.pacing.Paced()) {
    return {"max",
            kUnknown,
            FormatColumn(measured, "%.0f", point.readsPerSecond),
            FormatColumn(measured, "%.2f", point.mebibytesPerSecond),
            kUnknown,
            kUnknown,
            kUnknown,
            FormatColumn(timed, "%.3f", point.p50Ms),
            FormatColumn(timed, "%.3f", point.p99Ms),
            kUnknown,
            end};
  }
  // The asked rate is a setting and so is known even if nothing was measured. The p99.9 cell needs
  // both the latencies and its own flag, and a late share of 0.02 reads "2.0%".
  return {CurveLabel(row.percent),
          FormatColumn(true, "%.0f", point.point.pacing.readsPerSecond),
          FormatColumn(measured, "%.0f", point.readsPerSecond),
          FormatColumn(measured, "%.2f", point.mebibytesPerSecond),
          FormatColumn(timed, "%.3f", point.p50Ms),
          FormatColumn(timed, "%.3f", point.p99Ms),
          FormatColumn(timed && point.p999Known, "%.3f", point.p999Ms),
          FormatColumn(timed, "%.3f", point.serviceP50Ms),
          FormatColumn(timed, "%.3f", point.serviceP99Ms),
          FormatColumn(timed, "%.1f%%", 100 * point.lateShare),
          end};
}

// "p99 <= 2.000 ms": the goal as the search's lines say it. ASCII, as every
// line the program writes is.
std::string DescribeGoal(const LatencyGoal& goal) {
  char text[64];
  // The goal is held in nanoseconds: 2000000 gives " <= 2.000 ms", which follows the percentile's
  // name.
  std::snprintf(text, sizeof text, " <= %.3f ms", static_cast<double>(goal.nanoseconds) / 1e6);
  return goal.name + text;
}

std::string WholeRate(double readsPerSecond) {
  char text[48];
  std::snprintf(text, sizeof text, "%.0f", readsPerSecond);
  return text;
}

// "step 2: 21650 reads/s asked, 21648 achieved, p99 1.204 ms of 108240
// reads in 5 s: met".
std::string DescribeStep(const TargetSearch& search, std::size_t i) {
  // The index counts from zero and must be within the steps; the text counts from one, so index 0
  // is "step 1".
  const TargetStep& step = search.steps[i];
  const PointFigures& point = step.figures;
  std::string line = "step " + std::to_string(i + 1) + ": " +
                     WholeRate(point.point.pacing.readsPerSecond) + " reads/s asked, " +
                     FormatColumn(point.intervals > 0, "%.0f", point.readsPerSecond) +
                     " achieved, " + search.goal.name + " " +
                     FormatColumn(step.percentileKnown, "%.3f", step.percentileMs) + " ms of " +
                     std::to_string(point.readsTimed) + " reads in " +
                     std::to_string(step.seconds) + " s: ";
  // An interrupted step gets no verdict, whatever its met flag says, since it did not run its full
  // length.
  if (point.interrupted) return line + "interrupted";
  return line + (step.met ? "met" : "missed");
}

// "41200 reads/s meet p99 <= 2.000 ms; 43300 did not".
std::string DescribeTargetResult(const TargetSearch& search) {
  const std::string goal = DescribeGoal(search.goal);
  std::string line;
  // A rate of zero stands for "none found" on either side. That gives four cases: a met rate with
  // a missed one above it in the answer, a met rate alone, a missed rate alone, and no judged step
  // at all.
  if (search.metReadsPerSecond > 0 && search.missedReadsPerSecond > 0) {
    line = WholeRate(search.metReadsPerSecond) + " reads/s meet " + goal + "; " +
           WholeRate(search.missedReadsPerSecond) + " did not";
  } else if (search.metReadsPerSecond > 0) {
    line = WholeRate(search.metReadsPerSecond) + " reads/s, the closed-loop maximum, meet " + goal;
  } else if (search.missedReadsPerSecond > 0) {
    line = "no rate met " + goal + "; " + WholeRate(search.missedReadsPerSecond) +
           " reads/s did not";
  } else {
    line = "no rate was judged against " + goal;
  }
  // The interruption is added to whichever result was reached, so a partial answer is still given
  // but marked as such.
  return search.interrupted ? line + " (search interrupted)" : line;
}

// The text of a profiles run is its table alone: its profiles' lines are
// the status line's.
class TextFormat final : public ReportFormat {
 public:
  // Keeps a reference to the output, which must therefore outlive this object.
  TextFormat(ReportOutput& out, bool verbose) : out_(out), verbose_(verbose) {}

  bool Start(const RunStart& start, const ReportContext& context) override {
    // Skipped lines return true, because false from these methods tells the caller that a line
    // could not be written. Without -v, and in profiles and load runs, there is no start line.
    if (!verbose_ || !context.profiles.empty() || context.load != nullptr) return true;
    if (!out_.WriteLine(DescribeVolumeLine(start) + FormatWhenAndWhere(start))) return false;
    return start.startAt == 0 || out_.WriteLine(DescribeStartMoment(start));
  }

  bool Interval(const IntervalRecord& interval, const ReportContext& context) override {
    // Intervals of a profile or of a load's point are not printed, as their results appear later
    // as rows of a table.
    if (context.profile != nullptr || context.load != nullptr) return true;
    const std::string rate = FormatRate(MebibytesPerSecondOf(interval));
    const Pacing& pacing = context.pacing;
    // Empty for an unpaced run, so it can be added to the line below without another test.
    const std::string paced = pacing.Paced() ? FormatPacing(interval, pacing) : std::string();
    if (!verbose_) return out_.Write(rate + " MB/s" + paced + "\n");
    // Under -v the same rate and pacing come first, and the measured details follow after two
    // spaces. The tails are left out here.
    std::string extra =
        paced + "  " +
        FormatLatencies(SummarizeLatencies(interval.latency), false,
                        pacing.Paced() ? "response" : "latency");
    if (pacing.Paced()) {
      extra += ", " + FormatLatencies(SummarizeLatencies(interval.pacing.service), false, "service");
    }
    // Zero-filled blocks and short reads are mentioned only when there were some, which keeps an
    // ordinary interval's line short.
    if (interval.zeroFilledBlocks != 0) {
      extra += ", " + std::to_string(interval.zeroFilledBlocks) + " zero-filled blocks";
    }
    if (interval.shortReads != 0) {
      extra += ", " + std::to_string(interval.shortReads) + " short reads";
    }
    // Not where the run's own reads in flight could be what the counters saw.
    if (OthersSurelyUsed(interval.otherIo)) extra += ", " + FormatOtherIo(interval.otherIo);
    extra += ", " + FormatReadsPerSecond(ReadsPerSecondOf(interval));
    extra += ", " + FormatProcessorUse(interval.processor);
    return out_.Write(rate + " MB/s" + extra + "\n");
  }

  bool Summary(const RunStatistics& statistics, RunEnding,
               const ReportContext& context) override {
    if (context.profile != nullptr || context.load != nullptr) return true;
    // No completed interval: no data over no time reads as zero.
    if (!out_.Write("\n" + FormatRate(MebibytesPerSecondOf(statistics.totals)) + " MB/s\n")) {
      return false;
    }
    // The paced summary stands directly under the rate and before the -v lines, which rely on that
    // order to complete it.
    if (statistics.pacing.Paced() && !WritePacedSummary(out_, statistics, verbose_)) return false;
    return !verbose_ ||
           WriteVerboseSummary(out_, statistics, context.volume, context.regionGiven);
  }

  bool Failure(const StepFailure& failure) override {
    if (!out_.WriteLine(failure.message)) return false;
    if (!verbose_) return true;
    // The message goes to the ordinary output and the explanation to the error output, and only
    // with -v. Writing the explanation does not affect the result.
    const std::string explanation = ExplainFailure(failure, WordsOf(failure, out_.system()));
    if (!explanation.empty()) out_.WriteErrorLine(explanation);
    return true;
  }

  bool Note(const StepFailure& note) override { return out_.WriteLine(note.message); }

  bool Profiles(const std::vector<PointFigures>& profiles) override {
    // The last heading is empty: that column holds only the word "interrupted", and for other rows
    // it is trimmed away.
    if (!WriteRow(out_, kProfileColumns,
                  {"profile", "MiB/s", "IOPS", "p50 ms", "p99 ms", "+-95%", "settled", ""})) {
      return false;
    }
    for (const PointFigures& point : profiles) {
      const bool measured = point.intervals > 0;
      // Whether the point settled is answered only when its confidence band is known; otherwise
      // both columns read "-" instead of "no".
      const std::vector<std::string> cells = {
          point.point.Name(),
          FormatColumn(measured, "%.2f", point.mebibytesPerSecond),
          FormatColumn(measured, "%.0f", point.readsPerSecond),
          FormatColumn(point.latencyKnown, "%.3f", point.p50Ms),
          FormatColumn(point.latencyKnown, "%.3f", point.p99Ms),
          FormatColumn(point.bandKnown, "%.2f%%", point.halfWidthPercent),
          point.bandKnown ? (point.settled ? "yes" : "no") : kUnknown,
          point.interrupted ? "interrupted" : ""};
      if (!WriteRow(out_, kProfileColumns, cells)) return false;
    }
    return true;
  }

  bool Curve(const std::vector<CurveRow>& rows) override {
    if (!WriteRow(out_, kCurveColumns,
                  {"percent", "asked/s", "achieved/s", "MiB/s", "resp p50", "resp p99",
                   "resp p99.9", "svc p50", "svc p99", "late", ""})) {
      return false;
    }
    for (const CurveRow& row : rows) {
      if (!WriteRow(out_, kCurveColumns, CurveCells(row))) return false;
    }
    if (!out_.WriteLine("response times (resp) count from each read's due time, service times"
                        " (svc) from its submission; in ms")) {
      return false;
    }
    // Looks for the first row that fell behind and returns after one explanation, however many
    // such rows there are. Interrupted rows are passed over, since the table marks them
    // "interrupted" and not "behind".
    for (const CurveRow& row : rows) {
      if (row.figures.keptUp || row.figures.interrupted) continue;
      return out_.WriteLine("behind: the device did not keep up with the rate asked; its response"
                            " times grow with the run's length");
    }
    return true;
  }

  bool LatencyTarget(const TargetSearch& search) override {
    // The steps are shown only with -v, but the result line is written either way, even when no
    // step was taken.
    if (verbose_) {
      for (std::size_t i = 0; i < search.steps.size(); ++i) {
        if (!out_.WriteLine(DescribeStep(search, i))) return false;
      }
    }
    return out_.WriteLine(DescribeTargetResult(search));
  }

  bool Comparison(const std::string&, const std::vector<PointComparison>& comparisons) override {
    constexpr char kColumns[] = "|-7|12|12|8|-15";
    if (!out_.WriteLine("") ||
        !WriteRow(out_, kColumns, {"point", "before MiB/s", "now MiB/s", "change", "verdict"})) {
      return false;
    }
    for (const PointComparison& comparison : comparisons) {
      // Both rates are passed as known, so only a value that is not finite shows "-". The plus in
      // the format gives gains a sign too: 3.24 reads "+3.2%" and -3.24 reads "-3.2%".
      const std::vector<std::string> cells = {
          comparison.now.point.Name(),
          FormatColumn(true, "%.2f", comparison.before.mebibytesPerSecond),
          FormatColumn(true, "%.2f", comparison.now.mebibytesPerSecond),
          FormatColumn(true, "%+.1f%%", comparison.changePercent),
          DescribeVerdict(comparison.verdict)};
      if (!WriteRow(out_, kColumns, cells)) return false;
    }
    // Under the table: a rate read by more readers is another load.
    for (const PointComparison& comparison : comparisons) {
      // The remarks are made in three separate passes, so they stay grouped by reason below the
      // finished table. A point that differs in several ways gets a line in each.
      if (comparison.before.point.readers == comparison.now.point.readers) continue;
      if (!out_.WriteLine(comparison.now.point.Name() +
                          " was read by " + CountReaders(comparison.before.point.readers) +
                          " before and by " + CountReaders(comparison.now.point.readers) +
                          " now (-j)")) {
        return false;
      }
    }
    // A paced run's rate is the one asked: not the device's speed.
    for (const PointComparison& comparison : comparisons) {
      if (AskedTheSameLoad(comparison)) continue;
      if (!out_.WriteLine(comparison.now.point.Name() + " was " +
                          DescribeLoad(comparison.before.point.pacing) + " before and " +
                          DescribeLoad(comparison.now.point.pacing) +
                          " now (--rate); --fail-slower does not judge it")) {
        return false;
      }
    }
    // Another part of the device may read at another speed: not a change.
    for (const PointComparison& comparison : comparisons) {
      if (ReadTheSamePlaces(comparison)) continue;
      if (!out_.WriteLine(comparison.now.point.Name() + " read " +
                          DescribePlaces(comparison.before) + " before and " +
                          DescribePlaces(comparison.now) +
                          " now (--offset, --size); --fail-slower does not judge it")) {
        return false;
      }
    }
    return true;
  }

 private:
  ReportOutput& out_;
  const bool verbose_;
};

}  // namespace

// The caller owns the returned format but not the output through it, and must keep the output
// alive for as long as the format is used.
std::unique_ptr<ReportFormat> MakeTextFormat(ReportOutput& output, bool verbose) {
  return std::make_unique<TextFormat>(output, verbose);
}
