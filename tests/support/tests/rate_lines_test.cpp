// The tests' reader of randread's output (support/rate_lines.h), on the saved
// runs in fixtures/ that the benchmark harness and the plot script are
// checked on too: the same lines must give the same numbers everywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/rate_lines.h"
#include "support/text_lines.h"

namespace {

using namespace test_support;

// A saved run as the reader sees it: the intervals before the empty line,
// the average after it, and every other line.
struct SavedRun {
  std::vector<double> intervals;
  std::vector<double> averages;
  std::vector<std::string> others;
  std::size_t carriageReturns = 0;  // lines that ended in "\r\n"
  std::size_t lines = 0;
};

SavedRun ReadSavedRun(const std::string& name) {
  const std::string text = ReadWholeFile(std::string(RANDREAD_FIXTURES) + "/" + name);
  SavedRun run;
  bool afterEmptyLine = false;
  for (const std::string& raw : SplitLines(text)) {
    ++run.lines;
    const std::string line = Trimmed(raw, "\r", TrimEnds::Back);
    if (line.size() + 1 == raw.size()) ++run.carriageReturns;
    if (line.empty()) {
      afterEmptyLine = true;
    } else if (IsRateLine(line)) {
      (afterEmptyLine ? run.averages : run.intervals).push_back(RateOf(line));
    } else {
      run.others.push_back(line);
    }
  }
  return run;
}

TEST(RateLines, ASavedRunEndedByAKeyAtATerminal) {
  const SavedRun run = ReadSavedRun("run-by-key.log");
  EXPECT_EQ(run.lines, 12u);
  EXPECT_EQ(run.carriageReturns, run.lines) << "every line ends in \\r\\n";
  EXPECT_EQ(run.intervals, (std::vector<double>{2228, 2177, 2261, 2449, 2393, 2398, 2175, 2217,
                                                2326, 2274}));
  EXPECT_EQ(run.averages, std::vector<double>{2289.8});
  EXPECT_EQ(run.others, std::vector<std::string>());
}

TEST(RateLines, ASavedRunThatFailed) {
  const SavedRun run = ReadSavedRun("run-failed.log");
  EXPECT_EQ(run.lines, 6u);
  EXPECT_EQ(run.carriageReturns, 0u) << "plain \\n line ends";
  EXPECT_EQ(run.intervals, (std::vector<double>{143.25, 151.0, 148.8125, 97.4375}));
  EXPECT_EQ(run.averages, std::vector<double>()) << "a failed run has no average";
  EXPECT_EQ(run.others,
            (std::vector<std::string>{"DetectSectorSize() error: 25", "ReadFile() failed: 5"}));
}

// What the reader must refuse: a rate line is exactly "%f MB/s".
TEST(RateLines, OnlyAnExactRateLineIsOne) {
  EXPECT_TRUE(IsRateLine("0.000000 MB/s"));
  for (const char* text : {"2289.8 MB/s", "2289.800000 MB/s\r", " 1.000000 MB/s",
                           "1.000000 MB/s ", "1.000000 MiB/s", "-1.000000 MB/s", "1.000000MB/s",
                           ""}) {
    EXPECT_FALSE(IsRateLine(text)) << text;
  }
}

}  // namespace
