// The stand-in's layers: a wrapper hands on what it does not override; the
// model resolves names by the root-name rule, opens, measures and reads its
// devices on its clock and logs each kind of event; faults fail the Nth call
// of an operation once or from then on and count what fired; the turns let
// reader threads read only while the loop waits, each in every wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/fake/world.h"

namespace {

using platform::ErrorCode;
using platform::OpenFor;
using platform::Read;
using platform::ReadStep;
using platform::System;
using platform::Volume;
namespace fake = platform::fake;

// The last fault test resolves nullptr without setting a current directory and expects this path,
// so it must stay the device that the model's initial directory lies on.
const char kDrive[] = R"(\\.\C:)";
// The 64-bit type makes products such as 64 * kMiB 64-bit too, matching the byte counts and
// offsets they are compared with.
constexpr std::int64_t kMiB = 1 << 20;

// A layer that overrides one operation: the rest reaches the model as is.
class Shouting final : public platform::SystemWrapper {
 public:
  using SystemWrapper::SystemWrapper;
  ErrorCode WriteOutput(const std::string& text) override {
    // The added mark makes the override visible from below: the model stores and logs the changed
    // text, so a call that bypassed this layer would show up as a plain "hello".
    return target().WriteOutput(text + "!");
  }
};

TEST(StandInWrapperTest, HandsOnEveryOperationItDoesNotOverride) {
  fake::Model model;
  model.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  Shouting layer(model);
  // Calling through the base reference takes the virtual dispatch that a program holding a System
  // would take, so operations missing from Shouting have to come from SystemWrapper.
  System& system = layer;

  Volume* volume = nullptr;
  ASSERT_EQ(system.OpenVolume(kDrive, OpenFor::kReading, &volume), 0u);
  platform::VolumeGeometry geometry;
  ASSERT_EQ(system.ReadGeometry(volume, &geometry), 0u);
  EXPECT_EQ(geometry.diskBytes, 64 * kMiB);
  EXPECT_EQ(system.WriteOutput("hello"), 0u);
  system.CloseVolume(volume);

  EXPECT_EQ(model.output, "hello!");
  // Comparing the whole log catches a call forwarded twice, dropped or reordered, which the
  // returned codes alone would not show.
  EXPECT_EQ(model.log,
            (std::vector<std::string>{R"(OpenVolume(\\.\C:, reading) -> v1)", "ReadGeometry(v1)",
                                      "WriteOutput(hello!)", "CloseVolume(v1)"}));
  EXPECT_EQ(system.InvalidArgument(), fake::code::kInvalidArgument);
}

struct ResolveCase {
  const char* name;
  // With nullptr the test also expects the resolved path to be currentDirectory, since there is no
  // argument to repeat.
  const char* argument;  // nullptr: the current directory
  const char* currentDirectory;
  // Expected: the device path, or "" where it is refused with `why`.
  const char* devicePath;
  // Compared only when resolution succeeds: a path held by no device still resolves, and carries
  // its reason here as a code.
  ErrorCode noDeviceCode;
  const char* why;
};

class StandInResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(StandInResolveTest, FollowsTheRootNameRuleAndTheQualifiedPaths) {
  const ResolveCase& c = GetParam();
  fake::Model model;
  model.currentDirectory = c.currentDirectory;
  // The part before the colon becomes the device: "sdb1:/mnt/data/new" gives \\.\sdb1:, which
  // deviceNames below turns into /dev/sdb1. The md0 entry has no such name, so its case keeps the
  // form \\.\md0:.
  model.qualifiedPaths["/mnt/data/new"] = "sdb1:/mnt/data/new";
  model.qualifiedPaths["/srv/here"] = "md0:/srv/here";
  model.pathsOnNoDevice["/proc"] = 19;
  model.deviceNames[R"(\\.\sdb1:)"] = "/dev/sdb1";
  platform::ResolvedVolume volume;
  platform::ResolveFailure failure;

  const bool resolved = model.ResolveVolume(c.argument, &volume, &failure);

  // An empty expected path marks a refusal. The assertion stops the test on a mismatch, so the
  // checks below never compare results from the wrong outcome.
  ASSERT_EQ(resolved, *c.devicePath != '\0') << failure.why;
  if (!resolved) {
    // A refusal by the naming rule comes from no failed system call, so operation stays empty. The
    // fault test further down covers the case where it is filled.
    EXPECT_EQ(failure.operation, "");
    EXPECT_EQ(failure.why, c.why);
    return;
  }
  EXPECT_EQ(volume.devicePath, c.devicePath);
  // Resolution keeps the path as the user wrote it; just devicePath is translated.
  EXPECT_EQ(volume.path, c.argument != nullptr ? c.argument : c.currentDirectory);
  EXPECT_EQ(volume.noDeviceCode, c.noDeviceCode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StandInResolveTest,
    ::testing::Values(
        ResolveCase{"Drive", R"(C:\data\file.bin)", "C:\\work", R"(\\.\C:)", 0, ""},
        ResolveCase{"CurrentDirectory", nullptr, "D:\\work", R"(\\.\D:)", 0, ""},
        ResolveCase{"NetworkName", R"(\\server\share\x)", "C:\\work", R"(\\.\\\server)", 0, ""},
        ResolveCase{"QualifiedAsOnLinux", "/mnt/data/new", "C:\\work", "/dev/sdb1", 0, ""},
        ResolveCase{"QualifiedCurrentDirectory", nullptr, "/srv/here", R"(\\.\md0:)", 0, ""},
        ResolveCase{"HeldByNoDevice", "/proc", "C:\\work", R"(\\.\)", 19, ""},
        ResolveCase{"Relative", R"(data\x)", "C:\\work", "", 0, "a relative path names no volume"},
        ResolveCase{"ColonAlone", ":", "C:\\work", "", 0, "no device name before the colon"}),
    [](const ::testing::TestParamInfo<ResolveCase>& c) { return std::string(c.param.name); });

TEST(StandInModelTest, OpensMeasuresAndReadsItsDevicesOnItsClock) {
  fake::Model model;
  // The fourth value is the volume's length. Keeping it below the 64 MiB disk lets the test tell
  // whether a length or an end-of-volume check used the wrong one.
  fake::Device device{64 * kMiB, 512, 4096, 48 * kMiB, nullptr};
  // The fill byte depends on the offset, so the first byte in memory shows whether the model
  // passed on the offset that was asked for.
  device.contents = [](std::int64_t offset, unsigned char* bytes, std::uint32_t length) {
    std::memset(bytes, offset == 0 ? 0x11 : 0x22, length);
  };
  model.AddDevice(kDrive, device);
  // Reads are numbered from 1, so the three successful ones take 5, 10 and 15 ms and leave the
  // clock at 5, 15 and 30.
  model.readMilliseconds = [](std::uint64_t n) { return static_cast<std::int64_t>(n) * 5; };
  // The result is an upper limit on a read's bytes: the huge value leaves a 4096-byte read whole,
  // while 100 cuts the second one short.
  model.readLength = [](std::uint64_t n) { return n == 2 ? 100u : 0xFFFFFFFFu; };

  Volume* missing = nullptr;
  EXPECT_EQ(model.OpenVolume(R"(\\.\Z:)", OpenFor::kGeometry, &missing), fake::code::kNoSuchDevice);
  EXPECT_EQ(missing, nullptr);
  Volume* probe = nullptr;
  // Opened for geometry, this handle may read the alignment but not the length, which is refused
  // below. It takes the name v1, so the reading handle becomes v2.
  ASSERT_EQ(model.OpenVolume(kDrive, OpenFor::kGeometry, &probe), 0u);
  platform::VolumeAlignment alignment;
  ASSERT_EQ(model.ReadAlignment(probe, &alignment), 0u);
  EXPECT_EQ(alignment.bytesPerLogicalSector, 512u);
  EXPECT_EQ(alignment.bytesPerPhysicalSector, 4096u);
  std::int64_t length = 0;
  EXPECT_EQ(model.ReadVolumeLength(probe, &length), fake::code::kAccessDenied)
      << "the length needs a volume opened for reading";
  model.CloseVolume(probe);

  Volume* volume = nullptr;
  ASSERT_EQ(model.OpenVolume(kDrive, OpenFor::kReading, &volume), 0u);
  ASSERT_EQ(model.ReadVolumeLength(volume, &length), 0u);
  EXPECT_EQ(length, 48 * kMiB) << "the volume, shorter than its disk";
  auto* memory = static_cast<unsigned char*>(model.AllocateAligned(4096));
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 4096, 0u);

  Read read;
  read.data = memory;
  read.bytesAsked = 4096;
  EXPECT_EQ(model.ReadAt(volume, &read), ReadStep::kNone);
  EXPECT_EQ(read.bytesRead, 4096u);
  EXPECT_EQ(memory[0], 0x11);
  EXPECT_EQ(model.NowMilliseconds(), 5);
  read.offset = 8192;
  EXPECT_EQ(model.ReadAt(volume, &read), ReadStep::kNone);
  EXPECT_EQ(read.bytesRead, 100u) << "a short read, as readLength says";
  EXPECT_EQ(memory[0], 0x22);
  // Just 1024 bytes remain before the 48 MiB end, so a 4096-byte request returns 1024 although
  // readLength sets no limit on this third read.
  read.offset = 48 * kMiB - 1024;
  EXPECT_EQ(model.ReadAt(volume, &read), ReadStep::kNone);
  EXPECT_EQ(read.bytesRead, 1024u) << "reads end at the volume's end";
  EXPECT_EQ(model.NowMilliseconds(), 5 + 10 + 15);
  // A negative offset fails while positioning, before any data moves. The read is still logged,
  // which is why four entries are expected below.
  read.offset = -4096;
  EXPECT_EQ(model.ReadAt(volume, &read), ReadStep::kPositioning);
  EXPECT_EQ(read.error, fake::code::kNegativeSeek);
  EXPECT_EQ(model.NowMilliseconds(), 30) << "a failed read takes no time";

  ASSERT_EQ(model.reads.size(), 4u);
  EXPECT_EQ(model.ReadOffsets(), (std::vector<std::int64_t>{0, 8192, 48 * kMiB - 1024, -4096}));
  EXPECT_EQ(model.reads[1].volume, "v2") << "a failed open takes no name";
  // A read is stamped with the time it began: the second started at 5 ms and ended at 15.
  EXPECT_EQ(model.reads[1].atMilliseconds, 5);
  EXPECT_TRUE(model.reads[1].intoAllocation);
  EXPECT_EQ(model.reads[3].failedStep, ReadStep::kPositioning);
  platform::IoCounters counters;
  ASSERT_EQ(model.ReadIoCounters(volume, &counters), 0u);
  // The counter adds the bytes delivered, not those asked for: 5220 in all, with nothing from the
  // failed fourth read.
  EXPECT_EQ(counters.bytesRead, 4096u + 100u + 1024u);

  model.FreeAligned(memory);
  model.CloseVolume(volume);
  EXPECT_EQ(model.OpenVolumeCount(), 0);
  EXPECT_EQ(model.LiveAllocationCount(), 0u);
  // Failed opens are recorded too, so there are three opens against two closes, and the first
  // entry has a code but no volume name.
  ASSERT_EQ(model.opens.size(), 3u);
  EXPECT_EQ(model.opens[0].error, fake::code::kNoSuchDevice);
  EXPECT_EQ(model.opens[0].volume, "");
  EXPECT_EQ(model.opens[2].use, OpenFor::kReading);
  EXPECT_EQ(model.closes.size(), 2u);
  // The probe v1 is left out because it was opened for geometry.
  EXPECT_EQ(model.ReadingVolumes(), (std::vector<std::string>{"v2"}));
}

TEST(StandInModelTest, KeysSignalsAndOutputFollowTheClock) {
  fake::Model model;
  model.PressKeyAt(20);
  model.SignalAt(10, platform::RunSignal::Resumed);
  model.SignalAt(30, platform::RunSignal::EndRequested);
  // Printing advances the clock, so the WriteOutput below moves it from 0 to 10 ms, where the
  // Resumed signal is due. The two waits then bring it to 20 for the key and 30 for the end
  // request.
  model.printMilliseconds = 10;

  EXPECT_FALSE(model.KeyWaiting());
  EXPECT_EQ(model.TakeRunSignal(), platform::RunSignal::None);
  EXPECT_EQ(model.WriteOutput("a\n"), 0u);
  EXPECT_EQ(model.TakeRunSignal(), platform::RunSignal::Resumed);
  // Resumed is handed out once, unlike the end request at the bottom, which is returned again on a
  // second look.
  EXPECT_EQ(model.TakeRunSignal(), platform::RunSignal::None);
  model.WaitMilliseconds(10);
  EXPECT_TRUE(model.KeyWaiting());
  model.TakeKey();
  EXPECT_FALSE(model.KeyWaiting()) << "a key is taken once";
  model.WaitMilliseconds(10);
  EXPECT_EQ(model.TakeRunSignal(), platform::RunSignal::EndRequested);
  EXPECT_EQ(model.TakeRunSignal(), platform::RunSignal::EndRequested) << "an end stays asked";
  model.WriteErrorLine("printf() failed: 5");

  EXPECT_EQ(model.output, "a\n");
  // WriteErrorLine adds the line end itself, whereas WriteOutput writes its text as given.
  EXPECT_EQ(model.errorOutput, "printf() failed: 5\n");
  ASSERT_EQ(model.writes.size(), 1u);
  // The write is stamped before its own 10 ms are added.
  EXPECT_EQ(model.writes[0].atMilliseconds, 0);
  // Looks that find no key are logged as well: one at 0 ms, then two at 20 ms, before and after
  // the key is taken.
  ASSERT_EQ(model.keyLooks.size(), 3u);
  EXPECT_EQ(model.keyLooks[1].atMilliseconds, 20);
  EXPECT_TRUE(model.keyLooks[1].waiting);
}

TEST(StandInModelTest, ProcessorsThreadClocksAndWordsAreTheTestsOwn) {
  fake::Model model;
  model.availableProcessors = {2, 5};
  model.errorWords[5] = "Input/output error";
  std::vector<int> processors;
  ASSERT_EQ(model.ListAvailableProcessors(&processors), 0u);
  EXPECT_EQ(processors, (std::vector<int>{2, 5}));
  EXPECT_EQ(model.PinThreadToProcessor(5), 0u);
  EXPECT_EQ(model.PinThreadToProcessor(3), fake::code::kInvalidArgument);
  // The refused processor 3 is in the list too: pins records what was attempted, not what
  // succeeded.
  EXPECT_EQ(model.pins, (std::vector<int>{5, 3}));

  platform::ThreadClock* clock = nullptr;
  // Thread clocks are unsupported until a test sets threadTimes, so this open has to come before
  // the assignment.
  EXPECT_EQ(model.OpenThreadClock(&clock), fake::code::kNotSupported);
  model.threadTimes = [](std::size_t thread, std::int64_t nanoseconds) {
    return platform::ThreadTimes{nanoseconds / 2, static_cast<std::int64_t>(thread)};
  };
  ASSERT_EQ(model.OpenThreadClock(&clock), 0u);
  model.WaitMilliseconds(8);
  platform::ThreadTimes times;
  ASSERT_EQ(model.ReadThreadClock(clock, &times), 0u);
  // The 8 ms wait is 8000000 ns on the model's clock, and the function above reports half of it as
  // running time.
  EXPECT_EQ(times.runningNanoseconds, 4000000);
  // This is the thread number passed to threadTimes, which the function returns as waiting time to
  // make it visible.
  EXPECT_EQ(times.waitingNanoseconds, 0);
  model.CloseThreadClock(clock);
  EXPECT_EQ(model.OpenThreadClockCount(), 0);

  EXPECT_EQ(model.DescribeErrorCode(5), "Input/output error");
  // A code without an entry in errorWords falls back to a text made from its number.
  EXPECT_EQ(model.DescribeErrorCode(7), "error 7");
}

TEST(StandInModelTest, DescribesADeviceAsSetOrByItsSectors) {
  fake::Model model;
  model.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  model.AddDevice(R"(\\.\sdb1:)", {64 * kMiB, 4096, 4096});
  model.deviceNames[R"(\\.\sdb1:)"] = "/dev/sdb1";
  platform::VolumeDescription described;
  described.model = "Disk";
  described.rotational = 0;
  model.DescribeDevice(R"(\\.\sdb1:)", described);

  Volume* drive = nullptr;
  Volume* named = nullptr;
  ASSERT_EQ(model.OpenVolume(kDrive, OpenFor::kReading, &drive), 0u);
  ASSERT_EQ(model.OpenVolume("/dev/sdb1", OpenFor::kReading, &named), 0u)
      << "a device opens by the name its users write";
  platform::VolumeDescription description;
  ASSERT_EQ(model.DescribeVolume(drive, &description), 0u);
  EXPECT_EQ(description.path, kDrive);
  // No description was set for this drive, so the sector size comes from AddDevice and the model
  // name stays empty.
  EXPECT_EQ(description.physicalSectorBytes, 4096u);
  EXPECT_EQ(description.model, "");
  // The same structure is filled again, so values left from the first drive would fail the checks
  // that follow.
  ASSERT_EQ(model.DescribeVolume(named, &description), 0u);
  EXPECT_EQ(description.path, "/dev/sdb1");
  EXPECT_EQ(description.model, "Disk");
  EXPECT_EQ(description.rotational, 0);
  model.CloseVolume(drive);
  model.CloseVolume(named);
}

TEST(StandInFaultsTest, TheNthCallFailsOnceOrFromThenOnAndWhatFiredIsCounted) {
  fake::Model model;
  model.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  fake::Faults faults(model);
  // Without a mode the fault fires once: open 2 fails with 5 and open 3 succeeds. The FromThenOn
  // fault below fails writes 2 and 3 alike.
  faults.Fail(fake::Operation::OpenVolume, 2, 5);
  faults.Fail(fake::Operation::WriteOutput, 2, 28, fake::FailMode::FromThenOn);

  std::vector<ErrorCode> opened;
  for (int i = 0; i < 3; ++i) {
    Volume* volume = nullptr;
    opened.push_back(faults.OpenVolume(kDrive, OpenFor::kGeometry, &volume));
    faults.CloseVolume(volume);
  }
  std::vector<ErrorCode> written;
  for (const char* text : {"a", "b", "c"}) written.push_back(faults.WriteOutput(text));

  EXPECT_EQ(opened, (std::vector<ErrorCode>{0, 5, 0}));
  EXPECT_EQ(written, (std::vector<ErrorCode>{0, 28, 28}));
  EXPECT_EQ(model.output, "a") << "a failed write writes nothing";
  EXPECT_EQ(model.opens.size(), 2u) << "a failed call does not reach the model";
  EXPECT_EQ(faults.Fired(fake::Operation::OpenVolume), 1u);
  EXPECT_EQ(faults.Fired(fake::Operation::WriteOutput), 2u);
  EXPECT_EQ(faults.Fired(), 3u);
  // Calls counts the failed call as well, three here, while the model saw just the two that were
  // passed on.
  EXPECT_EQ(faults.Calls(fake::Operation::OpenVolume), 3u);
  EXPECT_EQ(faults.Fired(fake::Operation::ReadAt), 0u);
}

TEST(StandInFaultsTest, AReadFailsAtTheStepItNamesAndTheCurrentDirectoryAsItsLineSays) {
  fake::Model model;
  model.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  fake::Faults faults(model);
  fake::Fault positioning;
  positioning.operation = fake::Operation::ReadAt;
  // Both ReadAt faults count the same calls from 1, so this one takes the first read, the next
  // takes the second, and the third goes through.
  positioning.nth = 1;
  positioning.code = 87;
  positioning.step = ReadStep::kPositioning;
  faults.Fail(positioning);
  // This form names no step, and the failure is then reported at kReading.
  faults.Fail(fake::Operation::ReadAt, 2, 23);
  fake::Fault directory;
  directory.operation = fake::Operation::ResolveVolume;
  directory.code = 3;
  // This becomes the failure's operation. The fault sets no nth, and the two resolves at the end
  // show that it fails the first call and lets the second pass.
  directory.resolving = "WideCharToMultiByte";
  faults.Fail(directory);

  Volume* volume = nullptr;
  ASSERT_EQ(faults.OpenVolume(kDrive, OpenFor::kReading, &volume), 0u);
  void* memory = faults.AllocateAligned(4096);
  Read read;
  read.data = static_cast<unsigned char*>(memory);
  read.bytesAsked = 4096;
  EXPECT_EQ(faults.ReadAt(volume, &read), ReadStep::kPositioning);
  EXPECT_EQ(read.error, 87u);
  EXPECT_EQ(faults.ReadAt(volume, &read), ReadStep::kReading);
  EXPECT_EQ(read.error, 23u);
  EXPECT_EQ(read.bytesRead, 0u);
  EXPECT_EQ(faults.ReadAt(volume, &read), ReadStep::kNone);
  EXPECT_EQ(read.bytesRead, 4096u);
  EXPECT_EQ(model.reads.size(), 1u);
  // Just the third read reached the model, and it took 10 ms with no readMilliseconds set; the two
  // injected failures took no time.
  EXPECT_EQ(model.NowMilliseconds(), 10);

  platform::ResolvedVolume resolved;
  platform::ResolveFailure failure;
  EXPECT_FALSE(faults.ResolveVolume(nullptr, &resolved, &failure));
  EXPECT_EQ(failure.operation, "WideCharToMultiByte");
  EXPECT_EQ(failure.code, 3u);
  EXPECT_TRUE(faults.ResolveVolume(nullptr, &resolved, &failure));
  EXPECT_EQ(resolved.devicePath, kDrive);
  faults.FreeAligned(memory);
  faults.CloseVolume(volume);
}

// The same faults over the real body this build runs on: what they fail
// never reaches it, what they do not fail is its own doing, and a fault's
// time is its clock's.
TEST(StandInFaultsTest, WrapARealBodyAsWell) {
  // The clock value in the name keeps separate runs from sharing one file in the temporary
  // directory.
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("randread-faults-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".txt"))
          .string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened again below.
  std::ofstream(path, std::ios::binary) << "a line\n";
  fake::Faults faults(platform::RealSystem());
  faults.Fail(fake::Operation::OpenTextFile, 1, 13);
  // AllocateAligned reports failure through a null pointer and has no error to fill in, so the
  // code is 0.
  faults.Fail(fake::Operation::AllocateAligned, 1, 0);
  const std::int64_t before = faults.NowNanoseconds();

  ErrorCode error = 0;
  EXPECT_EQ(faults.OpenTextFile(path, &error), nullptr);
  EXPECT_EQ(error, 13u);
  std::FILE* file = faults.OpenTextFile(path, &error);
  ASSERT_NE(file, nullptr) << "the second open reaches the real body: " << error;
  char line[16] = {};
  EXPECT_NE(std::fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line, "a line\n");
  // The file is closed before it is removed because Windows normally refuses to delete an open
  // file.
  std::fclose(file);
  std::remove(path.c_str());

  EXPECT_EQ(faults.AllocateAligned(1 << 20), nullptr);
  void* memory = faults.AllocateAligned(1 << 20);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 4096, 0u);
  faults.FreeAligned(memory);

  const std::vector<fake::FiredFault> fired = faults.FiredLog();
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].operation, fake::Operation::OpenTextFile);
  // The lower bound was read through the same Faults object before any call could fail, so both
  // times come from one clock.
  EXPECT_GE(fired[0].atNanoseconds, before);
  EXPECT_LE(fired[0].atNanoseconds, fired[1].atNanoseconds) << "the real clock, monotonic";
  EXPECT_EQ(faults.Calls(fake::Operation::OpenTextFile), 2u);
}

// Two reader threads read without pause while the loop waits 10 ms at a
// time, pausing between its waits long enough for both to be waiting for a
// turn: no read is made while the loop does not wait, each wait ends once
// the clock has reached its end, and each waiting reader reads in every wait.
TEST(StandInTurnsTest, ReadersReadOnlyWhileTheLoopWaitsAndEachInEveryWait) {
  fake::World world;
  world.model.AddDevice(kDrive, {64 * kMiB, 512, 4096});
  // At 3 ms a read, a 10 ms wait has room for several reads, so both readers can get a turn in it.
  world.model.readMilliseconds = [](std::uint64_t) { return std::int64_t{3}; };
  System& system = world.system();
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int k = 0; k < 2; ++k) {
    // The lambda captures by reference, so world, system and stop must outlive the threads; the
    // joins below ensure that.
    readers.emplace_back([&] {
      Volume* volume = nullptr;
      if (system.OpenVolume(kDrive, OpenFor::kReading, &volume) != 0) return;
      std::vector<unsigned char> memory(4096);
      Read read;
      read.data = memory.data();
      read.bytesAsked = 4096;
      while (!stop) system.ReadAt(volume, &read);
      system.CloseVolume(volume);
    });
  }
  // The reads made by the end of each wait, and by the end of the pause
  // before it: while the loop does not wait, the readers are held before
  // the model, so the log is the loop's to read.
  std::vector<std::size_t> readsBy;
  std::vector<std::size_t> readsBefore;
  for (int i = 0; i < 5; ++i) {
    // This is real time, not the model's clock: it gives both threads the chance to reach their
    // next ReadAt and be held there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    readsBefore.push_back(world.model.reads.size());
    // The end is worked out from the clock before the wait, in whole milliseconds: at 12 ms it is
    // 22, and the wait must not return earlier.
    const std::int64_t until = system.NowNanoseconds() / 1000000 + 10;
    system.WaitMilliseconds(10);
    EXPECT_GE(system.NowNanoseconds() / 1000000, until) << "wait " << i;
    readsBy.push_back(world.model.reads.size());
  }
  // A reader held in ReadAt cannot look at stop until it gets a turn, so stop is set before one
  // more wait, and the joins come after it.
  stop = true;
  // The readers may make one read each on their way out, once the loop waits.
  system.WaitMilliseconds(1);
  for (std::thread& reader : readers) reader.join();

  // Index of the first read that belongs to the wait being checked. If the first wait ended with 4
  // reads logged, the second covers entries from 4 up to its own total.
  std::size_t first = 0;
  for (std::size_t wait = 0; wait < readsBy.size(); ++wait) {
    // The log must not have grown during the pause: its size just before a wait has to equal its
    // size at the end of the previous one, or 0 before the first.
    EXPECT_EQ(readsBefore[wait], first) << "a read while the loop did not wait, before " << wait;
    std::set<std::string> readIn;
    for (std::size_t i = first; i < readsBy[wait]; ++i) readIn.insert(world.model.reads[i].volume);
    // A set ignores how many reads each volume made, so the readers may share a wait unevenly as
    // long as both appear.
    EXPECT_EQ(readIn, (std::set<std::string>{"v1", "v2"})) << "wait " << wait;
    first = readsBy[wait];
  }
}

}  // namespace
