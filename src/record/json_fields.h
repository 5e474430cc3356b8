// The names in the JSON lines: the events, their fields and the words
// ended_by takes. The report writes by them and a saved run is read back by
// them, so that the two cannot drift apart.
#pragma once

// The kind of each line: its "event".
namespace json_event {
inline constexpr char kStart[] = "start";
inline constexpr char kInterval[] = "interval";
inline constexpr char kSummary[] = "summary";
inline constexpr char kProfiles[] = "profiles";
inline constexpr char kComparison[] = "comparison";
inline constexpr char kFailure[] = "failure";
inline constexpr char kNote[] = "note";
inline constexpr char kCurve[] = "curve";
inline constexpr char kLatencyTarget[] = "latency_target";
}  // namespace json_event

namespace json_field {
// Every line.
inline constexpr char kEvent[] = "event";
// The start.
inline constexpr char kVersion[] = "version";
inline constexpr char kTime[] = "time";
inline constexpr char kHost[] = "host";
inline constexpr char kDevice[] = "device";
inline constexpr char kSizeBytes[] = "size_bytes";
inline constexpr char kSectorBytes[] = "sector_bytes";
inline constexpr char kBlockBytes[] = "block_bytes";
inline constexpr char kQueueDepth[] = "queue_depth";
inline constexpr char kReaders[] = "readers";
inline constexpr char kProcessors[] = "processors";
inline constexpr char kQueue[] = "queue";
inline constexpr char kProfiles[] = "profiles";
inline constexpr char kLogicalSectorBytes[] = "logical_sector_bytes";
inline constexpr char kPhysicalSectorBytes[] = "physical_sector_bytes";
inline constexpr char kModel[] = "model";
inline constexpr char kVendor[] = "vendor";
inline constexpr char kRotational[] = "rotational";
inline constexpr char kLoopBackingFile[] = "loop_backing_file";
inline constexpr char kLoopDirectIo[] = "loop_direct_io";
inline constexpr char kLink[] = "link";
inline constexpr char kRegion[] = "region";
inline constexpr char kLatencyBuckets[] = "latency_buckets";
// The start's queue, link, region and histogram layout.
inline constexpr char kEngine[] = "engine";
inline constexpr char kTaskRun[] = "task_run";
inline constexpr char kBuffersRegistered[] = "buffers_registered";
inline constexpr char kFileRegistered[] = "file_registered";
inline constexpr char kRingRegistered[] = "ring_registered";
inline constexpr char kReadsOnly[] = "reads_only";
inline constexpr char kDeviceRequestBytes[] = "device_request_bytes";
inline constexpr char kDescription[] = "description";
inline constexpr char kBytesPerS[] = "bytes_per_s";
inline constexpr char kOffsetBytes[] = "offset_bytes";
inline constexpr char kBuckets[] = "buckets";
inline constexpr char kSubBucketBits[] = "sub_bucket_bits";
inline constexpr char kLowestOctave[] = "lowest_octave";
inline constexpr char kHighestOctave[] = "highest_octave";
// An interval and a summary (a profiles run's tagged with its profile).
inline constexpr char kProfile[] = "profile";
inline constexpr char kIndex[] = "index";
inline constexpr char kElapsedS[] = "elapsed_s";
inline constexpr char kIntervals[] = "intervals";
inline constexpr char kSeconds[] = "seconds";
inline constexpr char kBytes[] = "bytes";
inline constexpr char kBlocks[] = "blocks";
inline constexpr char kMibPerS[] = "mib_per_s";
inline constexpr char kIops[] = "iops";
inline constexpr char kEndedBy[] = "ended_by";
inline constexpr char kLatencyMs[] = "latency_ms";
inline constexpr char kLatencyHistogram[] = "latency_histogram";
inline constexpr char kZeroBlocks[] = "zero_blocks";
inline constexpr char kZeroShare[] = "zero_share";
inline constexpr char kShortReads[] = "short_reads";
inline constexpr char kCi95Pct[] = "ci95_pct";
inline constexpr char kSettledAfterS[] = "settled_after_s";
inline constexpr char kParts[] = "parts";
inline constexpr char kOtherReadBytes[] = "other_read_bytes";
inline constexpr char kOtherWriteBytes[] = "other_write_bytes";
inline constexpr char kOtherReadUncertainBytes[] = "other_read_uncertain_bytes";
inline constexpr char kCpuRunningShare[] = "cpu_running_share";
inline constexpr char kCpuWaitingShare[] = "cpu_waiting_share";
inline constexpr char kReadsInFlightAtEnd[] = "reads_in_flight_at_end";
inline constexpr char kReadsLeftInFlight[] = "reads_left_in_flight";
inline constexpr char kNotes[] = "notes";
// A paced run's start, intervals and summary: latency_ms then counts from
// each read's due time ("latency_from": "due"), the service times in
// "pacing".
inline constexpr char kLatencyFrom[] = "latency_from";
inline constexpr char kPacing[] = "pacing";
inline constexpr char kRateAsked[] = "rate_asked";
inline constexpr char kArrivals[] = "arrivals";
inline constexpr char kServiceMs[] = "service_ms";
inline constexpr char kServiceHistogram[] = "service_histogram";
inline constexpr char kLateReads[] = "late_reads";
inline constexpr char kMostLateMs[] = "most_late_ms";
inline constexpr char kBacklogReads[] = "backlog_reads";
inline constexpr char kMeanInFlight[] = "mean_in_flight";
inline constexpr char kKeptUp[] = "kept_up";
// Latencies, in ms, and their histogram.
inline constexpr char kMin[] = "min";
inline constexpr char kP50[] = "p50";
inline constexpr char kP90[] = "p90";
inline constexpr char kP99[] = "p99";
inline constexpr char kP999[] = "p99.9";
inline constexpr char kP9999[] = "p99.99";
inline constexpr char kMax[] = "max";
inline constexpr char kReads[] = "reads";
inline constexpr char kMinNs[] = "min_ns";
inline constexpr char kMaxNs[] = "max_ns";
// A part of the device.
inline constexpr char kStartBytes[] = "start_bytes";
inline constexpr char kEndBytes[] = "end_bytes";
// A row of the profiles table.
inline constexpr char kP50Ms[] = "p50_ms";
inline constexpr char kP99Ms[] = "p99_ms";
inline constexpr char kSettled[] = "settled";
inline constexpr char kInterrupted[] = "interrupted";
// The comparison, and each of its points.
inline constexpr char kFile[] = "file";
inline constexpr char kPoints[] = "points";
inline constexpr char kChangePct[] = "change_pct";
inline constexpr char kVerdict[] = "verdict";
// A failure and a note.
inline constexpr char kStep[] = "step";
inline constexpr char kCode[] = "code";
inline constexpr char kMessage[] = "message";
inline constexpr char kExplanation[] = "explanation";
// A comparison's point has each run's mib_per_s and ci95_pct, and where
// they differ its readers and region, after these.
inline constexpr char kBeforePrefix[] = "before_";
inline constexpr char kNowPrefix[] = "now_";
// A curve's or a latency-target search's point: each of its intervals and
// its summary tagged by it.
inline constexpr char kLoadPoint[] = "load_point";
// The curve, and each of its rows.
inline constexpr char kPercents[] = "percents";
inline constexpr char kRows[] = "rows";
inline constexpr char kPercent[] = "percent";
inline constexpr char kRateAchieved[] = "rate_achieved";
inline constexpr char kResponseP50Ms[] = "response_p50_ms";
inline constexpr char kResponseP99Ms[] = "response_p99_ms";
inline constexpr char kResponseP999Ms[] = "response_p999_ms";
inline constexpr char kServiceP50Ms[] = "service_p50_ms";
inline constexpr char kServiceP99Ms[] = "service_p99_ms";
inline constexpr char kLateShare[] = "late_share";
// The latency-target search, and each of its steps.
inline constexpr char kPercentile[] = "percentile";
inline constexpr char kTargetMs[] = "target_ms";
inline constexpr char kClosedLoopRate[] = "closed_loop_rate";
inline constexpr char kRateMet[] = "rate_met";
inline constexpr char kRateMissed[] = "rate_missed";
inline constexpr char kSteps[] = "steps";
inline constexpr char kPercentileMs[] = "percentile_ms";
inline constexpr char kMet[] = "met";
// The run on the wall clock, UTC to the millisecond: the start's moment
// asked for (--start-at) and the one its clock started at, each interval's
// end.
inline constexpr char kStartAt[] = "start_at";
inline constexpr char kStartedAt[] = "started_at";
inline constexpr char kEndedAt[] = "ended_at";
}  // namespace json_field

// What ended a point: a summary's ended_by.
namespace json_ending {
inline constexpr char kTime[] = "time";
inline constexpr char kSignal[] = "signal";
inline constexpr char kKey[] = "key";
}  // namespace json_ending
