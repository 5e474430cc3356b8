#include "report/notes.h"

#include <cstdio>

namespace {

std::string Format(const char* format, double a, double b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

std::vector<std::string> NotesOf(const RunStatistics& statistics,
                                 const platform::VolumeDescription* volume) {
  std::vector<std::string> notes;
  const double zeroShare = ZeroFilledShareOf(statistics.totals);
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
  if (others.readBytes + others.writeBytes > 0) {
    notes.push_back(Format(
        "Others read %.1f MiB and wrote %.1f MiB on the device during the measured "
        "intervals: the rate was shared with them.",
        MebibytesOf(others.readBytes), MebibytesOf(others.writeBytes)));
  }
  const Confidence confidence = ConfidenceOf(statistics.history);
  if (confidence.known && confidence.halfWidthPercent > kHalfWidthPercentNoted) {
    notes.push_back(
        Format("The average is known only to within %.1f%% (95%% confidence): run longer.",
               confidence.halfWidthPercent));
  }
  if (volume != nullptr && volume->loop && volume->loopDirectIo == 0) {
    notes.push_back("The loop device reads its backing file " + volume->loopBackingFile +
                    " without direct I/O: the page cache under it answers repeat reads.");
  }
  return notes;
}
