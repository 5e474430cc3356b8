// The notes: sentences a reader of the rate should see beside it.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"
#include "record/run_record.h"

// Above these, a note says so.
inline constexpr double kZeroFilledShareNoted = 0.05;
inline constexpr double kHalfWidthPercentNoted = 5.0;
// Reads in flight at the end, as a share of the bytes counted.
inline constexpr double kInFlightShareNoted = 0.05;
// The readers ran on a processor this share of their time or more: the
// processor, not the device, may have set the rate.
inline constexpr double kRunningShareNoted = 0.90;
// The readers waited for a processor this share of their time or more.
inline constexpr double kWaitingShareNoted = 0.10;
// The fastest interval (the average is never faster) above the device's
// link, where the system says what the link carries, is noted.

// Where a paced run's device did not keep up: the rate it gave, what
// waited at the end and the longest wait, and that its response times do
// not settle; else "". The text of a paced run shows it with or without -v.
std::string KeepUpNote(const RunStatistics& statistics);

// The notes a reader of the rate should see, one sentence each, in a fixed
// order; none when nothing calls for one. `volume`: what the system says of
// the device, null where it says nothing.
std::vector<std::string> NotesOf(const RunStatistics& statistics, const RunFigures& figures,
                                 const platform::VolumeDescription* volume);
