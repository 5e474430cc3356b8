#include "report/reporter.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "report/report_formats.h"
#include "report/writing.h"

namespace {

// When each event is written, in whichever format: what the formats' lines
// need of the events before (the profile, the point's device), and a
// profiles run's status line, which every line written clears first
// (ReportOutput) and each profile's interval shows again.
class RunReporter final : public Reporter {
 public:
  RunReporter(OutputFormat format, platform::System& system) : output_(system) {
    format_ = format == OutputFormat::Json
                  ? MakeJsonFormat(output_)
                  : MakeTextFormat(output_, format == OutputFormat::Verbose);
  }

  void BeginProfiles(const std::vector<std::string>& names) override {
    context_.profiles = names;
  }

  void BeginProfile(const ProfileTag& profile) override {
    profile_ = profile;
    context_.profile = &*profile_;
    ShowProgress(static_cast<double>(profile.seconds));
  }

  bool Start(const RunStart& start) override {
    point_ = Point{};
    point_->device = start.device;
    if (start.volume != nullptr) point_->volume = *start.volume;
    if (start.queue != nullptr) point_->queue = *start.queue;
    point_->regionGiven = start.point.region.given;
    context_.volume = point_->volume ? &*point_->volume : nullptr;
    context_.queue = point_->queue ? &*point_->queue : nullptr;
    context_.regionGiven = start.point.region.given;
    context_.pacing = start.point.pacing;
    // A profiles run's start is its first profile's; the others' differ
    // only where their summaries say.
    if (!context_.profiles.empty() && startWritten_) return true;
    startWritten_ = true;
    return format_->Start(start, context_);
  }

  bool Interval(const IntervalRecord& interval) override {
    if (!format_->Interval(interval, context_)) return false;
    if (profile_) ShowProgress(static_cast<double>(profile_->seconds) - interval.endSeconds);
    return true;
  }

  bool Summary(const RunStatistics& statistics, RunEnding endedBy) override {
    const bool written = format_->Summary(statistics, endedBy, context_);
    EndPoint();
    return written;
  }

  bool Failure(const StepFailure& failure) override {
    const bool written = format_->Failure(
        point_ && failure.device.empty() ? OnDevice(failure, point_->device) : failure);
    EndPoint();
    return written;
  }

  bool Note(const StepFailure& note) override { return format_->Note(note); }

  bool Profiles(const std::vector<PointFigures>& profiles) override {
    // The table is the run's last word: no status line after it.
    profile_.reset();
    context_.profile = nullptr;
    const bool written = format_->Profiles(profiles);
    output_.ClearStatus();
    return written;
  }

  bool Comparison(const std::string& file,
                  const std::vector<PointComparison>& comparisons) override {
    return format_->Comparison(file, comparisons);
  }

  void RefusedComparison(const std::string& file, const std::string& problem) override {
    output_.WriteErrorLine("randread: " + file + ": " + problem);
  }

 private:
  // What a point's lines need of its start, kept until its summary or
  // failure.
  struct Point {
    std::string device;
    std::optional<platform::VolumeDescription> volume;
    std::optional<platform::ReadQueueSetup> queue;
    bool regionGiven = false;
  };

  void EndPoint() {
    point_.reset();
    context_.volume = nullptr;
    context_.queue = nullptr;
    context_.regionGiven = false;
    context_.pacing = Pacing{};
  }

  // "randread: profile 2 of 4, 1M:1, 3 s left".
  void ShowProgress(double secondsLeft) {
    const double whole = std::ceil(secondsLeft);
    output_.ShowStatus("randread: profile " + std::to_string(profile_->number) + " of " +
                       std::to_string(profile_->count) + ", " + profile_->point.Name() + ", " +
                       std::to_string(whole > 0 ? static_cast<long long>(whole) : 0) +
                       " s left");
  }

  ReportOutput output_;
  std::unique_ptr<ReportFormat> format_;
  ReportContext context_;
  std::optional<ProfileTag> profile_;
  std::optional<Point> point_;
  bool startWritten_ = false;
};

}  // namespace

std::unique_ptr<Reporter> MakeReporter(OutputFormat format, platform::System& system) {
  return std::make_unique<RunReporter>(format, system);
}
