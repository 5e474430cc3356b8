#include "app/run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run_point.h"
#include "measure/throughput_loop.h"
#include "platform/platform.h"
#include "read/queued_reader.h"
#include "read/read_plan.h"
#include "read/synchronous_reader.h"
#include "record/point_name.h"
#include "record/previous_run.h"
#include "report/report.h"
#include "report/writing.h"
#include "volume/probe.h"
#include "volume/read_channel.h"

namespace {

// What the start line says of a point whose readers have started:
// `volume` is filled where the system describes the device.
RunStart DescribeStart(const DeviceHandle& device, const DriveInfo& drive, const ReadPlan& plan,
                       const PointSettings& settings, const ResolvedTarget& target,
                       const platform::ReadQueueSetup* queue,
                       platform::VolumeDescription* volume) {
  // Asked of the reading handle: the device is never opened a fourth time.
  const bool volumeKnown = platform::DescribeVolume(device.get(), volume) != FALSE;
  RunStart start;
  start.version = RANDREAD_VERSION;
  // The node as opened, or the path it was opened by where the system
  // does not say.
  start.device = volumeKnown && !volume->path.empty() ? volume->path : target.devicePath;
  start.sizeBytes = drive.DiskSize;
  start.sectorBytes = drive.SectorSize;
  start.blockBytes = plan.blockBytes;
  start.queueDepth = plan.depth;
  start.readers = plan.readers;
  start.regionGiven = plan.regionGiven;
  start.regionStart = plan.regionStart;
  start.regionBytes = RegionBytesOf(plan, drive);
  if (!plan.processors.empty()) start.processors = &plan.processors;
  start.queue = queue;
  start.volume = volumeKnown ? volume : nullptr;
  start.time = platform::ReadLocalTime();
  start.host = platform::ReadMachineName();
  start.profiles = settings.profileNames;
  return start;
}

// Says what is measured and measures it with the started reader (or
// readers); fills `figures` after a run that ends well.
template <typename Measured>
bool MeasureStarted(Measured* measured, const DeviceHandle& device, const DriveInfo& drive,
                    const ReadPlan& plan, const PointSettings& settings,
                    const ResolvedTarget& target, const platform::ReadQueueSetup* queue,
                    PointFigures* figures, RunEnding* endedBy) {
  platform::VolumeDescription volume;
  const RunStart start = DescribeStart(device, drive, plan, settings, target, queue, &volume);
  if (settings.profile != nullptr) settings.profile->queue = start.queue;
  if (settings.writeStart && !ReportStart(settings.format, start)) return false;
  LoopSettings loop;
  loop.format = settings.format;
  loop.timeLimitSeconds = settings.timeLimitSeconds;
  loop.volume = start.volume;
  loop.device = start.device;
  loop.profile = settings.profile;
  loop.regionStart = plan.regionStart;
  loop.regionGiven = plan.regionGiven;
  // Several readers: every reader's slots may hold reads asked of the
  // device and not yet handed over.
  if (plan.readers > 1) loop.bytesInSlots = std::uint64_t{plan.readers} * SlotBytesOf(plan);
  RunStatistics statistics;
  if (!RunThroughputLoop(measured, device.get(), RegionBytesOf(plan, drive), loop, &statistics,
                         endedBy)) {
    return false;
  }
  // A key ends a run of one point as it always has; it cuts a profile short.
  *figures = FiguresOfPoint(statistics, plan.blockBytes, plan.depth,
                            settings.profile != nullptr && *endedBy != RunEnding::Time);
  figures->readers = plan.readers;
  figures->regionGiven = plan.regionGiven;
  figures->regionStart = plan.regionStart;
  figures->regionBytes = RegionBytesOf(plan, drive);
  return true;
}

// Starts the reader, says what is measured and measures it.
template <typename Reader>
bool MeasureVolumeWith(Reader* reader, const DeviceHandle& device, const DriveInfo& drive,
                       const ReadPlan& plan, const PointSettings& settings,
                       const ResolvedTarget& target, PointFigures* figures, RunEnding* endedBy) {
  // One reader is the loop's own thread.
  if (!plan.processors.empty() && !platform::PinThreadToProcessor(plan.processors[0])) {
    if (settings.profile != nullptr) platform::ShowProgress("");
    ReportFailure(settings.format,
                  OnTargetDevice(DescribeLastError("PinThreadToProcessor() failed"), target));
    return false;
  }
  if (!reader->Start()) {
    if (settings.profile != nullptr) platform::ShowProgress("");
    ReportFailure(settings.format, OnTargetDevice(reader->Failure(), target));
    return false;
  }
  platform::ReadQueueSetup queue;
  return MeasureStarted(reader, device, drive, plan, settings, target,
                        reader->DescribeSetup(&queue) ? &queue : nullptr, figures, endedBy);
}

// The same with the plan's readers, each in a thread of its own with a
// reading handle of its own (reader 0 the point's), all started before the
// start line.
template <typename Reader>
bool MeasureVolumeWithReaders(const DeviceHandle& device, const DriveInfo& drive,
                              const ReadPlan& plan, const PointSettings& settings,
                              const ResolvedTarget& target, PointFigures* figures,
                              RunEnding* endedBy) {
  std::vector<DeviceHandle> handles{device};
  for (std::uint32_t k = 1; k < plan.readers; ++k) {
    handles.push_back(OpenDeviceForRead(target.devicePath, IsQueued(plan)));
    if (!handles.back()) {
      if (settings.profile != nullptr) platform::ShowProgress("");
      ReportFailure(settings.format,
                    OnTargetDevice(DescribeLastError("CreateFile() failed"), target));
      return false;
    }
  }
  std::vector<std::unique_ptr<Reader>> readers;
  for (std::uint32_t k = 0; k < plan.readers; ++k) {
    readers.push_back(std::make_unique<Reader>(handles[k], plan, drive, k));
  }
  // Declared after the readers: its threads end before the readers go.
  ReaderTeam team;
  if (!StartReaders(&readers, plan, RegionBytesOf(plan, drive), &team)) {
    if (StopReaders(&team)) KeepAbandonedReaders(team, &readers, handles);
    const auto failed = static_cast<std::size_t>(team.board.firstFailed.load());
    if (settings.profile != nullptr) platform::ShowProgress("");
    ReportFailure(settings.format, OnTargetDevice(team.desks[failed]->failure, target));
    return false;
  }
  const ReaderDesk& first = *team.desks[0];
  const bool measured = MeasureStarted(&team, device, drive, plan, settings, target,
                                       first.setupKnown ? &first.setup : nullptr, figures, endedBy);
  // A reader left in a read that outlived the end keeps what it reads with.
  KeepAbandonedReaders(team, &readers, handles);
  return measured;
}

// A line on standard error about the compared file: exit status -1.
int RefuseComparison(const std::string& file, const std::string& problem) {
  platform::WriteErrorLine("randread: " + file + ": " + problem);
  return -1;
}

// "1M:8, 4K:1": the points of a run, as the options write them.
std::string ListPoints(const std::vector<PointFigures>& points) {
  std::string list;
  for (const PointFigures& point : points) {
    list += (list.empty() ? "" : ", ") + NamePoint(point.blockBytes, point.depth);
  }
  return list;
}

// The points this run will measure, before any is.
std::vector<PointFigures> PlannedPoints(const RunOptions& options) {
  std::vector<PointFigures> points;
  if (options.profiles.empty()) {
    PointFigures point;
    point.blockBytes = static_cast<std::uint32_t>(options.blockBytes);
    point.depth = static_cast<std::uint32_t>(options.queueDepth);
    points.push_back(point);
  }
  for (const ProfilePoint& profile : options.profiles) {
    PointFigures point;
    point.blockBytes = profile.blockBytes;
    point.depth = profile.depth;
    points.push_back(point);
  }
  return points;
}

// The comparison after the run; 3 where a point is clearly slower by more
// than --fail-slower asks.
int CompareWithPrevious(const RunOptions& options, OutputFormat format,
                        const PreviousRun& previous, const std::vector<PointFigures>& measured) {
  const std::vector<PointComparison> comparisons = ComparePoints(previous.points, measured);
  if (!ReportComparison(format, options.compareFile, comparisons)) return -1;
  if (options.failSlowerPercent < 0) return 0;
  for (const PointComparison& comparison : comparisons) {
    if (IsSlowerBeyond(comparison, options.failSlowerPercent)) return 3;
  }
  return 0;
}

// Where --cpus names a processor this process may not run on: the line
// that says so; else "". Where the system does not say, the pinning itself
// is refused.
std::string CheckProcessors(const std::vector<int>& asked) {
  std::vector<int> available;
  if (asked.empty() || !platform::ListAvailableProcessors(&available)) return "";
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
int MeasureVolume(const RunOptions& options) {
  const std::string unavailable = CheckProcessors(options.processors);
  if (!unavailable.empty()) {
    platform::WriteErrorLine(unavailable);
    return 2;
  }
  const OutputFormat format = options.json      ? OutputFormat::Json
                              : options.verbose ? OutputFormat::Verbose
                                                : OutputFormat::Text;
  // The compared file is read and checked whole before the device is
  // touched: nothing is measured for a comparison that cannot be made.
  PreviousRun previous;
  bool compare = options.compare;
  if (compare) {
    const std::string problem = ReadPreviousRun(options.compareFile, &previous);
    if (!problem.empty()) return RefuseComparison(options.compareFile, problem);
  }
  // Asked to end while the file was read: the run ends as a key before its
  // first interval ends it, with nothing to compare.
  if (previous.endRequested) compare = false;
  if (compare) {
    const std::vector<PointFigures> planned = PlannedPoints(options);
    if (ComparePoints(previous.points, planned).empty()) {
      return RefuseComparison(options.compareFile, "has no point in common with this run (it has " +
                                                       ListPoints(previous.points) +
                                                       "; this run " + ListPoints(planned) + ")");
    }
  }
  ProbedVolume probed;
  if (!ProbeVolume(options, format, &probed)) return -1;
  const std::int64_t expectedSize = compare ? previous.sizeBytes : 0;

  std::vector<PointFigures> measured;
  if (!options.profiles.empty()) {
    const int status = RunProfiles(options, format, probed, expectedSize, &measured);
    if (status != 0) return status;
  } else {
    PointSettings settings;
    settings.blockBytes = static_cast<std::uint32_t>(options.blockBytes);
    settings.depth = static_cast<std::uint32_t>(options.queueDepth);
    settings.blockBytesGiven = options.blockBytesGiven;
    settings.regionGiven = options.regionGiven;
    settings.regionStart = options.regionOffset;
    settings.regionBytes = options.regionBytes;
    settings.readers = static_cast<std::uint32_t>(options.readers);
    settings.processors = ReaderProcessors(options);
    settings.format = format;
    settings.timeLimitSeconds = options.timeLimitSeconds;
    settings.expectedSizeBytes = expectedSize;
    settings.compareFile = options.compareFile;
    PointFigures figures;
    RunEnding ending = RunEnding::Key;
    if (!MeasurePoint(probed, settings, &figures, &ending)) return -1;
    measured.push_back(figures);
  }
  if (!compare) return 0;
  return CompareWithPrevious(options, format, previous, measured);
}

}  // namespace

bool ProbeVolume(const RunOptions& options, OutputFormat format, ProbedVolume* probed) {
  StepFailure failure;
  if (!ResolveTarget(options.hasPath ? options.path.c_str() : nullptr, &probed->target,
                     &failure)) {
    ReportFailure(format, failure);
    return false;
  }
  const std::string& devicePath = probed->target.devicePath;

  DISK_GEOMETRY_EX geometry;
  if (!GetDriveGeometryEx(devicePath, &geometry)) {
    ReportFailure(format, OnTargetDevice(DescribeLastError("GetDriveGeometryEx() failed"),
                                         probed->target));
    return false;
  }
  probed->drive = DriveInfo{geometry.DiskSize.QuadPart, geometry.Geometry.BytesPerSector};
  probed->logicalSectorBytes = geometry.Geometry.BytesPerSector;

  STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR alignment;
  std::memset(&alignment, 0, sizeof alignment);
  if (!DetectSectorSize(devicePath, &alignment)) {
    if (!ReportNote(format, DescribeLastError("DetectSectorSize() error"))) return false;
  } else if (alignment.BytesPerPhysicalSector != 0) {
    probed->drive.SectorSize = alignment.BytesPerPhysicalSector;
  }
  return true;
}

bool MeasurePoint(const ProbedVolume& probed, const PointSettings& settings, PointFigures* figures,
                  RunEnding* endedBy) {
  ReadPlan plan;
  plan.blockBytes = settings.blockBytes;
  plan.depth = settings.depth;
  plan.blockBytesGiven = settings.blockBytesGiven;
  plan.regionGiven = settings.regionGiven;
  plan.regionStart = settings.regionStart;
  plan.regionBytes = settings.regionBytes;
  plan.readers = settings.readers;
  plan.processors = settings.processors;
  DriveInfo drive = probed.drive;
  const ResolvedTarget& target = probed.target;
  // Declared in this order so that the reader's memory is released before
  // the handle on every return.
  const DeviceHandle device = OpenDeviceForRead(target.devicePath, IsQueued(plan));
  if (!device) {
    ReportFailure(settings.format,
                  OnTargetDevice(DescribeLastError("CreateFile() failed"), target));
    return false;
  }
  BoundDiskSizeByVolumeLength(device, &drive);
  if (settings.expectedSizeBytes != 0 && drive.DiskSize != settings.expectedSizeBytes) {
    platform::ShowProgress("");
    RefuseComparison(settings.compareFile,
                     "is a run of a device of " + std::to_string(settings.expectedSizeBytes) +
                         " bytes; this one has " + std::to_string(drive.DiskSize));
    return false;
  }
  for (const StepFailure& refused : {CheckBlockSizeFits(plan, drive, probed.logicalSectorBytes),
                                     CheckRegionFits(plan, drive)}) {
    if (refused.message.empty()) continue;
    if (settings.profile != nullptr) platform::ShowProgress("");
    ReportFailure(settings.format, OnTargetDevice(refused, target));
    return false;
  }
  if (plan.readers > 1) {
    return IsQueued(plan) ? MeasureVolumeWithReaders<QueuedReader>(device, drive, plan, settings,
                                                                   target, figures, endedBy)
                          : MeasureVolumeWithReaders<SynchronousReader>(
                                device, drive, plan, settings, target, figures, endedBy);
  }
  if (IsQueued(plan)) {
    QueuedReader reader(device, plan, drive);
    return MeasureVolumeWith(&reader, device, drive, plan, settings, target, figures, endedBy);
  }
  SynchronousReader reader(device, plan, drive);
  return MeasureVolumeWith(&reader, device, drive, plan, settings, target, figures, endedBy);
}

int RunBenchmark(int argc, char** argv) {
  // The first look at the run's signals, before anything else: from here on
  // SIGINT and SIGTERM (Ctrl+C on Windows) end the run as a key does at any
  // stage, and one that came already stays asked for.
  platform::TakeRunSignal();
  RunOptions options;
  const std::string usageError = ParseOptions(argc, argv, &options);
  if (!usageError.empty()) {
    platform::WriteErrorLine(usageError);
    return 2;
  }
  if (options.help) return CheckWrite(platform::printf("%s", DescribeUsage().c_str())) ? 0 : -1;
  if (options.version) {
    return CheckWrite(platform::printf("randread %s\n", RANDREAD_VERSION)) ? 0 : -1;
  }
  return MeasureVolume(options);
}
