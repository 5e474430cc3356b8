/*
 * Recognises throughput lines and checks the order in which a run prints them.
 */
#include "support/rate_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace test_support {

bool IsRateLine(const std::string& text) {
  static const std::regex kRate("^[0-9]+\\.[0-9]{6} MB/s$");
  return std::regex_match(text, kRate);
}

// strtod stops at the first character that is not part of a number, so the unit after the rate is
// ignored.
double RateOf(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::vector<std::string> TextsOf(const std::vector<ArrivedLine>& lines) {
  std::vector<std::string> texts;
  for (const ArrivedLine& line : lines) texts.push_back(line.text);
  return texts;
}

std::string AsTerminalText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void ExpectIntervalsThenAverage(const std::vector<std::string>& lines, std::size_t leastIntervals) {
  // A failed ASSERT returns here, which keeps the subtraction below from wrapping. Five lines mean
  // three intervals at 0 to 2, the empty line at 3 and the average at 4.
  ASSERT_GE(lines.size(), leastIntervals + 2) << AsTerminalText(lines);
  const std::size_t intervals = lines.size() - 2;
  for (std::size_t i = 0; i < intervals; ++i) {
    EXPECT_TRUE(IsRateLine(lines[i])) << "line " << i << ": " << lines[i];
  }
  EXPECT_EQ(lines[intervals], "");
  EXPECT_TRUE(IsRateLine(lines.back())) << lines.back();
}

}  // namespace test_support
