// The stand-in system for tests: a single-threaded model of volumes. Devices
// by path with their size, sectors, volume length and contents; a virtual
// clock that reads and output move on; keys and run signals at chosen clock
// readings; queued reads that end at times fixed when they are submitted;
// and a named log per kind of event (what was opened, read, queued, taken,
// cancelled, closed, written), as ninja's test file system keeps them.
//
// It takes no lock and knows no threads: fake/turns.h puts reader threads
// behind one lock in front of it, and fake/faults.h fails its calls on cue.
// Its codes are Windows' numbers, which the tests' expected lines read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace platform {
namespace fake {

// The codes the model reports of its own accord.
namespace code {
constexpr ErrorCode kInvalidFunction = 1;
constexpr ErrorCode kNoSuchDevice = 2;
constexpr ErrorCode kAccessDenied = 5;
constexpr ErrorCode kInvalidHandle = 6;
constexpr ErrorCode kNotSupported = 50;
constexpr ErrorCode kInvalidArgument = 87;
constexpr ErrorCode kNegativeSeek = 131;
// Reads beyond Model::readLimit, so that a test that forgot its key ends.
constexpr ErrorCode kReadLimit = 0xFA4E;
}  // namespace code

constexpr std::int64_t kNanosecondsPerMillisecond = 1000000;

struct Device {
  // What the geometry reports: on Windows, the whole physical disk.
  std::int64_t size = 0;
  std::uint32_t bytesPerSector = 512;
  std::uint32_t bytesPerPhysicalSector = 512;
  // What the length query reports, and where reads end: the volume itself,
  // which may be shorter than its disk. Negative: the same as `size`.
  std::int64_t volumeLength = -1;
  // What a read finds: fills `length` bytes read at `offset`. Empty: the
  // memory is left as it is.
  std::function<void(std::int64_t offset, unsigned char* bytes, std::uint32_t length)> contents =
      nullptr;
};

// Where the device's reads end.
inline std::int64_t LengthOf(const Device& device) {
  return device.volumeLength < 0 ? device.size : device.volumeLength;
}

// --- The named logs ------------------------------------------------------------

struct Opened {
  std::string path;
  OpenFor use = OpenFor::kGeometry;
  std::string volume;  // "v1", "v2" ... in the order opened; "" where it failed
  ErrorCode error = 0;
  std::int64_t atMilliseconds = 0;
};

struct Closed {
  std::string volume;  // "unknown" where the pointer was none of the model's
};

// One positioned read (ReadAt).
struct ReadDone {
  std::string volume;
  std::int64_t offset = 0;
  std::uint32_t bytesAsked = 0;
  std::uint32_t bytesRead = 0;
  ErrorCode error = 0;
  ReadStep failedStep = ReadStep::kNone;
  // Its memory is a block the model allocated (else the caller's own).
  bool intoAllocation = false;
  std::int64_t atMilliseconds = 0;
  std::size_t logIndex = 0;  // its entry in `log`, which orders it among other calls
};

// One read of a SubmitReads batch.
struct Queued {
  std::string volume;
  std::int64_t offset = 0;
  std::uint32_t slot = 0;
  std::uint32_t bytesAsked = 0;
  // Fixed at submission: the bytes it brings and its error (a read past
  // readLimit), and the clock reading it ends at.
  std::uint32_t bytesRead = 0;
  ErrorCode error = 0;
  std::int64_t atMilliseconds = 0;
  std::int64_t endsAtMilliseconds = 0;
  // CloseReadQueue cancelled it before it ended: it brought nothing.
  bool cancelled = false;
  std::size_t logIndex = 0;  // its SubmitReads entry in `log`
};

struct Submitted {
  std::uint32_t count = 0;
  Submission when = Submission::kNow;
  ErrorCode error = 0;
};

struct Taken {
  std::uint32_t capacity = 0;
  std::uint32_t minimum = 0;
  int taken = 0;  // -1: refused
  std::int64_t atMilliseconds = 0;
  std::int64_t endedAtMilliseconds = 0;  // when its wait returned
  std::size_t logIndex = 0;              // its entry in `log`
};

struct Cancelled {
  std::uint32_t waitMilliseconds = 0;
  std::uint32_t left = 0;  // still in flight after it
  std::int64_t atMilliseconds = 0;
};

struct QueueClosed {
  std::uint32_t cancelled = 0;  // reads in flight that it cancelled
};

struct QueueOpened {
  std::string volume;
  std::uint32_t depth = 0;
  std::uint32_t bytesAsked = 0;  // the first slot's
  // Every slot's memory lies in blocks the model allocated.
  bool intoAllocations = false;
  ErrorCode error = 0;
};

struct Allocated {
  std::size_t bytes = 0;
  bool given = false;  // false: AllocateAligned gave nullptr
};

struct Freed {
  // The memory was the model's, and an open queue's slots still lie in it.
  bool known = false;
  bool ofOpenQueue = false;
};

struct Written {
  std::string text;
  std::int64_t atMilliseconds = 0;
};

struct KeyLook {
  bool waiting = false;
  std::int64_t atMilliseconds = 0;
};

class Model final : public System {
 public:
  Model();
  ~Model() override;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // --- Set-up -------------------------------------------------------------
  // A device at `devicePath`, such as \\.\C:; where deviceNames names the
  // path, it opens by that name too.
  void AddDevice(const std::string& devicePath, Device device);
  // What DescribeVolume reports for the device; its path is the one opened
  // when left empty. Without it, the device's own sectors.
  void DescribeDevice(const std::string& devicePath, VolumeDescription description);
  // The device's own counters of I/O by others as they stand when the clock
  // reads `milliseconds`; the model adds what the program read.
  void SetOtherIo(const std::string& devicePath,
                  std::function<IoCounters(std::int64_t milliseconds)> otherIo);
  // A key arrives when the clock reads `milliseconds` or later.
  void PressKeyAt(std::int64_t milliseconds);
  // TakeRunSignal reports `signal` once the clock reads `milliseconds`.
  void SignalAt(std::int64_t milliseconds, RunSignal signal);

  // ResolveVolume, by the root-name rule (\\.\C: from C:\work). A path
  // without a root name (as Linux users write them: /mnt/data) is first
  // qualified through `qualifiedPaths` (sdb1:/mnt/data), or, where
  // `pathsOnNoDevice` lists it, held by no device, with that code. An empty
  // current directory fails its query, as Windows' empty answer does.
  std::string currentDirectory = "C:\\work";
  std::map<std::string, std::string> qualifiedPaths;
  std::map<std::string, ErrorCode> pathsOnNoDevice;
  // A device path as its users write it (\\.\sdb1: -> /dev/sdb1): what
  // ResolveVolume gives and what the device opens by. Unlisted: the path.
  std::map<std::string, std::string> deviceNames;
  // DescribeErrorCode's words; an unlisted code reads "error N".
  std::map<ErrorCode, std::string> errorWords;
  std::string machineName = "fakehost";
  std::vector<int> availableProcessors{0, 1, 2, 3};
  std::string localTime = "2026-12-14T03:05:09+00:00";
  // The wall clock (UTC nanoseconds since 1970) when the clock reads 0; it
  // moves with the clock. The default is the instant localTime names.
  std::int64_t wallClockAtZero = std::int64_t{1797217509} * 1000000000;
  // How long the Nth read takes (1-based, positioned and queued counted
  // together). A queued read submitted at t ends at t plus its time,
  // whatever else is in flight: the device serves any number at once.
  std::function<std::int64_t(std::uint64_t)> readMilliseconds = [](std::uint64_t) {
    return std::int64_t{10};
  };
  // When set, queued reads are served one at a time in the order submitted,
  // each for this long by its offset, and readMilliseconds is not asked for
  // them: a read ends its time after the later of its submission and the
  // end of the read before it.
  std::function<std::int64_t(std::int64_t)> serialMillisecondsAt;
  // How long each WriteOutput takes.
  std::int64_t printMilliseconds = 0;
  // How many bytes the Nth read brings, when less than the device holds.
  std::function<std::uint32_t(std::uint64_t)> readLength;
  // Reads beyond this many fail with code::kReadLimit.
  std::uint64_t readLimit = 100000;
  ReadQueueSetup readQueueSetup = [] {
    ReadQueueSetup setup;
    setup.engine = "fake";
    return setup;
  }();
  // What ReadThreadClock reports of the Nth thread clock opened (from 0)
  // when the clock reads `nanoseconds`. Unset: OpenThreadClock fails with
  // code::kNotSupported, as where the system keeps no time per thread.
  std::function<ThreadTimes(std::size_t thread, std::int64_t nanoseconds)> threadTimes;

  // --- Observation ----------------------------------------------------------
  // The clock; tests may speak milliseconds (it moves by whole ones).
  std::int64_t nanoseconds = 0;
  std::int64_t NowMilliseconds() const { return nanoseconds / kNanosecondsPerMillisecond; }

  std::string output;                 // what WriteOutput wrote
  std::string errorOutput;            // the lines WriteErrorLine wrote, each with its end
  std::vector<std::string> progress;  // every status line given ("" clears it)
  std::vector<Written> writes;
  std::vector<Opened> opens;
  std::vector<Closed> closes;
  std::vector<ReadDone> reads;
  std::vector<QueueOpened> queueOpens;
  std::vector<Submitted> submissions;
  std::vector<Queued> queued;
  std::vector<Taken> takes;
  std::vector<Cancelled> cancels;
  std::vector<QueueClosed> queueCloses;
  std::vector<Allocated> allocations;
  std::vector<Freed> frees;
  std::vector<KeyLook> keyLooks;
  std::vector<int> pins;  // the processors asked for, refused ones too
  // The paths ResolveVolume looked for among qualifiedPaths and
  // pathsOnNoDevice, in order: those without a root name, or starting with
  // a separator.
  std::vector<std::string> qualifying;
  std::size_t threadClockReads = 0;
  // Every call, in order, as text (`OpenVolume(\\.\C:, geometry) -> v1`): for
  // a failing test's message and for tests of the order of the steps.
  std::vector<std::string> log;
  std::vector<std::string> LogOf(const std::string& prefix) const;

  // The offsets of every positioned read, in order; and of every queued read
  // of `volume` (all volumes where empty).
  std::vector<std::int64_t> ReadOffsets(const std::string& volume = std::string()) const;
  std::vector<std::int64_t> QueuedOffsets(const std::string& volume = std::string()) const;
  // The volumes opened for reading (positioned or queued), in order.
  std::vector<std::string> ReadingVolumes() const;

  int OpenVolumeCount() const { return static_cast<int>(volumes_.size()); }
  std::size_t LiveAllocationCount() const { return blocks_.size(); }
  int OpenReadQueueCount() const { return static_cast<int>(queues_.size()); }
  int OpenThreadClockCount() const { return static_cast<int>(threadClocks_.size()); }
  std::uint32_t ReadsInFlight() const;

  // --- System ---------------------------------------------------------------
  bool ResolveVolume(const char* argument, ResolvedVolume* volume,
                     ResolveFailure* failure) override;
  ErrorCode OpenVolume(const std::string& devicePath, OpenFor use, Volume** volume) override;
  void CloseVolume(Volume* volume) override;
  ErrorCode ReadGeometry(Volume* volume, VolumeGeometry* geometry) override;
  ErrorCode ReadAlignment(Volume* volume, VolumeAlignment* alignment) override;
  ErrorCode ReadVolumeLength(Volume* volume, std::int64_t* lengthBytes) override;
  ReadStep ReadAt(Volume* volume, Read* read) override;
  ErrorCode DescribeVolume(Volume* volume, VolumeDescription* description) override;
  ErrorCode ReadIoCounters(Volume* volume, IoCounters* counters) override;
  ErrorCode OpenReadQueue(Volume* volume, Read* slots, std::uint32_t depth,
                          ReadQueue** queue) override;
  ErrorCode SubmitReads(ReadQueue* queue, Read* const* reads, std::uint32_t count,
                        Submission when) override;
  int TakeCompletedReads(ReadQueue* queue, Read** completed, std::uint32_t capacity,
                         std::uint32_t minimum, std::chrono::nanoseconds wait,
                         ErrorCode* error) override;
  std::uint32_t CancelReadQueue(ReadQueue* queue, std::uint32_t waitMilliseconds) override;
  void CloseReadQueue(ReadQueue* queue) override;
  ErrorCode DescribeReadQueue(ReadQueue* queue, ReadQueueSetup* setup) override;
  void* AllocateAligned(std::size_t bytes) override;
  void FreeAligned(void* memory) override;
  std::int64_t NowNanoseconds() override { return nanoseconds; }
  // Nothing else moves the clock of a single-threaded model: the wait does.
  void WaitMilliseconds(std::uint32_t milliseconds) override;
  // To the nanosecond: a paced reader waits for its reads' due times.
  void WaitUntilNanoseconds(std::int64_t deadline) override;
  std::int64_t WallClockNanoseconds() override { return wallClockAtZero + nanoseconds; }
  bool KeyWaiting() override;
  // With no key waiting, does nothing, as the real bodies without a console.
  void TakeKey() override;
  RunSignal TakeRunSignal() override;
  ErrorCode WriteOutput(const std::string& text) override;
  void WriteErrorLine(const std::string& line) override;
  void ShowProgress(const std::string& text) override { progress.push_back(text); }
  ErrorCode ListAvailableProcessors(std::vector<int>* processors) override;
  // Refused with code::kInvalidArgument off availableProcessors.
  ErrorCode PinThreadToProcessor(int processor) override;
  ErrorCode OpenThreadClock(ThreadClock** clock) override;
  ErrorCode ReadThreadClock(ThreadClock* clock, ThreadTimes* times) override;
  void CloseThreadClock(ThreadClock* clock) override;
  std::string DescribeErrorCode(ErrorCode code) override;
  std::string ReadMachineName() override { return machineName; }
  std::string ReadLocalTime() override { return localTime; }
  // A real file, through the real body: the compared runs are files the
  // test wrote.
  std::FILE* OpenTextFile(const std::string& path, ErrorCode* error) override;
  ErrorCode InvalidArgument() override { return code::kInvalidArgument; }

 private:
  struct OpenVolumeState final : Volume {
    std::string name;    // v1, v2 ...
    std::string path;    // as opened
    std::string device;  // its key among the devices
    OpenFor use = OpenFor::kGeometry;
  };
  struct Pending {
    Read* read;
    std::int64_t endsAt;  // nanoseconds
    std::size_t entry;    // its entry in `queued`
  };
  struct Queue final : ReadQueue {
    std::string volume;
    std::string device;
    std::vector<Pending> pending;  // in the order they end
  };
  struct Clock final : ThreadClock {
    std::size_t number = 0;
  };

  void Advance(std::int64_t milliseconds);
  bool Due(std::int64_t milliseconds) const {
    return nanoseconds >= milliseconds * kNanosecondsPerMillisecond;
  }
  OpenVolumeState* Find(Volume* volume);
  Queue* FindQueue(ReadQueue* queue);
  const Device* DeviceAt(const std::string& path, std::string* key) const;
  bool InAllocation(const unsigned char* memory, std::size_t bytes) const;
  std::uint64_t QueuedBytesEnded() const;

  std::map<std::string, Device> devices_;
  std::map<std::string, VolumeDescription> descriptions_;
  std::map<std::string, std::function<IoCounters(std::int64_t)>> otherIo_;
  std::map<Volume*, std::unique_ptr<OpenVolumeState>> volumes_;
  int volumesOpened_ = 0;
  std::map<void*, std::size_t> blocks_;  // address -> bytes
  std::map<ReadQueue*, std::unique_ptr<Queue>> queues_;
  std::map<ThreadClock*, std::unique_ptr<Clock>> threadClocks_;
  std::size_t threadClocksOpened_ = 0;
  std::vector<std::int64_t> keys_;  // milliseconds, ascending from keysTaken_
  std::size_t keysTaken_ = 0;
  std::vector<std::pair<std::int64_t, RunSignal>> signals_;
  bool endRequested_ = false;
  std::uint64_t readsMade_ = 0;
  std::uint64_t bytesBrought_ = 0;       // by reads taken, or ended and discarded
  std::int64_t serialDeviceFreeAt_ = 0;  // nanoseconds
};

}  // namespace fake
}  // namespace platform
