// The run as JSON Lines: one object per line, with every figure.
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "report/json_numbers.h"
#include "report/notes.h"
#include "report/report_formats.h"
#include "report/writing.h"
#include "platform/platform.h"

namespace {

using nlohmann::ordered_json;

// What a figure is known to, in decimals: seconds (from the millisecond
// clock) and latencies in ms to the microsecond; rates as the text lines
// print them; a share to a millionth, a percentage to a thousandth.
constexpr double kThousandths = 1e3;
constexpr double kMillionths = 1e6;

// `value` to the decimals `scale` stands for (1e3: three). The double
// nearest that decimal is what JSON prints, in its shortest form
// (10.495, never 10.495000000000001).
ordered_json Decimal(double value, double scale) {
  if (!std::isfinite(value)) return nullptr;
  return std::round(value * scale) / scale;
}

// Bytes over seconds in MiB/s. No data over no time reads as zero, as the
// text's average line shows it and as scripts have always read it.
ordered_json MebibytesPerSecond(double rate) { return Decimal(rate, kMillionths); }

// Reads over seconds; null over no time, where it is unknown.
ordered_json ReadsPerSecond(double rate) { return Decimal(rate, kThousandths); }

bool WriteJsonLine(const ordered_json& object) {
  std::string line;
  AppendJson(object, &line);
  return CheckWrite(platform::printf("%s\n", line.c_str()));
}

// Every field null where no read was timed; `tails`: p99.9 and p99.99 too,
// each null below the reads it needs.
ordered_json DescribeLatencies(const LatencySummary& latency, bool tails = false) {
  const auto known = [](bool isKnown, double milliseconds) {
    return isKnown ? Decimal(milliseconds, kThousandths) : ordered_json(nullptr);
  };
  const bool any = latency.count > 0;
  ordered_json object;
  object["min"] = known(any, latency.minMs);
  object["p50"] = known(any, latency.p50Ms);
  object["p90"] = known(any, latency.p90Ms);
  object["p99"] = known(any, latency.p99Ms);
  if (tails) {
    object["p99.9"] = known(latency.p999Known, latency.p999Ms);
    object["p99.99"] = known(latency.p9999Known, latency.p9999Ms);
  }
  object["max"] = known(any, latency.maxMs);
  return object;
}

// The histogram's non-empty buckets as [index, count] pairs, with the exact
// smallest and largest values, which the percentiles are kept between: what
// any set of intervals, runs or hosts merges by adding counts by the index.
ordered_json DescribeHistogram(const LatencyHistogram& histogram) {
  ordered_json object;
  object["reads"] = histogram.total;
  const bool any = histogram.total > 0;
  object["min_ns"] = any ? ordered_json(histogram.minNanoseconds) : ordered_json(nullptr);
  object["max_ns"] = any ? ordered_json(histogram.maxNanoseconds) : ordered_json(nullptr);
  ordered_json buckets = ordered_json::array();
  for (std::size_t i = 0; i < kLatencyBuckets; ++i) {
    if (histogram.counts[i] != 0) buckets.push_back(ordered_json::array({i, histogram.counts[i]}));
  }
  object["buckets"] = buckets;
  return object;
}

ordered_json DescribeLink(const platform::VolumeDescription& volume) {
  ordered_json link;
  link["description"] = volume.link;
  link["bytes_per_s"] = volume.linkBytesPerSecond;
  return link;
}

ordered_json DescribeRegion(const RunStart& start) {
  ordered_json region;
  region["offset_bytes"] = start.regionStart;
  region["size_bytes"] = start.regionBytes;
  return region;
}

// How to read a histogram's bucket index, once per run.
ordered_json DescribeHistogramLayout() {
  ordered_json layout;
  layout["buckets"] = kLatencyBuckets;
  layout["sub_bucket_bits"] = kLatencySubBucketBits;
  layout["lowest_octave"] = kLatencyLowestOctave;
  layout["highest_octave"] = kLatencyHighestOctave;
  return layout;
}

// Null where unknown: JSON has no other way to say it.
ordered_json KnownOrNull(bool known, std::uint64_t value) {
  return known ? ordered_json(value) : ordered_json(nullptr);
}

ordered_json TriState(int value) {
  return value < 0 ? ordered_json(nullptr) : ordered_json(value != 0);
}

void DescribeOtherIo(const OtherIo& others, ordered_json* object) {
  (*object)["other_read_bytes"] = KnownOrNull(others.known, others.readBytes);
  (*object)["other_write_bytes"] = KnownOrNull(others.known, others.writeBytes);
  (*object)["other_read_uncertain_bytes"] = KnownOrNull(others.known, others.uncertainBytes);
}

// Shares to a millionth; null where unknown.
void DescribeProcessorUse(const ProcessorUse& use, ordered_json* object) {
  (*object)["cpu_running_share"] = Decimal(ShareOf(use.running), kMillionths);
  (*object)["cpu_waiting_share"] = Decimal(ShareOf(use.waiting), kMillionths);
}

ordered_json DescribeQueue(const platform::ReadQueueSetup& setup) {
  ordered_json queue;
  queue["engine"] = setup.engine;
  queue["task_run"] = setup.taskRun.empty() ? ordered_json(nullptr) : ordered_json(setup.taskRun);
  queue["buffers_registered"] = setup.buffersRegistered;
  queue["file_registered"] = setup.fileRegistered;
  queue["ring_registered"] = setup.ringRegistered;
  queue["reads_only"] = setup.readsOnly;
  queue["device_request_bytes"] =
      KnownOrNull(setup.deviceRequestBytes != 0, setup.deviceRequestBytes);
  return queue;
}

ordered_json DescribeParts(const std::vector<PartRate>& rates) {
  ordered_json parts = ordered_json::array();
  for (const PartRate& part : rates) {
    ordered_json entry;
    entry["start_bytes"] = part.firstByte;
    entry["end_bytes"] = part.endByte;
    entry["blocks"] = part.blocks;
    entry["mib_per_s"] =
        part.blocks > 0 ? Decimal(part.mebibytesPerSecond, kMillionths) : ordered_json(nullptr);
    parts.push_back(entry);
  }
  return parts;
}

}  // namespace

bool WriteJsonStep(const char* event, const StepFailure& failure) {
  ordered_json object;
  object["event"] = event;
  object["step"] = failure.step;
  if (failure.hasCode) {
    object["code"] = failure.code;
  } else {
    object["code"] = nullptr;
  }
  object["message"] = failure.message;
  return WriteJsonLine(object);
}

bool WriteJsonFailure(const StepFailure& failure, const std::string& words) {
  ordered_json object;
  object["event"] = "failure";
  object["step"] = failure.step;
  object["code"] = failure.hasCode ? ordered_json(failure.code) : ordered_json(nullptr);
  object["message"] = failure.message;
  object["explanation"] = words.empty() ? ordered_json(nullptr) : ordered_json(words);
  object["device"] = failure.device.empty() ? ordered_json(nullptr) : ordered_json(failure.device);
  return WriteJsonLine(object);
}

bool WriteJsonStart(const RunStart& start) {
  ordered_json object;
  object["event"] = "start";
  object["version"] = start.version;
  object["time"] = start.time.empty() ? ordered_json(nullptr) : ordered_json(start.time);
  object["host"] = start.host.empty() ? ordered_json(nullptr) : ordered_json(start.host);
  object["device"] = start.device;
  object["size_bytes"] = start.sizeBytes;
  object["sector_bytes"] = start.sectorBytes;
  // A profiles run's are each profile's own, in its summary.
  const bool onePoint = start.profiles == nullptr;
  object["block_bytes"] = onePoint ? ordered_json(start.blockBytes) : ordered_json(nullptr);
  object["queue_depth"] = onePoint ? ordered_json(start.queueDepth) : ordered_json(nullptr);
  // Always, one reader too: a consumer reads the same fields from every run.
  object["readers"] = start.readers;
  object["processors"] =
      start.processors == nullptr ? ordered_json(nullptr) : ordered_json(*start.processors);
  object["queue"] = onePoint && start.queue != nullptr ? DescribeQueue(*start.queue)
                                                       : ordered_json(nullptr);
  if (!onePoint) object["profiles"] = *start.profiles;
  const platform::VolumeDescription unknown;
  const platform::VolumeDescription& volume = start.volume != nullptr ? *start.volume : unknown;
  object["logical_sector_bytes"] =
      KnownOrNull(volume.logicalSectorBytes != 0, volume.logicalSectorBytes);
  object["physical_sector_bytes"] =
      KnownOrNull(volume.physicalSectorBytes != 0, volume.physicalSectorBytes);
  object["model"] = volume.model.empty() ? ordered_json(nullptr) : ordered_json(volume.model);
  object["vendor"] = volume.vendor.empty() ? ordered_json(nullptr) : ordered_json(volume.vendor);
  object["rotational"] = TriState(volume.rotational);
  object["loop_backing_file"] =
      volume.loop ? ordered_json(volume.loopBackingFile) : ordered_json(nullptr);
  object["loop_direct_io"] = volume.loop ? TriState(volume.loopDirectIo) : ordered_json(nullptr);
  object["link"] = volume.linkBytesPerSecond != 0 ? DescribeLink(volume) : ordered_json(nullptr);
  object["region"] = start.regionGiven ? DescribeRegion(start) : ordered_json(nullptr);
  object["latency_buckets"] = DescribeHistogramLayout();
  return WriteJsonLine(object);
}

bool WriteJsonInterval(const IntervalRecord& interval, const ProfileTag* profile) {
  ordered_json object;
  object["event"] = "interval";
  if (profile != nullptr) object["profile"] = profile->name;
  object["index"] = interval.index;
  object["elapsed_s"] = Decimal(interval.endSeconds, kThousandths);
  object["seconds"] = Decimal(interval.seconds, kThousandths);
  object["bytes"] = interval.bytes;
  object["blocks"] = interval.blocks;
  object["mib_per_s"] = MebibytesPerSecond(MebibytesPerSecondOf(interval));
  object["iops"] = ReadsPerSecond(ReadsPerSecondOf(interval));
  object["latency_ms"] = DescribeLatencies(SummarizeLatencies(interval.latency));
  object["latency_histogram"] = DescribeHistogram(interval.latency);
  object["zero_blocks"] = interval.zeroFilledBlocks;
  object["short_reads"] = interval.shortReads;
  DescribeOtherIo(interval.otherIo, &object);
  DescribeProcessorUse(interval.processor, &object);
  return WriteJsonLine(object);
}

bool WriteJsonSummary(const RunSummary& summary) {
  const RunStatistics& statistics = *summary.statistics;
  const RunTotals& totals = statistics.totals;
  ordered_json object;
  object["event"] = "summary";
  if (summary.profile != nullptr) {
    const ProfileTag& profile = *summary.profile;
    object["profile"] = profile.name;
    object["block_bytes"] = profile.blockBytes;
    object["queue_depth"] = profile.depth;
    object["readers"] = profile.readers;
    object["queue"] =
        profile.queue == nullptr ? ordered_json(nullptr) : DescribeQueue(*profile.queue);
  }
  object["intervals"] = totals.intervals;
  object["seconds"] = Decimal(totals.seconds, kThousandths);
  object["bytes"] = totals.bytes;
  const RunFigures figures = FiguresOf(statistics);
  object["mib_per_s"] = MebibytesPerSecond(figures.mebibytesPerSecond);
  object["iops"] = ReadsPerSecond(figures.readsPerSecond);
  object["ended_by"] = DescribeEnding(summary.endedBy);
  object["blocks"] = totals.blocks;
  object["latency_ms"] = DescribeLatencies(SummarizeLatencies(totals.latency), true);
  object["latency_histogram"] = DescribeHistogram(totals.latency);
  object["zero_blocks"] = totals.zeroFilledBlocks;
  object["zero_share"] =
      totals.blocks > 0 ? Decimal(figures.zeroFilledShare, kMillionths) : ordered_json(nullptr);
  object["short_reads"] = totals.shortReads;
  const Confidence& confidence = figures.confidence;
  object["ci95_pct"] = confidence.known ? Decimal(confidence.halfWidthPercent, kThousandths)
                                        : ordered_json(nullptr);
  object["settled_after_s"] = confidence.known && confidence.settledAfterSeconds >= 0
                                  ? Decimal(confidence.settledAfterSeconds, kThousandths)
                                  : ordered_json(nullptr);
  object["parts"] = DescribeParts(figures.parts);
  DescribeOtherIo(totals.otherIo, &object);
  DescribeProcessorUse(totals.processor, &object);
  object["reads_in_flight_at_end"] = statistics.end.readsInFlight;
  object["reads_left_in_flight"] = statistics.end.readsLeft;
  object["notes"] = NotesOf(statistics, figures, summary.volume);
  return WriteJsonLine(object);
}

namespace {

// A point's figures as the profiles table and the comparison give them,
// rounded as the summary rounds them, so that a row reads back equal to its
// profile's summary.
void DescribePoint(const PointFigures& point, const char* prefix, ordered_json* object) {
  const std::string p = prefix;
  (*object)[p + "mib_per_s"] = MebibytesPerSecond(point.mebibytesPerSecond);
  (*object)[p + "ci95_pct"] =
      point.bandKnown ? Decimal(point.halfWidthPercent, kThousandths) : ordered_json(nullptr);
}

}  // namespace

bool WriteJsonProfiles(const std::vector<PointFigures>& profiles) {
  ordered_json rows = ordered_json::array();
  bool interrupted = false;
  for (const PointFigures& point : profiles) {
    ordered_json row;
    row["profile"] = NamePoint(point.blockBytes, point.depth);
    row["block_bytes"] = point.blockBytes;
    row["queue_depth"] = point.depth;
    row["readers"] = point.readers;
    row["intervals"] = point.intervals;
    DescribePoint(point, "", &row);
    row["iops"] = ReadsPerSecond(point.readsPerSecond);
    row["p50_ms"] = point.latencyKnown ? Decimal(point.p50Ms, kThousandths) : ordered_json(nullptr);
    row["p99_ms"] = point.latencyKnown ? Decimal(point.p99Ms, kThousandths) : ordered_json(nullptr);
    row["settled"] = point.settled;
    row["interrupted"] = point.interrupted;
    interrupted = interrupted || point.interrupted;
    rows.push_back(row);
  }
  ordered_json object;
  object["event"] = "profiles";
  object["profiles"] = rows;
  object["interrupted"] = interrupted;
  return WriteJsonLine(object);
}

bool WriteJsonComparison(const std::string& file, const std::vector<PointComparison>& comparisons) {
  ordered_json points = ordered_json::array();
  for (const PointComparison& comparison : comparisons) {
    ordered_json point;
    point["profile"] = NamePoint(comparison.now.blockBytes, comparison.now.depth);
    DescribePoint(comparison.before, "before_", &point);
    DescribePoint(comparison.now, "now_", &point);
    point["change_pct"] = Decimal(comparison.changePercent, kThousandths);
    point["verdict"] = DescribeVerdict(comparison.verdict);
    // Runs read by as many readers compare as they always have.
    if (comparison.before.readers != comparison.now.readers) {
      point["before_readers"] = comparison.before.readers;
      point["now_readers"] = comparison.now.readers;
    }
    // Points read in other places: where each read (null: the whole
    // device); --fail-slower does not judge them.
    if (!ReadTheSamePlaces(comparison)) {
      for (const auto& [key, figures] : {std::pair<const char*, const PointFigures*>{
                                             "before_region", &comparison.before},
                                         {"now_region", &comparison.now}}) {
        ordered_json region;
        if (figures->regionGiven) {
          region["offset_bytes"] = figures->regionStart;
          region["size_bytes"] = figures->regionBytes;
        }
        point[key] = region;
      }
    }
    points.push_back(point);
  }
  ordered_json object;
  object["event"] = "comparison";
  object["file"] = file;
  object["points"] = points;
  return WriteJsonLine(object);
}
