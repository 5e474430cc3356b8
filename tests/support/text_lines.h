// Text as tests read it back: trimmed, cut into lines, or read whole from a
// file. The one place that knows how.
#pragma once

#include <string>
#include <vector>

namespace test_support {

enum class TrimEnds {
  Both,
  Back,  // the end only: a line's "\r" before its "\n", and nothing at its start
};

// `text` without the `characters` at its ends.
std::string Trimmed(const std::string& text, const std::string& characters = " \t\r\n",
                    TrimEnds ends = TrimEnds::Both);

// The lines of `text`, cut at each "\n" and without it; what follows the
// last "\n", when anything does, is a line too.
std::vector<std::string> SplitLines(const std::string& text);

// The file's bytes; "" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace test_support
