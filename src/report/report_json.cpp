// The run as JSON Lines: one object per line, with every figure.
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "record/json_fields.h"
#include "record/wall_time.h"
#include "report/json_numbers.h"
#include "report/notes.h"
#include "report/report_formats.h"
#include "report/writing.h"

namespace {

using nlohmann::ordered_json;
namespace field = json_field;
namespace event = json_event;

// What a figure is known to, in decimals: seconds (from the millisecond
// clock) and latencies in ms to the microsecond; rates as the text lines
// print them; a share to a millionth, a percentage to a thousandth.
constexpr double kThousandths = 1e3;
// The scale for MiB/s and shares: a share of one third is written as 0.333333.
constexpr double kMillionths = 1e6;

// `value` to the decimals `scale` stands for (1e3: three). The double
// nearest that decimal is what JSON prints, in its shortest form
// (10.495, never 10.495000000000001).
ordered_json Decimal(double value, double scale) {
  // JSON has no NaN or infinity. ReadsPerSecond and DescribeProcessorUse pass their values on
  // untested and rely on this line to turn an unknown one into null.
  if (!std::isfinite(value)) return nullptr;
  // 10.4954 at scale 1e3 goes to 10495.4, to 10495 and to 10.495. The division matters: 1e3 is
  // exact as a double and 0.001 is not, so multiplying by 0.001 could miss the nearest double and
  // bring the long digits back.
  return std::round(value * scale) / scale;
}

// Bytes over seconds in MiB/s. No data over no time reads as zero, as the
// text's average line shows it and as scripts have always read it.
ordered_json MebibytesPerSecond(double rate) { return Decimal(rate, kMillionths); }

// Reads over seconds; null over no time, where it is unknown.
ordered_json ReadsPerSecond(double rate) { return Decimal(rate, kThousandths); }

// The one way out for every event. The object is laid out in full before WriteLine is called once,
// and AppendJson puts no line break in it, so each event stays one line.
bool WriteJsonLine(ReportOutput& out, const ordered_json& object) {
  std::string line;
  AppendJson(object, &line);
  return out.WriteLine(line);
}

// Every field null where no read was timed; `tails`: p99.9 and p99.99 too,
// each null below the reads it needs.
ordered_json DescribeLatencies(const LatencySummary& latency, bool tails = false) {
  // Keeps the key and writes null for an unknown figure, so that a 0 is a measured 0.
  const auto known = [](bool isKnown, double milliseconds) {
    return isKnown ? Decimal(milliseconds, kThousandths) : ordered_json(nullptr);
  };
  const bool any = latency.count > 0;
  ordered_json object;
  object[field::kMin] = known(any, latency.minMs);
  object[field::kP50] = known(any, latency.p50Ms);
  object[field::kP90] = known(any, latency.p90Ms);
  object[field::kP99] = known(any, latency.p99Ms);
  // Summaries ask for the tails and intervals do not. A missing key therefore means not asked for,
  // a null too few reads. Each tail has its own flag, because p99.9 can be known where p99.99 is
  // not.
  if (tails) {
    object[field::kP999] = known(latency.p999Known, latency.p999Ms);
    object[field::kP9999] = known(latency.p9999Known, latency.p9999Ms);
  }
  object[field::kMax] = known(any, latency.maxMs);
  return object;
}

// The histogram's non-empty buckets as [index, count] pairs, with the exact
// smallest and largest values, which the percentiles are kept between: what
// any set of intervals, runs or hosts merges by adding counts by the index.
ordered_json DescribeHistogram(const LatencyHistogram& histogram) {
  ordered_json object;
  object[field::kReads] = histogram.total;
  // Without reads the smallest and largest values mean nothing and are written as null, beside a
  // count of 0 and an empty bucket list.
  const bool any = histogram.total > 0;
  object[field::kMinNs] = any ? ordered_json(histogram.minNanoseconds) : ordered_json(nullptr);
  object[field::kMaxNs] = any ? ordered_json(histogram.maxNanoseconds) : ordered_json(nullptr);
  // Made an array before the loop: a json value left untouched is null, and a histogram without
  // reads would then give null in place of an empty list.
  ordered_json buckets = ordered_json::array();
  for (std::size_t i = 0; i < kLatencyBuckets; ++i) {
    // The pairs come out by rising index. Three reads in bucket 40 and one in bucket 57 give
    // [[40,3],[57,1]]; an index not listed had no reads.
    if (histogram.counts[i] != 0) buckets.push_back(ordered_json::array({i, histogram.counts[i]}));
  }
  object[field::kBuckets] = buckets;
  return object;
}

// A paced tally's figures beside its response times; `tails`: the
// service times' p99.9 and p99.99 too.
ordered_json DescribePacing(const Tally& tally, const Pacing& pacing, bool tails) {
  // The service times are described here; the caller writes the response times, counted from when
  // each read was due, in its own latency fields. Both have the same layout, so they can be set
  // side by side.
  const PacedTally& paced = tally.pacing;
  ordered_json object;
  object[field::kRateAsked] = Decimal(pacing.readsPerSecond, kThousandths);
  object[field::kArrivals] = DescribeArrivals(pacing.arrivals);
  object[field::kServiceMs] = DescribeLatencies(SummarizeLatencies(paced.service), tails);
  object[field::kServiceHistogram] = DescribeHistogram(paced.service);
  object[field::kLateReads] = paced.lateReads;
  // With no blocks read there is no longest wait, and null says so where 0 would claim that every
  // read was on time. 2500000 ns are written as 2.5.
  object[field::kMostLateMs] =
      tally.blocks > 0 ? Decimal(static_cast<double>(paced.mostLateNanoseconds) / 1e6, kThousandths)
                       : ordered_json(nullptr);
  object[field::kBacklogReads] = paced.backlog;
  object[field::kMeanInFlight] = Decimal(MeanReadsInFlight(tally), kThousandths);
  return object;
}

// Called where the link's speed is known, that is not 0; StartEvent writes null for the whole link
// otherwise.
ordered_json DescribeLink(const platform::VolumeDescription& volume) {
  ordered_json link;
  link[field::kDescription] = volume.link;
  link[field::kBytesPerS] = volume.linkBytesPerSecond;
  return link;
}

// Called where a region was asked for; without one StartEvent writes null, so a start of 0 is a
// real offset.
ordered_json DescribeRegion(const RunStart& start) {
  ordered_json region;
  region[field::kOffsetBytes] = start.point.region.start;
  region[field::kSizeBytes] = start.point.region.bytes;
  return region;
}

// How to read a histogram's bucket index, once per run.
ordered_json DescribeHistogramLayout() {
  ordered_json layout;
  layout[field::kBuckets] = kLatencyBuckets;
  layout[field::kSubBucketBits] = kLatencySubBucketBits;
  layout[field::kLowestOctave] = kLatencyLowestOctave;
  layout[field::kHighestOctave] = kLatencyHighestOctave;
  return layout;
}

// Null where unknown: JSON has no other way to say it.
ordered_json KnownOrNull(bool known, std::uint64_t value) {
  // Where a field has no flag of its own and 0 stands for unknown, callers pass `value != 0` as
  // `known`: a sector size of 0 becomes null, 512 stays 512.
  return known ? ordered_json(value) : ordered_json(nullptr);
}

// A negative value is unknown: -1 gives null, 0 false and 1 true. Converting straight to bool
// would turn unknown into true.
ordered_json TriState(int value) {
  return value < 0 ? ordered_json(nullptr) : ordered_json(value != 0);
}

// Adds its fields to the caller's object, not to one nested in it, so they stand where the call
// stands among the event's keys. One flag covers all three counts: they are numbers together or
// null together.
void DescribeOtherIo(const OtherIo& others, ordered_json* object) {
  (*object)[field::kOtherReadBytes] = KnownOrNull(others.known, others.readBytes);
  (*object)[field::kOtherWriteBytes] = KnownOrNull(others.known, others.writeBytes);
  (*object)[field::kOtherReadUncertainBytes] = KnownOrNull(others.known, others.uncertainBytes);
}

// Shares to a millionth; null where unknown.
void DescribeProcessorUse(const ProcessorUse& use, ordered_json* object) {
  (*object)[field::kCpuRunningShare] = Decimal(ShareOf(use.running), kMillionths);
  (*object)[field::kCpuWaitingShare] = Decimal(ShareOf(use.waiting), kMillionths);
}

// The setup must exist; callers test the pointer and write null for the whole queue without one.
// The flags are plain booleans, while an empty task run mode and a request size of 0 become null.
ordered_json DescribeQueue(const platform::ReadQueueSetup& setup) {
  ordered_json queue;
  queue[field::kEngine] = setup.engine;
  queue[field::kTaskRun] =
      setup.taskRun.empty() ? ordered_json(nullptr) : ordered_json(setup.taskRun);
  queue[field::kBuffersRegistered] = setup.buffersRegistered;
  queue[field::kFileRegistered] = setup.fileRegistered;
  queue[field::kRingRegistered] = setup.ringRegistered;
  queue[field::kReadsOnly] = setup.readsOnly;
  queue[field::kDeviceRequestBytes] =
      KnownOrNull(setup.deviceRequestBytes != 0, setup.deviceRequestBytes);
  return queue;
}

// A part without blocks keeps its entry, with its bounds and a null rate, so the list still covers
// the same ranges. A rate of 0 would look like a part that was read and was very slow.
ordered_json DescribeParts(const std::vector<PartRate>& rates) {
  ordered_json parts = ordered_json::array();
  for (const PartRate& part : rates) {
    ordered_json entry;
    entry[field::kStartBytes] = part.firstByte;
    entry[field::kEndBytes] = part.endByte;
    entry[field::kBlocks] = part.blocks;
    entry[field::kMibPerS] =
        part.blocks > 0 ? Decimal(part.mebibytesPerSecond, kMillionths) : ordered_json(nullptr);
    parts.push_back(entry);
  }
  return parts;
}

// An instant of the wall clock (UTC nanoseconds since 1970) as the lines
// write it; null for 0, none.
ordered_json WallClockTime(std::int64_t unixNanoseconds) {
  // Zero is the mark for no instant, so it is tested before formatting, which would give a
  // believable date in 1970. 250000000 gives "1970-01-01T00:00:00.250Z".
  return unixNanoseconds == 0 ? ordered_json(nullptr)
                              : ordered_json(FormatUtcMilliseconds(unixNanoseconds));
}

// The events, each as its object: the schema of the JSON lines.

// "failure" or "note".
ordered_json StepEvent(const char* event, const StepFailure& failure) {
  ordered_json object;
  object[field::kEvent] = event;
  object[field::kStep] = failure.step;
  // The flag decides, not the code's value, so a failure that carries code 0 is written with 0 and
  // not with null.
  if (failure.hasCode) {
    object[field::kCode] = failure.code;
  } else {
    object[field::kCode] = nullptr;
  }
  object[field::kMessage] = failure.message;
  return object;
}

// Says more than a note does: the explanation and the device, each null when empty. The words come
// from the caller, so building the object asks nothing of the system.
ordered_json FailureEvent(const StepFailure& failure, const std::string& words) {
  ordered_json object;
  object[field::kEvent] = event::kFailure;
  object[field::kStep] = failure.step;
  object[field::kCode] = failure.hasCode ? ordered_json(failure.code) : ordered_json(nullptr);
  object[field::kMessage] = failure.message;
  object[field::kExplanation] = words.empty() ? ordered_json(nullptr) : ordered_json(words);
  object[field::kDevice] =
      failure.device.empty() ? ordered_json(nullptr) : ordered_json(failure.device);
  return object;
}

// An ordered_json keeps its keys in the order they were first assigned, so the order of these
// statements is the order on the line. Moving one changes the output.
ordered_json StartEvent(const RunStart& start, const std::vector<std::string>& profiles) {
  ordered_json object;
  object[field::kEvent] = event::kStart;
  object[field::kVersion] = start.version;
  object[field::kTime] = start.time.empty() ? ordered_json(nullptr) : ordered_json(start.time);
  object[field::kHost] = start.host.empty() ? ordered_json(nullptr) : ordered_json(start.host);
  object[field::kDevice] = start.device;
  object[field::kSizeBytes] = start.sizeBytes;
  object[field::kSectorBytes] = start.sectorBytes;
  // A profiles run's are each profile's own, in its summary.
  const bool onePoint = profiles.empty();
  // Read in a profiles run too: the readers, processors, region and pacing written below come from
  // this point, while its block size and depth are held back.
  const Point& point = start.point;
  object[field::kBlockBytes] = onePoint ? ordered_json(point.blockBytes) : ordered_json(nullptr);
  object[field::kQueueDepth] = onePoint ? ordered_json(point.depth) : ordered_json(nullptr);
  // Always, one reader too: a consumer reads the same fields from every run.
  object[field::kReaders] = point.readers;
  object[field::kProcessors] =
      point.processors.empty() ? ordered_json(nullptr) : ordered_json(point.processors);
  // Null has two sources here: a profiles run, whose queues differ by profile, and a single point
  // without a queue setup to describe.
  object[field::kQueue] =
      onePoint && start.queue != nullptr ? DescribeQueue(*start.queue) : ordered_json(nullptr);
  // The key is there in a profiles run alone, so its presence tells a consumer why the block size
  // and the depth are null.
  if (!onePoint) object[field::kProfiles] = profiles;
  // A default description takes the place of a missing one, so each field below tests its own
  // value and not the pointer as well. It is a named local because `volume` may refer to it until
  // the function returns.
  const platform::VolumeDescription unknown;
  const platform::VolumeDescription& volume = start.volume != nullptr ? *start.volume : unknown;
  object[field::kLogicalSectorBytes] =
      KnownOrNull(volume.logicalSectorBytes != 0, volume.logicalSectorBytes);
  object[field::kPhysicalSectorBytes] =
      KnownOrNull(volume.physicalSectorBytes != 0, volume.physicalSectorBytes);
  object[field::kModel] = volume.model.empty() ? ordered_json(nullptr) : ordered_json(volume.model);
  object[field::kVendor] =
      volume.vendor.empty() ? ordered_json(nullptr) : ordered_json(volume.vendor);
  object[field::kRotational] = TriState(volume.rotational);
  object[field::kLoopBackingFile] =
      volume.loop ? ordered_json(volume.loopBackingFile) : ordered_json(nullptr);
  // For a loop device this can still be null, where the system does not say; the backing file
  // above then tells it from a device that is no loop.
  object[field::kLoopDirectIo] =
      volume.loop ? TriState(volume.loopDirectIo) : ordered_json(nullptr);
  object[field::kLink] =
      volume.linkBytesPerSecond != 0 ? DescribeLink(volume) : ordered_json(nullptr);
  object[field::kRegion] = point.region.given ? DescribeRegion(start) : ordered_json(nullptr);
  object[field::kLatencyBuckets] = DescribeHistogramLayout();
  // An unpaced run leaves the key out altogether, as the interval and summary events do.
  if (point.pacing.Paced()) {
    ordered_json pacing;
    pacing[field::kRateAsked] = Decimal(point.pacing.readsPerSecond, kThousandths);
    pacing[field::kArrivals] = DescribeArrivals(point.pacing.arrivals);
    object[field::kPacing] = pacing;
  }
  object[field::kStartAt] = WallClockTime(start.startAt);
  object[field::kStartedAt] = WallClockTime(start.startedAt);
  return object;
}

// Used for every interval, in a profiles run or not: `profile` adds the name and `pacing` the
// paced figures. The record is described alone, without the intervals before it.
ordered_json IntervalEvent(const IntervalRecord& interval, const ProfileTag* profile,
                           const Pacing& pacing) {
  ordered_json object;
  object[field::kEvent] = event::kInterval;
  if (profile != nullptr) object[field::kProfile] = profile->point.Name();
  object[field::kIndex] = interval.index;
  object[field::kElapsedS] = Decimal(interval.endSeconds, kThousandths);
  // Brought from milliseconds to the nanoseconds WallClockTime takes: 1250 ms become 1250000000.
  // An unset 0 stays 0 through the product and is written as null.
  object[field::kEndedAt] = WallClockTime(interval.endWallMilliseconds * 1000000);
  object[field::kSeconds] = Decimal(interval.seconds, kThousandths);
  object[field::kBytes] = interval.bytes;
  object[field::kBlocks] = interval.blocks;
  // Both rates are worked out from the record's own figures and rounded last. Dividing the bytes
  // by the rounded seconds written above can differ in the last digits.
  object[field::kMibPerS] = MebibytesPerSecond(MebibytesPerSecondOf(interval));
  object[field::kIops] = ReadsPerSecond(ReadsPerSecondOf(interval));
  object[field::kLatencyMs] = DescribeLatencies(SummarizeLatencies(interval.latency));
  object[field::kLatencyHistogram] = DescribeHistogram(interval.latency);
  if (pacing.Paced()) {
    // Tells the reader that the latencies just written run from the moment each read was due,
    // waiting included. Without the key they are plain service times.
    object[field::kLatencyFrom] = "due";
    object[field::kPacing] = DescribePacing(interval, pacing, false);
  }
  object[field::kZeroBlocks] = interval.zeroFilledBlocks;
  object[field::kShortReads] = interval.shortReads;
  DescribeOtherIo(interval.otherIo, &object);
  DescribeProcessorUse(interval.processor, &object);
  return object;
}

// Describes the whole run, or one profile of it, with the fields an interval has and those that
// need all the intervals: the tails, the confidence, the parts and the notes.
ordered_json SummaryEvent(const RunStatistics& statistics, RunEnding endedBy,
                          const ReportContext& context) {
  const RunTotals& totals = statistics.totals;
  ordered_json object;
  object[field::kEvent] = event::kSummary;
  // The start line of a profiles run gave null for the block size, depth and queue, so each
  // profile's summary gives its own and can be read without the start line.
  if (context.profile != nullptr) {
    const ProfileTag& profile = *context.profile;
    object[field::kProfile] = profile.point.Name();
    object[field::kBlockBytes] = profile.point.blockBytes;
    object[field::kQueueDepth] = profile.point.depth;
    object[field::kReaders] = profile.point.readers;
    object[field::kQueue] =
        context.queue == nullptr ? ordered_json(nullptr) : DescribeQueue(*context.queue);
  }
  object[field::kIntervals] = totals.intervals;
  object[field::kSeconds] = Decimal(totals.seconds, kThousandths);
  object[field::kBytes] = totals.bytes;
  // Worked out once and used for the rates, the zero share, the confidence, the parts and the
  // notes, so the figures on one line cannot disagree.
  const RunFigures figures = FiguresOf(statistics);
  object[field::kMibPerS] = MebibytesPerSecond(figures.mebibytesPerSecond);
  object[field::kIops] = ReadsPerSecond(figures.readsPerSecond);
  object[field::kEndedBy] = DescribeEnding(endedBy);
  object[field::kBlocks] = totals.blocks;
  object[field::kLatencyMs] = DescribeLatencies(SummarizeLatencies(totals.latency), true);
  object[field::kLatencyHistogram] = DescribeHistogram(totals.latency);
  if (statistics.pacing.Paced()) {
    object[field::kLatencyFrom] = "due";
    ordered_json pacing = DescribePacing(totals, statistics.pacing, true);
    // A verdict on the whole run, so it is added here and not in DescribePacing, which intervals
    // use too.
    pacing[field::kKeptUp] = DeviceKeptUp(statistics);
    object[field::kPacing] = pacing;
  }
  object[field::kZeroBlocks] = totals.zeroFilledBlocks;
  // The count of blocks is tested first: without blocks there is no share to give, whatever the
  // figure holds.
  object[field::kZeroShare] =
      totals.blocks > 0 ? Decimal(figures.zeroFilledShare, kMillionths) : ordered_json(nullptr);
  object[field::kShortReads] = totals.shortReads;
  const Confidence& confidence = figures.confidence;
  object[field::kCi95Pct] =
      confidence.known ? Decimal(confidence.halfWidthPercent, kThousandths) : ordered_json(nullptr);
  // A negative time means the average did not settle, while 0 is a real answer. Null here beside a
  // known confidence means not settled; null in both means that too little is known.
  object[field::kSettledAfterS] = confidence.known && confidence.settledAfterSeconds >= 0
                                      ? Decimal(confidence.settledAfterSeconds, kThousandths)
                                      : ordered_json(nullptr);
  object[field::kParts] = DescribeParts(figures.parts);
  DescribeOtherIo(totals.otherIo, &object);
  DescribeProcessorUse(totals.processor, &object);
  object[field::kReadsInFlightAtEnd] = statistics.end.readsInFlight;
  object[field::kReadsLeftInFlight] = statistics.end.readsLeft;
  // The sentences NotesOf gives, as an array of strings in its order; a run that calls for none
  // has an empty array. It takes the rounded-for-nobody figures above, not the values written.
  object[field::kNotes] = NotesOf(statistics, figures, context.volume);
  return object;
}

// A point's figures as the profiles table and the comparison give them,
// rounded as the summary rounds them, so that a row reads back equal to its
// profile's summary.
void DescribePoint(const PointFigures& point, const char* prefix, ordered_json* object) {
  // Made a std::string so that + joins the names; two character pointers cannot be added. An empty
  // prefix leaves the key as the summary spells it.
  const std::string p = prefix;
  (*object)[p + field::kMibPerS] = MebibytesPerSecond(point.mebibytesPerSecond);
  (*object)[p + field::kCi95Pct] =
      point.bandKnown ? Decimal(point.halfWidthPercent, kThousandths) : ordered_json(nullptr);
}

ordered_json ProfilesEvent(const std::vector<PointFigures>& profiles) {
  ordered_json rows = ordered_json::array();
  // Set by any one interrupted row, so a consumer can tell an incomplete table without going
  // through the rows. With no profiles it stays false and the rows are an empty array.
  bool interrupted = false;
  for (const PointFigures& point : profiles) {
    ordered_json row;
    row[field::kProfile] = point.point.Name();
    row[field::kBlockBytes] = point.point.blockBytes;
    row[field::kQueueDepth] = point.point.depth;
    row[field::kReaders] = point.point.readers;
    row[field::kIntervals] = point.intervals;
    DescribePoint(point, "", &row);
    row[field::kIops] = ReadsPerSecond(point.readsPerSecond);
    // One flag stands for both percentiles, so they are null together.
    row[field::kP50Ms] =
        point.latencyKnown ? Decimal(point.p50Ms, kThousandths) : ordered_json(nullptr);
    row[field::kP99Ms] =
        point.latencyKnown ? Decimal(point.p99Ms, kThousandths) : ordered_json(nullptr);
    row[field::kSettled] = point.settled;
    row[field::kInterrupted] = point.interrupted;
    interrupted = interrupted || point.interrupted;
    rows.push_back(row);
  }
  ordered_json object;
  object[field::kEvent] = event::kProfiles;
  object[field::kProfiles] = rows;
  object[field::kInterrupted] = interrupted;
  return object;
}

// Each point has the same fixed fields, and up to three pairs more where the two runs differ in
// readers, load or place. A missing pair means that the runs agree there.
ordered_json ComparisonEvent(const std::string& file,
                             const std::vector<PointComparison>& comparisons) {
  ordered_json points = ordered_json::array();
  for (const PointComparison& comparison : comparisons) {
    ordered_json point;
    point[field::kProfile] = comparison.now.point.Name();
    DescribePoint(comparison.before, field::kBeforePrefix, &point);
    DescribePoint(comparison.now, field::kNowPrefix, &point);
    // A change that is not finite, as a division by a rate of 0 would give, becomes null in
    // Decimal.
    point[field::kChangePct] = Decimal(comparison.changePercent, kThousandths);
    point[field::kVerdict] = DescribeVerdict(comparison.verdict);
    // Pairs each side with its prefix, so the blocks below write before and now with one loop. The
    // pointers lead into the comparison of this turn of the loop and must not be kept past it.
    const std::pair<std::string, const PointFigures*> sides[] = {
        {field::kBeforePrefix, &comparison.before}, {field::kNowPrefix, &comparison.now}};
    // Runs read by as many readers compare as they always have.
    if (comparison.before.point.readers != comparison.now.point.readers) {
      // With 1 reader before and 4 now both counts are written, not just the new one, so the line
      // explains itself.
      for (const auto& [prefix, figures] : sides) {
        point[prefix + field::kReaders] = figures->point.readers;
      }
    }
    // Points paced otherwise: the rate each asked (null: none).
    if (!AskedTheSameLoad(comparison)) {
      // One side may be unpaced while the other is not; its null then stands beside the other's
      // rate.
      for (const auto& [prefix, figures] : sides) {
        const Pacing& pacing = figures->point.pacing;
        point[prefix + field::kRateAsked] =
            pacing.Paced() ? Decimal(pacing.readsPerSecond, kThousandths) : ordered_json(nullptr);
      }
    }
    // Points read in other places: where each read (null: the whole
    // device); --fail-slower does not judge them.
    if (!ReadTheSamePlaces(comparison)) {
      for (const auto& [prefix, figures] : sides) {
        // A fresh json value is null and becomes an object at its first assignment, so a side that
        // read the whole device needs no branch of its own.
        ordered_json region;
        if (figures->point.region.given) {
          region[field::kOffsetBytes] = figures->point.region.start;
          region[field::kSizeBytes] = figures->point.region.bytes;
        }
        point[prefix + field::kRegion] = region;
      }
    }
    points.push_back(point);
  }
  ordered_json object;
  object[field::kEvent] = event::kComparison;
  object[field::kFile] = file;
  object[field::kPoints] = points;
  return object;
}

// An interval or a summary of a curve's or a search's point, tagged with
// it right after its event's name.
ordered_json TaggedWithLoadPoint(const ordered_json& event, const LoadPointTag* load) {
  // Outside a curve or a search the event passes through unchanged, so ordinary runs keep their
  // lines as they were built.
  if (load == nullptr) return event;
  ordered_json object;
  // The event must have its name set already: this reads it from a const object, where a missing
  // key is not created.
  object[field::kEvent] = event[field::kEvent];
  object[field::kLoadPoint] = load->label;
  // Copies the event's name once more; assigning to a key that exists changes it in place, so the
  // order stays name, load point and then the rest as built.
  for (const auto& [name, value] : event.items()) object[name] = value;
  return object;
}

ordered_json Milliseconds(bool known, double milliseconds) {
  return known ? Decimal(milliseconds, kThousandths) : ordered_json(nullptr);
}

// A curve's row: the closed-loop maximum (percent and rate asked null) has
// no due times, so its latencies are service times alone.
ordered_json CurveRowObject(const CurveRow& curveRow) {
  // Builds the row from the point's figures; whether the point is paced decides which of them have
  // a meaning. The keys are the same in both kinds of row, with null where one does not apply.
  const PointFigures& point = curveRow.figures;
  const bool paced = point.point.pacing.Paced();
  const bool timed = point.latencyKnown;
  ordered_json object;
  object[field::kLoadPoint] = paced ? CurveLabel(curveRow.percent) : std::string("max");
  object[field::kPercent] = paced ? ordered_json(curveRow.percent) : ordered_json(nullptr);
  object[field::kRateAsked] =
      paced ? ReadsPerSecond(point.point.pacing.readsPerSecond) : ordered_json(nullptr);
  // A point stopped before its first interval ended has achieved no known rate; null keeps it
  // apart from a device that gave nothing.
  object[field::kRateAchieved] =
      point.intervals > 0 ? ReadsPerSecond(point.readsPerSecond) : ordered_json(nullptr);
  object[field::kMibPerS] = MebibytesPerSecond(point.mebibytesPerSecond);
  // Paced rows alone have response times, and they also need timed reads. The p99.9 must be known
  // as well, since it takes more reads than the other two.
  object[field::kResponseP50Ms] = Milliseconds(paced && timed, point.p50Ms);
  object[field::kResponseP99Ms] = Milliseconds(paced && timed, point.p99Ms);
  object[field::kResponseP999Ms] = Milliseconds(paced && timed && point.p999Known, point.p999Ms);
  // The same field of the figures means two things: p50Ms is the response time of a paced point
  // and the service time of the maximum. A paced row with 2.0 and a service time of 0.5 writes
  // both; a maximum with 0.5 writes null for the response and 0.5 here.
  object[field::kServiceP50Ms] = Milliseconds(timed, paced ? point.serviceP50Ms : point.p50Ms);
  object[field::kServiceP99Ms] = Milliseconds(timed, paced ? point.serviceP99Ms : point.p99Ms);
  object[field::kLateShare] =
      paced && timed ? Decimal(point.lateShare, kMillionths) : ordered_json(nullptr);
  // The maximum asked for no rate, so there was nothing to keep up with.
  object[field::kKeptUp] = paced ? ordered_json(point.keptUp) : ordered_json(nullptr);
  object[field::kInterrupted] = point.interrupted;
  return object;
}

ordered_json CurveEvent(const std::vector<CurveRow>& rows) {
  ordered_json percents = ordered_json::array();
  ordered_json described = ordered_json::array();
  bool interrupted = false;
  for (const CurveRow& row : rows) {
    // The maximum has no percent and is left out of this list, though not out of the rows: a
    // maximum with points at 50 and 90 gives two percents and three rows.
    if (row.figures.point.pacing.Paced()) percents.push_back(row.percent);
    described.push_back(CurveRowObject(row));
    interrupted = interrupted || row.figures.interrupted;
  }
  ordered_json object;
  object[field::kEvent] = event::kCurve;
  object[field::kPercents] = percents;
  object[field::kRows] = described;
  object[field::kInterrupted] = interrupted;
  return object;
}

ordered_json TargetStepObject(const TargetStep& step) {
  const PointFigures& point = step.figures;
  ordered_json object;
  object[field::kRateAsked] = ReadsPerSecond(point.point.pacing.readsPerSecond);
  object[field::kRateAchieved] =
      point.intervals > 0 ? ReadsPerSecond(point.readsPerSecond) : ordered_json(nullptr);
  object[field::kSeconds] = step.seconds;
  // The count of timed reads stands beside the percentile, to show how much it rests on and why it
  // may be null.
  object[field::kReads] = point.readsTimed;
  // Unknown is null here, while `met` below is written either way.
  object[field::kPercentileMs] = Milliseconds(step.percentileKnown, step.percentileMs);
  object[field::kMet] = step.met;
  object[field::kInterrupted] = point.interrupted;
  return object;
}

ordered_json LatencyTargetEvent(const TargetSearch& search) {
  ordered_json steps = ordered_json::array();
  for (const TargetStep& step : search.steps) steps.push_back(TargetStepObject(step));
  // A rate of 0 marks one the search does not have, such as no rate missed, and becomes null;
  // ReadsPerSecond alone would write it as 0.
  const auto rate = [](double readsPerSecond) {
    return readsPerSecond > 0 ? ReadsPerSecond(readsPerSecond) : ordered_json(nullptr);
  };
  ordered_json object;
  object[field::kEvent] = event::kLatencyTarget;
  object[field::kPercentile] = search.goal.name;
  // Six decimals of a millisecond are whole nanoseconds, so the target is written as it was given.
  // At three decimals a target of 500 ns would turn from 0.0005 into 0.001.
  object[field::kTargetMs] = Decimal(static_cast<double>(search.goal.nanoseconds) / 1e6, kMillionths);
  object[field::kClosedLoopRate] = rate(search.closedLoopReadsPerSecond);
  object[field::kRateMet] = rate(search.metReadsPerSecond);
  object[field::kRateMissed] = rate(search.missedReadsPerSecond);
  object[field::kSteps] = steps;
  object[field::kInterrupted] = search.interrupted;
  return object;
}

// Each call builds one object with the functions above and writes it at once, returning whether
// the write succeeded. Nothing is remembered between calls: what earlier events left to know comes
// in with the context.
class JsonFormat final : public ReportFormat {
 public:
  explicit JsonFormat(ReportOutput& out) : out_(out) {}

  bool Start(const RunStart& start, const ReportContext& context) override {
    return WriteJsonLine(out_, StartEvent(start, context.profiles));
  }
  bool Interval(const IntervalRecord& interval, const ReportContext& context) override {
    // The tag goes on last, around the finished event, so IntervalEvent and SummaryEvent need not
    // know of curves and searches.
    return WriteJsonLine(out_, TaggedWithLoadPoint(
                                   IntervalEvent(interval, context.profile, context.pacing),
                                   context.load));
  }
  bool Summary(const RunStatistics& statistics, RunEnding endedBy,
               const ReportContext& context) override {
    return WriteJsonLine(out_, TaggedWithLoadPoint(SummaryEvent(statistics, endedBy, context),
                                                   context.load));
  }
  bool Failure(const StepFailure& failure) override {
    // The words are looked up here, through the output's system, before the object is built.
    return WriteJsonLine(out_, FailureEvent(failure, WordsOf(failure, out_.system())));
  }
  bool Note(const StepFailure& note) override {
    return WriteJsonLine(out_, StepEvent(event::kNote, note));
  }
  bool Profiles(const std::vector<PointFigures>& profiles) override {
    return WriteJsonLine(out_, ProfilesEvent(profiles));
  }
  bool Curve(const std::vector<CurveRow>& rows) override {
    return WriteJsonLine(out_, CurveEvent(rows));
  }
  bool LatencyTarget(const TargetSearch& search) override {
    return WriteJsonLine(out_, LatencyTargetEvent(search));
  }
  bool Comparison(const std::string& file,
                  const std::vector<PointComparison>& comparisons) override {
    return WriteJsonLine(out_, ComparisonEvent(file, comparisons));
  }

 private:
  // Borrowed, not owned: the output must outlive this format.
  ReportOutput& out_;
};

}  // namespace

// The caller owns the format returned and must destroy it before `output` goes.
std::unique_ptr<ReportFormat> MakeJsonFormat(ReportOutput& output) {
  return std::make_unique<JsonFormat>(output);
}
