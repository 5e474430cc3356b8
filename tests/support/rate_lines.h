// The program's throughput lines, as tests read them back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/terminal_session.h"

namespace test_support {

// A line "%f MB/s" prints: digits, a point, six decimals, " MB/s".
bool IsRateLine(const std::string& text);

// The number on a rate line.
double RateOf(const std::string& text);

std::vector<std::string> TextsOf(const std::vector<ArrivedLine>& lines);

// The lines as a terminal shows them: each ended by "\r\n".
std::string AsTerminalText(const std::vector<std::string>& lines);

// The lines of a run ended by a key, --time or a signal that asks for the
// end: at least `leastIntervals` rate lines, an empty line, the average.
// Fails fatally when there are too few lines (ASSERT_NO_FATAL_FAILURE stops
// the caller there too).
void ExpectIntervalsThenAverage(const std::vector<std::string>& lines, std::size_t leastIntervals);

}  // namespace test_support
