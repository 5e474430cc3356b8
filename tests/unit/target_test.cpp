/*
 * Checks how a command-line argument, or the current directory when there is none, turns into a
 * device path: the prefix `\\.\` followed by the root name of the path. The tests run against a
 * fake system whose model supplies the current directory and records the printed output, the calls
 * made and the paths offered for qualification. ResolveDevicePath takes argc and argv and is
 * judged by its return value and what it prints, while ResolveTarget takes one path and hands back
 * a StepFailure. The last test covers how such a failure is then tied to the target's device or
 * path.
 */
#include "volume/target.h"

#include <gtest/gtest.h>

#include "platform/fake/world.h"

namespace {

struct RootCase {
  const char* argument;
  const char* devicePath;  // nullptr: rejected as an invalid argument
};

class ResolveDevicePathTest : public ::testing::TestWithParam<RootCase> {};

// A resolved path must come with no output and a rejected argument with exactly one line, so the
// two outcomes cannot be mixed.
TEST_P(ResolveDevicePathTest, FormsTheDevicePathFromTheRootName) {
  const RootCase& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  char program[] = "randread";
  // argv holds pointers to writable characters, so the constant text of the case is copied into a
  // string that outlives the call. The array ends in nullptr, as the one given to main does.
  std::string argument = c.argument;
  char* argv[] = {program, &argument[0], nullptr};
  // No case expects this text, so a call that returned true without writing the path would fail
  // the comparison.
  std::string devicePath = "untouched";

  const bool resolved = ResolveDevicePath(world.system(), 2, argv, &devicePath);

  if (c.devicePath != nullptr) {
    EXPECT_TRUE(resolved);
    EXPECT_EQ(devicePath, c.devicePath);
    EXPECT_EQ(fake.output, "");
  } else {
    EXPECT_FALSE(resolved);
    EXPECT_EQ(fake.output, "invalid argument\n");
  }
  EXPECT_TRUE(fake.LogOf("ResolveVolume(null)").empty()) << "the current directory unasked";
}

// The root name is kept exactly as typed, in letter case and slash style: `c:rel` gives `c:` and
// `//server/share` gives `//server`. It may be longer than a drive letter, and the path need not
// exist. Two leading separators followed by a name make a network root, so `\\server\share\x`
// becomes `\\.\` plus `\\server`, but three separators are rejected. A colon with nothing before
// it names no root either. The percent signs and the bytes 0xff 0xfe must come through unchanged,
// neither read as a format nor converted.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ResolveDevicePathTest,
    ::testing::Values(RootCase{R"(C:\dir\f)", R"(\\.\C:)"}, RootCase{"C:", R"(\\.\C:)"},
                      RootCase{"c:rel", R"(\\.\c:)"}, RootCase{"C:/dir", R"(\\.\C:)"},
                      RootCase{"prn:", R"(\\.\prn:)"},
                      RootCase{R"(\\server\share\x)", R"(\\.\\\server)"},
                      RootCase{"//server/share", R"(\\.\//server)"},
                      RootCase{R"(\\?\C:\x)", R"(\\.\\\?)"},
                      RootCase{R"(D:\does\not\exist.txt)", R"(\\.\D:)"},
                      RootCase{"sdb1:", R"(\\.\sdb1:)"},
                      RootCase{"nvme0n1p2:/any/path", R"(\\.\nvme0n1p2:)"},
                      RootCase{"%s%n%x:", R"(\\.\%s%n%x:)"},
                      RootCase{"\xff\xfe:", "\\\\.\\\xff\xfe:"},
                      RootCase{R"(\dir)", nullptr}, RootCase{"/", nullptr},
                      RootCase{R"(\\\x)", nullptr}, RootCase{R"(rel\x)", nullptr},
                      RootCase{"C", nullptr}, RootCase{R"(.\x)", nullptr},
                      RootCase{"..", nullptr}, RootCase{"", nullptr},
                      RootCase{"/mnt/data", nullptr}, RootCase{"%s%n", nullptr},
                      RootCase{":", nullptr}, RootCase{":rel", nullptr},
                      RootCase{":/x", nullptr}));

// The first argument decides even though the third, `F:`, would also resolve, and the relative
// second one is not reported as invalid.
TEST(ResolveDevicePathTest, LaterArgumentsChangeNothing) {
  platform::fake::World world;
  char program[] = "randread", first[] = "E:\\x", second[] = "rel", third[] = "F:";
  char* argv[] = {program, first, second, third, nullptr};
  std::string devicePath;
  ASSERT_TRUE(ResolveDevicePath(world.system(), 4, argv, &devicePath));
  EXPECT_EQ(devicePath, R"(\\.\E:)");
}

// With argc at 1 the path comes from the model's current directory, and a name such as `sdc2:` is
// cut from it just as from an argument.
TEST(ResolveDevicePathTest, WithoutArgumentUsesTheCurrentDirectory) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  char program[] = "randread";
  char* argv[] = {program, nullptr};
  std::string devicePath;

  fake.currentDirectory = "sdc2:/home/user";
  ASSERT_TRUE(ResolveDevicePath(world.system(), 1, argv, &devicePath));
  EXPECT_EQ(devicePath, R"(\\.\sdc2:)");

  // A directory with no root name is not rejected here; its device path is
  // the prefix alone, which no open accepts.
  fake.currentDirectory = "/run/user";
  ASSERT_TRUE(ResolveDevicePath(world.system(), 1, argv, &devicePath));
  EXPECT_EQ(devicePath, R"(\\.\)");
  // Both calls share one world, so this covers the output of the two together.
  EXPECT_EQ(fake.output, "");
}

// One operation, ResolveVolume, stands behind all three messages. The printed line must name the
// step that failed inside it and end with the fault's code, here 2.
TEST(ResolveDevicePathTest, ReportsAFailedPathQueryWithItsCode) {
  struct Failure {
    const char* operation;
    int argc;
    const char* line;
  };
  for (const Failure& f :
       {Failure{"GetCurrentDirectory", 1, "GetCurrentDirectory() failed: 2\n"},
        Failure{"MultiByteToWideChar", 2, "MultiByteToWideChar() failed: 2\n"},
        Failure{"WideCharToMultiByte", 2, "WideCharToMultiByte() failed: 2\n"}}) {
    // A new world for each failure keeps the fault count and the output from carrying over to the
    // next one.
    platform::fake::World world;
    platform::fake::Model& fake = world.model;
    platform::fake::Fault fault;
    fault.operation = platform::fake::Operation::ResolveVolume;
    fault.code = 2;
    // Selects which step within the resolution is reported as failed.
    fault.resolving = f.operation;
    world.faults.Fail(fault);
    char program[] = "randread", argument[] = "C:\\x";
    // The argument stays in argv even when argc is 1, so argc is all that tells the
    // current-directory case from the others.
    char* argv[] = {program, argument, nullptr};
    std::string devicePath;
    EXPECT_FALSE(ResolveDevicePath(world.system(), f.argc, argv, &devicePath));
    // Proves that the failure came from the injected fault and that the query was not tried a
    // second time.
    EXPECT_EQ(world.faults.Fired(), 1u) << f.line;
    EXPECT_EQ(fake.output, f.line);
  }
}

// The first argument is 99,999 letters and a colon, so the whole of it is the root name and must
// survive uncut behind the prefix. The second has no colon and is rejected like any short relative
// path.
TEST(ResolveDevicePathTest, AVeryLongArgumentIsHandled) {
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  char program[] = "randread";
  std::string drive(100000, 'a');
  drive.back() = ':';
  std::string relative(100000, 'r');
  std::string devicePath;

  char* withRoot[] = {program, &drive[0], nullptr};
  ASSERT_TRUE(ResolveDevicePath(world.system(), 2, withRoot, &devicePath));
  EXPECT_EQ(devicePath, "\\\\.\\" + drive);

  char* withoutRoot[] = {program, &relative[0], nullptr};
  EXPECT_FALSE(ResolveDevicePath(world.system(), 2, withoutRoot, &devicePath));
  EXPECT_EQ(fake.output, "invalid argument\n");
}

// A path without a root name is given one by the system where its users
// name volumes by such paths (absolute paths on Linux); Windows gives none,
// as the model does for a path it does not list.
struct QualifiedCase {
  const char* name;
  const char* argument;  // nullptr: the current directory
  bool qualifyFails;     // no device holds the path: 19
  const char* devicePath;
  const char* line;  // printed by the failed resolution; "" for none
  std::uint32_t noDeviceCode;
  std::vector<std::string> asked;  // to be qualified
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const QualifiedCase& c, std::ostream* out) { *out << c.name; }

class QualifiedTargetTest : public ::testing::TestWithParam<QualifiedCase> {};

TEST_P(QualifiedTargetTest, APathWithoutRootNameIsQualifiedBySystem) {
  const QualifiedCase& c = GetParam();
  platform::fake::World world;
  platform::fake::Model& fake = world.model;
  fake.currentDirectory = "/srv/here";
  fake.qualifiedPaths["/mnt/data/new"] = "sdb1:/mnt/data/new";
  fake.qualifiedPaths["/srv/here"] = "md0:/srv/here";
  fake.qualifiedPaths["//mnt/data/new"] = "sdb1://mnt/data/new";
  fake.qualifiedPaths[R"(/\tmp)"] = R"(vda1:/\tmp)";
  // The model looks a path up by the text it is asked about, so the key has to be the argument
  // itself or, without one, the current directory set above.
  if (c.qualifyFails) fake.pathsOnNoDevice[c.argument != nullptr ? c.argument : "/srv/here"] = 19;
  ResolvedTarget target;
  target.noDeviceCode = 7;  // overwritten
  StepFailure failure;

  const bool resolved = ResolveTarget(world.system(), c.argument, &target, &failure);

  // An empty expected line stands for success, which includes the cases where no device holds the
  // path.
  EXPECT_EQ(resolved, *c.line == '\0');
  if (resolved) {
    EXPECT_EQ(target.devicePath, c.devicePath);
    // The target keeps the path as it was given. The root name added by the system shows up in
    // devicePath alone.
    EXPECT_EQ(target.path, c.argument != nullptr ? c.argument : "/srv/here");
    EXPECT_EQ(target.noDeviceCode, c.noDeviceCode);
    EXPECT_EQ(target.noDeviceWhy, c.noDeviceCode != 0 ? "error 19" : "");
  } else {
    EXPECT_EQ(failure.message, c.line);
  }
  // Compares the whole list, so a path offered twice, or one offered although it already names its
  // root, fails the case.
  EXPECT_EQ(fake.qualifying, c.asked);
}

// `/mnt/data/new` is qualified as `sdb1:/mnt/data/new`, which yields `\\.\sdb1:`. When no device
// holds it, resolution still succeeds with the bare prefix, and code 19 is kept in the target.
// `data/x` and `\\server\share` are offered too but come back unchanged: the first has no root
// name and fails, the second resolves by its network name.
INSTANTIATE_TEST_SUITE_P(
    Paths, QualifiedTargetTest,
    ::testing::Values(
        QualifiedCase{"Qualified", "/mnt/data/new", false, R"(\\.\sdb1:)", "", 0,
                      {"/mnt/data/new"}},
        QualifiedCase{"NoDeviceHoldsIt", "/mnt/data/new", true, R"(\\.\)", "", 19,
                      {"/mnt/data/new"}},
        QualifiedCase{"LeftAsItIs", "data/x", false, "", "invalid argument", 0, {"data/x"}},
        // Offered as well: on Linux //x is /x, not a network name, and a
        // backslash is a name's own character.
        QualifiedCase{"DoubleSlash", "//mnt/data/new", false, R"(\\.\sdb1:)", "", 0,
                      {"//mnt/data/new"}},
        QualifiedCase{"DoubleSlashOnNoDevice", "//mnt/data/new", true, R"(\\.\)", "", 19,
                      {"//mnt/data/new"}},
        QualifiedCase{"SlashBackslash", R"(/\tmp)", false, R"(\\.\vda1:)", "", 0, {R"(/\tmp)"}},
        QualifiedCase{"NetworkNameLeftAsItIs", R"(\\server\share)", false, R"(\\.\\\server)",
                      "", 0, {R"(\\server\share)"}},
        QualifiedCase{"RootNamed", "sdc:/mnt/data/new", false, R"(\\.\sdc:)", "", 0, {}},
        QualifiedCase{"DriveNamed", R"(D:\x)", false, R"(\\.\D:)", "", 0, {}},
        QualifiedCase{"CurrentDirectory", nullptr, false, R"(\\.\md0:)", "", 0, {"/srv/here"}},
        QualifiedCase{"CurrentDirectoryOnNoDevice", nullptr, true, R"(\\.\)", "", 19,
                      {"/srv/here"}}),
    [](const ::testing::TestParamInfo<QualifiedCase>& c) { return std::string(c.param.name); });

// With a device known, the failure carries the device and leaves the path empty, although the
// target has one. Without a device it carries the path and the reason none was found. The message
// keeps the code of the call that failed, 2, apart from the target's own 19.
TEST(QualifiedTargetTest, AFailureNamesTheDeviceOrThePathWithoutOne) {
  ResolvedTarget onDevice{"/dev/sdb1", "/mnt/data", 0, ""};
  const StepFailure named = OnTargetDevice(DescribeFailure("CreateFile() failed", 13), onDevice);
  EXPECT_EQ(named.device, "/dev/sdb1");
  EXPECT_EQ(named.path, "");
  EXPECT_EQ(named.explanation, "") << "the code's own words, when reported";

  ResolvedTarget onNone{"", "/proc", 19, "No such device"};
  const StepFailure unheld =
      OnTargetDevice(DescribeFailure("GetDriveGeometryEx() failed", 2), onNone);
  EXPECT_EQ(unheld.device, "");
  EXPECT_EQ(unheld.path, "/proc");
  EXPECT_EQ(unheld.explanation, "No such device");
  EXPECT_EQ(unheld.message, "GetDriveGeometryEx() failed: 2");
}

}  // namespace
