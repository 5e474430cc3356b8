#include "support/rate_lines.h"

#include <cstdlib>
#include <regex>

namespace test_support {

bool IsRateLine(const std::string& text) {
  static const std::regex kRate("^[0-9]+\\.[0-9]{6} MB/s$");
  return std::regex_match(text, kRate);
}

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

}  // namespace test_support
