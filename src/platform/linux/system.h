// The Linux body of the system seam, declared once and defined one concept
// per file: volumes.cpp (names to volumes, opening, the block-device
// ioctls, positioned reads, descriptions and counters), read_queue_records.cpp
// (queued reads through io_uring), console.cpp (output), keyboard.cpp (keys),
// signals.cpp, memory.cpp, clock.cpp, processors.cpp, thread_clock.cpp,
// machine.cpp (the machine, its time, error codes in words) and text_file.cpp.
// Every system call it makes that a test may fail goes through
// system_calls.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/system.h"

namespace platform {

// A volume as the Linux body keeps it: the device's descriptor, and its
// sysfs counters once asked for.
struct LinuxVolume final : Volume {
  int fd = -1;
  int statFd = -1;
};

class LinuxSystem final : public System {
 public:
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

  std::int64_t NowNanoseconds() override;
  void WaitMilliseconds(std::uint32_t milliseconds) override;
  void WaitUntilNanoseconds(std::int64_t deadline) override;
  std::int64_t WallClockNanoseconds() override;

  bool KeyWaiting() override;
  void TakeKey() override;
  RunSignal TakeRunSignal() override;

  ErrorCode WriteOutput(const std::string& text) override;
  void WriteErrorLine(const std::string& line) override;
  void ShowProgress(const std::string& text) override;

  ErrorCode ListAvailableProcessors(std::vector<int>* processors) override;
  ErrorCode PinThreadToProcessor(int processor) override;
  ErrorCode OpenThreadClock(ThreadClock** clock) override;
  ErrorCode ReadThreadClock(ThreadClock* clock, ThreadTimes* times) override;
  void CloseThreadClock(ThreadClock* clock) override;

  std::string DescribeErrorCode(ErrorCode code) override;
  std::string ReadMachineName() override;
  std::string ReadLocalTime() override;
  std::FILE* OpenTextFile(const std::string& path, ErrorCode* error) override;
  ErrorCode InvalidArgument() override;
};

// The one Linux body of the process.
System& LinuxBody();

// Opens the block device node `node` read-only (volumes.cpp), O_DIRECT if
// `direct`: the node is looked at first (O_PATH, fstat) and that very node
// reopened, so that no other kind of file is ever opened. The descriptor,
// or a negative errno (ENOTBLK for anything but a block device).
int OpenBlockDevice(const std::string& node, bool direct);

// CLOCK_MONOTONIC in nanoseconds (clock.cpp): the fine clock, and the
// keyboard's pace for looking at the foreground. Async-signal-safe.
std::int64_t MonotonicNanoseconds();

// Whether every page of [memory, memory + bytes) is a huge page (memory.cpp),
// from the process's own map; false where it cannot tell.
bool LiesOnHugePages(const void* memory, std::size_t bytes);

// `bytes` at `alignment` (any power of two), a buffer of half a huge page or
// more on huge pages of its own where the system gives them (memory.cpp).
// nullptr with errno set where it cannot be had.
void* AllocateOnPages(std::size_t bytes, std::size_t alignment);
void FreeFromPages(void* memory);

}  // namespace platform
