#include "app/run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/compare_runs.h"
#include "app/load_runs.h"
#include "app/options.h"
#include "app/run_point.h"
#include "measure/start_wait.h"
#include "measure/throughput_loop.h"
#include "platform/system.h"
#include "read/queued_reader.h"
#include "read/read_plan.h"
#include "read/synchronous_reader.h"
#include "report/reporter.h"
#include "report/writing.h"
#include "volume/probe.h"
#include "volume/read_channel.h"

namespace {

// What the start line says of a point whose readers have started:
// `volume` is filled where the system describes the device.
RunStart DescribeStart(platform::System& system, const DeviceHandle& device, const DriveInfo& drive,
                       const ReadPlan& plan, const ResolvedTarget& target,
                       const platform::ReadQueueSetup* queue, platform::VolumeDescription* volume) {
  // Asked of the reading handle: the device is never opened a fourth time.
  const bool volumeKnown = system.DescribeVolume(device.get(), volume) == 0;
  RunStart start;
  start.version = RANDREAD_VERSION;
  // The node as opened, or the path it was opened by where the system
  // does not say.
  start.device = volumeKnown && !volume->path.empty() ? volume->path : target.devicePath;
  start.sizeBytes = drive.DiskSize;
  start.sectorBytes = drive.SectorSize;
  start.point = plan.point;
  start.queue = queue;
  start.volume = volumeKnown ? volume : nullptr;
  start.time = system.ReadLocalTime();
  start.host = system.ReadMachineName();
  return start;
}

// A key or a signal during --start-at's wait: the start, and a summary of
// no interval.
bool ReportEndedBeforeStart(Reporter& reporter, const RunStart& start, PointFigures* figures,
                            RunEnding endedBy) {
  if (!reporter.Start(start)) return false;
  RunStatistics statistics;
  StartRunStatistics(&statistics, start.point.region.bytes, start.point.region.start);
  if (!reporter.Summary(statistics, endedBy)) return false;
  *figures = FiguresOfPoint(statistics, start.point, false);
  return true;
}

// Says what is measured and measures it with the started reader (or
// readers); fills `figures` after a run that ends well.
template <typename Measured>
bool MeasureStarted(platform::System& system, Reporter& reporter, Measured* measured,
                    const DeviceHandle& device, const DriveInfo& drive, const ReadPlan& plan,
                    const PointSettings& settings, const ResolvedTarget& target,
                    const platform::ReadQueueSetup* queue, PointFigures* figures,
                    RunEnding* endedBy) {
  platform::VolumeDescription volume;
  RunStart start = DescribeStart(system, device, drive, plan, target, queue, &volume);
  if (settings.startAt != 0) {
    start.startAt = settings.startAt;
    if (!AwaitStartMoment(system, settings.startAt, &start.startedAt, endedBy)) {
      return ReportEndedBeforeStart(reporter, start, figures, *endedBy);
    }
    start.time = system.ReadLocalTime();
  } else {
    start.startedAt = system.WallClockNanoseconds();
  }
  if (!reporter.Start(start)) return false;
  LoopSettings loop;
  loop.timeLimitSeconds = settings.timeLimitSeconds;
  const Point& point = plan.point;
  loop.region = point.region;
  loop.pacing = point.pacing;
  // Several readers: every reader's slots may hold reads asked of the
  // device and not yet handed over.
  if (point.readers > 1) loop.bytesInSlots = std::uint64_t{point.readers} * SlotBytesOf(plan);
  RunStatistics statistics;
  if (!RunThroughputLoop(system, measured, device.get(), loop, reporter, &statistics, endedBy)) {
    return false;
  }
  // Whether a key cut it short is the profiles run's to say.
  *figures = FiguresOfPoint(statistics, point, false);
  return true;
}

// Starts the reader, says what is measured and measures it.
template <typename Reader>
bool MeasureVolumeWith(platform::System& system, Reporter& reporter, Reader* reader,
                       const DeviceHandle& device, const DriveInfo& drive, const ReadPlan& plan,
                       const PointSettings& settings, const ResolvedTarget& target,
                       PointFigures* figures, RunEnding* endedBy) {
  // One reader is the loop's own thread.
  const std::vector<int>& processors = plan.point.processors;
  if (!processors.empty()) {
    if (const platform::ErrorCode error = system.PinThreadToProcessor(processors[0])) {
      reporter.Failure(
          OnTargetDevice(DescribeFailure("PinThreadToProcessor() failed", error), target));
      return false;
    }
  }
  if (!reader->Start()) {
    reporter.Failure(OnTargetDevice(reader->Failure(), target));
    return false;
  }
  platform::ReadQueueSetup queue;
  return MeasureStarted(system, reporter, reader, device, drive, plan, settings, target,
                        reader->DescribeSetup(&queue) ? &queue : nullptr, figures, endedBy);
}

// The same with the plan's readers, each in a thread of its own with a
// reading handle of its own (reader 0 the point's), all started before the
// start line.
template <typename Reader>
bool MeasureVolumeWithReaders(platform::System& system, Reporter& reporter,
                              const DeviceHandle& device, const DriveInfo& drive,
                              const ReadPlan& plan, const PointSettings& settings,
                              const ResolvedTarget& target, PointFigures* figures,
                              RunEnding* endedBy) {
  std::vector<DeviceHandle> handles{device};
  for (std::uint32_t k = 1; k < plan.point.readers; ++k) {
    platform::ErrorCode error = 0;
    handles.push_back(OpenDeviceForRead(system, target.devicePath, IsQueued(plan.point), &error));
    if (!handles.back()) {
      reporter.Failure(OnTargetDevice(DescribeFailure("CreateFile() failed", error), target));
      return false;
    }
  }
  std::vector<std::unique_ptr<Reader>> readers;
  for (std::uint32_t k = 0; k < plan.point.readers; ++k) {
    readers.push_back(std::make_unique<Reader>(system, handles[k], plan, drive, k));
  }
  // Declared after the readers: its threads end before the readers go.
  ReaderTeam team(system);
  if (!StartReaders(&readers, plan, &team)) {
    if (StopReaders(&team)) KeepAbandonedReaders(team, &readers, handles);
    const auto failed = static_cast<std::size_t>(team.board.firstFailed.load());
    reporter.Failure(OnTargetDevice(team.desks[failed]->failure, target));
    return false;
  }
  const ReaderDesk& first = *team.desks[0];
  const bool measured =
      MeasureStarted(system, reporter, &team, device, drive, plan, settings, target,
                     first.setupKnown ? &first.setup : nullptr, figures, endedBy);
  // A reader left in a read that outlived the end keeps what it reads with.
  KeepAbandonedReaders(team, &readers, handles);
  return measured;
}

// Where --cpus names a processor this process may not run on: the line
// that says so; else "". Where the system does not say, the pinning itself
// is refused.
std::string CheckProcessors(platform::System& system, const std::vector<int>& asked) {
  std::vector<int> available;
  if (asked.empty() || system.ListAvailableProcessors(&available) != 0) return "";
  for (int processor : asked) {
    if (std::find(available.begin(), available.end(), processor) == available.end()) {
      std::string list;
      for (int cpu : available) list += (list.empty() ? "" : ",") + std::to_string(cpu);
      return "randread: processor " + std::to_string(processor) +
             " is not available to this process (it may run on " + list + ")";
    }
  }
  return "";
}

// The measurement itself, once the command line is understood.
int MeasureVolume(platform::System& system, const RunOptions& options) {
  const std::string unavailable = CheckProcessors(system, options.cpus);
  if (!unavailable.empty()) {
    system.WriteErrorLine(unavailable);
    return 2;
  }
  const OutputFormat format = options.json      ? OutputFormat::Json
                              : options.verbose ? OutputFormat::Verbose
                                                : OutputFormat::Text;
  const std::unique_ptr<Reporter> reporter = MakeReporter(format, system);
  // Read and checked whole before the device is touched.
  ComparedRun compared;
  if (!ReadComparedRun(system, *reporter, options, &compared)) return -1;
  ProbedVolume probed;
  if (!ProbeVolume(system, *reporter, options, &probed)) return -1;
  const std::int64_t expectedSize = compared.compare ? compared.previous.sizeBytes : 0;

  // Neither compares with an earlier run (the options refuse it).
  if (options.curve) return RunCurve(system, *reporter, options, probed);
  if (options.latencyTarget) return RunLatencyTarget(system, *reporter, options, probed);
  std::vector<PointFigures> measured;
  if (options.profiles) {
    const int status = RunProfiles(system, *reporter, options, probed, expectedSize, &measured);
    if (status != 0) return status;
  } else {
    PointSettings settings;
    settings.blockBytesGiven = options.blockBytesGiven;
    settings.timeLimitSeconds = options.timeLimitSeconds;
    settings.expectedSizeBytes = expectedSize;
    settings.compareFile = options.compareFile;
    settings.startAt = options.startAt.moment;
    PointFigures figures;
    RunEnding ending = RunEnding::Key;
    if (!MeasurePoint(system, *reporter, probed, options.points.front(), settings, &figures,
                      &ending)) {
      return -1;
    }
    measured.push_back(figures);
  }
  if (!compared.compare) return 0;
  return CompareWithPrevious(*reporter, options, compared.previous, measured);
}

}  // namespace

bool ProbeVolume(platform::System& system, Reporter& reporter, const RunOptions& options,
                 ProbedVolume* probed) {
  StepFailure failure;
  if (!ResolveTarget(system, options.hasPath ? options.path.c_str() : nullptr, &probed->target,
                     &failure)) {
    reporter.Failure(failure);
    return false;
  }
  const std::string& devicePath = probed->target.devicePath;

  platform::VolumeGeometry geometry;
  if (const platform::ErrorCode error = GetDriveGeometryEx(system, devicePath, &geometry)) {
    reporter.Failure(
        OnTargetDevice(DescribeFailure("GetDriveGeometryEx() failed", error), probed->target));
    return false;
  }
  probed->drive = DriveInfo{geometry.diskBytes, geometry.bytesPerSector};
  probed->logicalSectorBytes = geometry.bytesPerSector;

  platform::VolumeAlignment alignment;
  if (const platform::ErrorCode error = DetectSectorSize(system, devicePath, &alignment)) {
    if (!reporter.Note(DescribeFailure("DetectSectorSize() error", error))) return false;
  } else if (alignment.bytesPerPhysicalSector != 0) {
    probed->drive.SectorSize = alignment.bytesPerPhysicalSector;
  }
  return true;
}

bool MeasurePoint(platform::System& system, Reporter& reporter, const ProbedVolume& probed,
                  const Point& point,
                  const PointSettings& settings, PointFigures* figures, RunEnding* endedBy) {
  DriveInfo drive = probed.drive;
  const ResolvedTarget& target = probed.target;
  // Declared in this order so that the reader's memory is released before
  // the handle on every return.
  platform::ErrorCode openError = 0;
  const DeviceHandle device =
      OpenDeviceForRead(system, target.devicePath, IsQueued(point), &openError);
  if (!device) {
    // In a profiles run, on a line of its own, as every other failure.
    reporter.Failure(OnTargetDevice(DescribeFailure("CreateFile() failed", openError), target));
    return false;
  }
  BoundDiskSizeByVolumeLength(system, device, &drive);
  const ReadPlan plan = PlanReads(point, settings.blockBytesGiven, drive);
  if (!CheckComparedSize(reporter, settings.expectedSizeBytes, drive.DiskSize,
                         settings.compareFile)) {
    return false;
  }
  for (const StepFailure& refused : {CheckBlockSizeFits(plan, drive, probed.logicalSectorBytes),
                                     CheckRegionFits(plan, drive)}) {
    if (refused.message.empty()) continue;
    reporter.Failure(OnTargetDevice(refused, target));
    return false;
  }
  if (point.readers > 1) {
    return IsQueued(point)
               ? MeasureVolumeWithReaders<QueuedReader>(system, reporter, device, drive, plan,
                                                        settings, target, figures, endedBy)
               : MeasureVolumeWithReaders<SynchronousReader>(system, reporter, device, drive, plan,
                                                             settings, target, figures, endedBy);
  }
  if (IsQueued(point)) {
    QueuedReader reader(system, device, plan, drive);
    return MeasureVolumeWith(system, reporter, &reader, device, drive, plan, settings, target,
                             figures, endedBy);
  }
  SynchronousReader reader(system, device, plan, drive);
  return MeasureVolumeWith(system, reporter, &reader, device, drive, plan, settings, target,
                           figures, endedBy);
}

int RunBenchmark(int argc, char** argv, platform::System& system) {
  // The first look at the run's signals, before anything else: from here on
  // SIGINT and SIGTERM (Ctrl+C on Windows) end the run as a key does at any
  // stage, and one that came already stays asked for.
  system.TakeRunSignal();
  RunOptions options;
  const std::string usageError = ParseOptions(argc, argv, &options);
  if (!usageError.empty()) {
    system.WriteErrorLine(usageError);
    return 2;
  }
  if (options.help) return WriteChecked(system, DescribeUsage()) ? 0 : -1;
  if (options.version) {
    return WriteChecked(system, std::string("randread ") + RANDREAD_VERSION + "\n") ? 0 : -1;
  }
  // Against the wall clock now, before anything is opened.
  if (options.startAt.given) {
    const std::string refused = ResolveStartAt(system.WallClockNanoseconds(), &options.startAt);
    if (!refused.empty()) {
      system.WriteErrorLine(refused);
      return 2;
    }
  }
  return MeasureVolume(system, options);
}
