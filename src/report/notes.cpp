/*
 * Turns the statistics of a finished run into the sentences a reader needs beside the rate.
 * NotesOf goes through its conditions one after another and appends a sentence for each that
 * holds, so the order of the tests is the order of the notes. The keep-up sentence comes from
 * KeepUpNote, which a caller can also ask for alone. Nothing is written out or kept between calls:
 * the caller gets the strings. A null volume silences the notes on the link and the loop device.
 */
#include "report/notes.h"

#include <cstdio>

namespace {

// Every argument goes in as a double, so `format` may hold %f conversions alone, at most two; with
// one, `b` is passed and ignored, as printf allows. A literal percent sign must be written %%.
std::string Format(const char* format, double a, double b = 0) {
  // snprintf cuts a longer sentence at 255 characters, so a new note has to fit with its figures
  // filled in.
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

std::string KeepUpNote(const RunStatistics& statistics) {
  // A run that asked for no rate cannot fall behind one, so the pacing is tested before
  // DeviceKeptUp is asked.
  if (!statistics.pacing.Paced() || DeviceKeptUp(statistics)) return "";
  const Tally& totals = statistics.totals;
  char text[320];
  // The casts match the varargs: %llu needs an unsigned long long whatever type the backlog has.
  // The wait is kept in nanoseconds, so 2500000 prints as 2.500 ms.
  std::snprintf(text, sizeof text,
                "The device did not keep up: it gave %.0f of the %.0f reads/s asked; %llu reads "
                "were waiting to go out at the end, and one waited %.3f ms; response times then "
                "grow with the run's length and do not settle.",
                ReadsPerSecondOf(totals), statistics.pacing.readsPerSecond,
                static_cast<unsigned long long>(totals.pacing.backlog),
                static_cast<double>(totals.pacing.mostLateNanoseconds) / 1e6);
  return text;
}

std::vector<std::string> NotesOf(const RunStatistics& statistics, const RunFigures& figures,
                                 const platform::VolumeDescription* volume) {
  std::vector<std::string> notes;
  const std::string keepUp = KeepUpNote(statistics);
  if (!keepUp.empty()) notes.push_back(keepUp);
  const double zeroShare = figures.zeroFilledShare;
  // Strictly above: a share of exactly 0.05 gives no note, 0.07 gives "7.0%". The two processor
  // shares below are noted from their thresholds on.
  if (zeroShare > kZeroFilledShareNoted) {
    notes.push_back(
        Format("%.1f%% of the blocks read were all zeros: the rate may be too high, because such "
               "space may be answered without reading the media.",
               100 * zeroShare));
  }
  if (statistics.totals.shortReads > 0) {
    notes.push_back(std::to_string(statistics.totals.shortReads) +
                    " reads returned fewer bytes than asked: the device may have shrunk or ends "
                    "early.");
  }
  const OtherIo& others = statistics.totals.otherIo;
  if (OthersSurelyUsed(others)) {
    notes.push_back(Format(
        "Others read %.1f MiB and wrote %.1f MiB on the device during the measured "
        "intervals: the rate was shared with them.",
        MebibytesOf(others.readBytes), MebibytesOf(others.writeBytes)));
  }
  const ProcessorUse& processor = statistics.totals.processor;
  const double running = ShareOf(processor.running);
  // A share that is not a number fails this comparison, and the one for waiting, so it gives no
  // note.
  if (running >= kRunningShareNoted) {
    notes.push_back(Format("The readers were running on a processor %.1f%% of the time: the "
                           "processor, not the device, may have limited this run; try more "
                           "readers (-j) or a larger block (-b).",
                           100 * running));
  }
  const double waiting = ShareOf(processor.waiting);
  if (waiting >= kWaitingShareNoted) {
    notes.push_back(Format("The readers waited %.1f%% of the time for a processor that other "
                           "work held: the rate may be lower than the device alone would give.",
                           100 * waiting));
  }
  const Confidence& confidence = figures.confidence;
  if (confidence.known && confidence.halfWidthPercent > kHalfWidthPercentNoted) {
    notes.push_back(
        Format("The average is known only to within %.1f%% (95%% confidence): run longer.",
               confidence.halfWidthPercent));
  }
  const RunEnd& end = statistics.end;
  const std::uint64_t counted = statistics.totals.bytes;
  // The threshold is a share of the bytes counted, while the share printed is of both together.
  // With 64 MiB in flight and 576 MiB counted, 64 is above 28.8 and the note says 64 / 640, 10%.
  // With nothing counted, any bytes in flight pass and the share is 100%. The strict comparison
  // also keeps the divisor above zero.
  if (end.readsInFlight > 0 &&
      static_cast<double>(end.bytesInFlight) > kInFlightShareNoted * static_cast<double>(counted)) {
    // What was in flight at the end is about what the queue took to fill
    // at the start: the device's work that no completed interval shows.
    const double share = static_cast<double>(end.bytesInFlight) /
                         static_cast<double>(end.bytesInFlight + counted);
    notes.push_back(std::to_string(end.readsInFlight) +
                    Format(" reads (%.1f MiB) were in flight at the end, against %.1f MiB counted",
                           MebibytesOf(end.bytesInFlight), MebibytesOf(counted)) +
                    ": the run was too short for its queue, whose filling the first interval "
                    "waited for, and the rate may be low by up to " +
                    Format("%.0f%%; run longer or with a shallower queue.", 100 * share));
  }
  if (end.readsLeft > 0) {
    notes.push_back(std::to_string(end.readsLeft) +
                    " reads were still in flight a second after the end and were left to the "
                    "device, which would not give them up.");
  }
  // Zero stands for no description as well as for a link of unknown speed; the test for link > 0
  // below then drops the note, which any rate would otherwise set off.
  const double link = volume != nullptr ? MebibytesOf(volume->linkBytesPerSecond) : 0;
  const double fastest = statistics.totals.fastestMebibytesPerSecond;
  if (link > 0 && fastest > link) {
    notes.push_back(Format("%.1f MiB/s is more than the device's link carries (%.1f MiB/s): the "
                           "reads were answered by a cache or the volume is not what it seems.",
                           fastest, link));
  }
  // Only a plain 0 counts as buffered; a negative value means the system did not say, and gives no
  // note.
  if (volume != nullptr && volume->loop && volume->loopDirectIo == 0) {
    notes.push_back("The loop device reads its backing file " + volume->loopBackingFile +
                    " without direct I/O: the page cache under it answers repeat reads.");
  }
  return notes;
}
