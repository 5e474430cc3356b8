// An earlier run read back from its JSON Lines, for a comparison: its
// device and each point's figures, checked line by line against what the
// run itself would have written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.h"
#include "record/comparison.h"

struct PreviousRun {
  std::string version;
  std::string device;
  std::int64_t sizeBytes = 0;
  bool profiles = false;  // a profiles run, else a single run
  // The reading stopped short because the run was asked to end (SIGINT,
  // SIGTERM): nothing is known of the run, and nothing is refused.
  bool endRequested = false;
  std::vector<PointFigures> points;
};

// Reads the JSON Lines run in `path`. Returns "" when it is a whole, unedited
// run of this version, else why it cannot be used, as the end of a line:
// "is empty", "is not a randread JSON run", "does not add up (...)".
std::string ReadPreviousRun(platform::System& system, const std::string& path, PreviousRun* run);

// The same, over the file's text.
std::string ParsePreviousRun(const std::string& text, PreviousRun* run);
