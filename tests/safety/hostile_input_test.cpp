// Arguments a careless or hostile caller can hand the real program: bytes
// that are no text, format directives, very long names. Each ends with one
// clear line and exit status 255: no crash, no signal, nothing on standard
// error. In the sanitized build the same runs also show that these exits
// leak nothing and do nothing undefined, since any report would land in the
// output. (A deleted working directory is in linux_body_test.cpp.)
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sanitized_command.h"
#include "support/scratch.h"

namespace {

struct HostileArgument {
  const char* name;
  std::string argument;
  const char* output;
};

void PrintTo(const HostileArgument& hostile, std::ostream* out) { *out << hostile.name; }

class HostileArgumentTest : public ::testing::TestWithParam<HostileArgument> {};

TEST_P(HostileArgumentTest, EndsWithOneLineAndStatus255) {
  const HostileArgument& c = GetParam();
  const test_support::CommandResult run =
      test_support::RunCommand(SanitizedCommand({RANDREAD_BINARY, c.argument}));

  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 255) << "-1 means it ended by a signal";
  // Standard output and standard error together: exactly the one line.
  EXPECT_EQ(run.output, c.output);
}

const std::string kLong(100000, 'A');

INSTANTIATE_TEST_SUITE_P(
    Arguments, HostileArgumentTest,
    ::testing::Values(
        HostileArgument{"NotUtf8", "\xff\xfe\x80:", "GetDriveGeometryEx() failed: 2\n"},
        HostileArgument{"NotUtf8WithoutRoot", "\xc3\x28\xa0\xa1", "invalid argument\n"},
        // An overlong encoding of '/' is no separator here.
        HostileArgument{"OverlongSlash", "\xc0\xaf..\xc0\xaf:", "GetDriveGeometryEx() failed: 2\n"},
        HostileArgument{"FormatString", "%s", "invalid argument\n"},
        HostileArgument{"FormatWrite", "%n", "invalid argument\n"},
        HostileArgument{"FormatHexName", "%x:", "GetDriveGeometryEx() failed: 2\n"},
        HostileArgument{"FormatMix", "%s%n%s%n%99999999f:", "GetDriveGeometryEx() failed: 2\n"},
        HostileArgument{"TerminalEscapes", "\x1b]0;x\x07\x1b[2J:", "GetDriveGeometryEx() failed: 2\n"},
        HostileArgument{"Long", kLong, "invalid argument\n"},
        // Longer than a name can be under /dev: ENAMETOOLONG.
        HostileArgument{"LongName", kLong + ":", "GetDriveGeometryEx() failed: 36\n"},
        HostileArgument{"LongFormatName", std::string(50000, '%') + std::string(50000, 'n') + ":",
                        "GetDriveGeometryEx() failed: 36\n"},
        HostileArgument{"LongNetworkName", "\\\\" + kLong, "GetDriveGeometryEx() failed: 2\n"}),
    [](const ::testing::TestParamInfo<HostileArgument>& param) { return param.param.name; });

}  // namespace
