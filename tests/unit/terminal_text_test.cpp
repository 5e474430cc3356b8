// The escaping of text taken from the system before it reaches a terminal.
#include "report/terminal_text.h"

#include <gtest/gtest.h>

namespace {

// Both texts are std::string and not plain pointers, so that a case can contain a NUL byte, as
// NulAndDelete does by giving its length of 4.
struct Escaped {
  const char* name;
  std::string raw;
  std::string shown;
};

void PrintTo(const Escaped& c, std::ostream* out) { *out << c.name; }

class EscapeForTerminalTest : public ::testing::TestWithParam<Escaped> {};

TEST_P(EscapeForTerminalTest, ShowsEveryByteATerminalCouldActOnAsAnEscape) {
  const Escaped& c = GetParam();
  EXPECT_EQ(EscapeForTerminal(c.raw), c.shown);
}

// An escaped byte becomes `\x` and two lowercase hex digits. Well-formed UTF-8 passes through,
// except the control characters U+0080 to U+009F: c2 9f is escaped, c2 a0 is not. Malformed input
// is escaped byte by byte, and scanning resumes at the byte that broke the sequence, so in e6 97 z
// the z stays plain, while in c3 1b the 1b gets its own escape. The limits are f4 8f bf bf,
// U+10FFFF, and f4 90 80 80 just above it. Literals such as "\x9b" "31m" are split because a hex
// escape would otherwise swallow the digits after it.
INSTANTIATE_TEST_SUITE_P(
    Bytes, EscapeForTerminalTest,
    ::testing::Values(
        Escaped{"PlainAscii", "/var/tmp/disk 1.img", "/var/tmp/disk 1.img"},
        Escaped{"Empty", "", ""},
        Escaped{"EscapeSequence", "a\x1b]0;owned\x07z", "a\\x1b]0;owned\\x07z"},
        Escaped{"ColourCsi", "\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        Escaped{"CursorMoves", "x\r\x1b[2Ay\b\t\n", "x\\x0d\\x1b[2Ay\\x08\\x09\\x0a"},
        Escaped{"NulAndDelete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        Escaped{"BareC1Csi", "\x9b" "31m", "\\x9b31m"},
        Escaped{"EncodedC1Csi", "\xc2\x9b" "31m", "\\xc2\\x9b31m"},
        Escaped{"LastEncodedC1", "\xc2\x9f", "\\xc2\\x9f"},
        Escaped{"FirstPrintableAfterC1", "\xc2\xa0", "\xc2\xa0"},
        Escaped{"BackslashStays", "\\\\.\\C:", "\\\\.\\C:"},
        Escaped{"ValidTwoBytes", "caf\xc3\xa9", "caf\xc3\xa9"},
        Escaped{"ValidThreeBytes", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
        Escaped{"ValidFourBytes", "\xf0\x9f\x92\xbe", "\xf0\x9f\x92\xbe"},
        Escaped{"HighestCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        Escaped{"Latin1", "caf\xe9!", "caf\\xe9!"},
        Escaped{"LoneContinuation", "a\x80z", "a\\x80z"},
        Escaped{"TruncatedAtEnd", "a\xe6\x97", "a\\xe6\\x97"},
        Escaped{"TruncatedBeforeAscii", "\xe6\x97z", "\\xe6\\x97z"},
        Escaped{"TruncatedBeforeEscape", "\xc3\x1b[m", "\\xc3\\x1b[m"},
        Escaped{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        Escaped{"OverlongEscape", "\xc0\x9b", "\\xc0\\x9b"},
        Escaped{"OverlongThreeBytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        Escaped{"OverlongFourBytes", "\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
        Escaped{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        Escaped{"AboveUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        Escaped{"NeverInUtf8", "\xf5\xff\xfe", "\\xf5\\xff\\xfe"}),
    [](const ::testing::TestParamInfo<Escaped>& param) { return param.param.name; });

}  // namespace
