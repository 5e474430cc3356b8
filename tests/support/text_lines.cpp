/*
 * Cuts and reads text without changing any byte it keeps: the "\r" of a CR-LF line survives
 * SplitLines, and a caller removes it with Trimmed.
 */
#include "support/text_lines.h"

#include <fstream>
#include <iterator>

namespace test_support {

std::string Trimmed(const std::string& text, const std::string& characters, TrimEnds ends) {
  // Searched first, because text made up wholly of `characters` has no end to find; past this
  // check the search for the start must succeed.
  const std::string::size_type end = text.find_last_not_of(characters);
  if (end == std::string::npos) return std::string();
  const std::string::size_type start =
      ends == TrimEnds::Both ? text.find_first_not_of(characters) : 0;
  return text.substr(start, end - start + 1);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  for (std::string::size_type end = text.find('\n'); end != std::string::npos;
       end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // "a\nb" gives two lines, "a\n" only one, and empty text none.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
