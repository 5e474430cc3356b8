// The Windows body of the system seam: the Win32 API and the C runtime,
// defined one concept per file: current_volume.cpp (a run's argument or the
// current directory to its volume), device.cpp (opening a volume, its
// queries, positioned reads, its description and counters),
// completion_port.cpp (overlapped reads through an I/O completion port),
// memory.cpp, clock.cpp, console.cpp (output, the status line),
// keyboard.cpp, signals.cpp (Ctrl+C and Ctrl+Break), processors.cpp,
// thread_clock.cpp, machine.cpp, text.cpp (the file APIs' narrow and wide
// text), text_file.cpp.
#pragma once

#include <string>

#include "platform/system.h"
#include "platform/windows/win32.h"

namespace platform {

// A volume as the Windows body keeps it: the handle CreateFileA gave.
struct WindowsVolume final : Volume {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

class WindowsSystem final : public System {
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
  ErrorCode InvalidArgument() override { return ERROR_INVALID_PARAMETER; }
};

// The file APIs' narrow/wide conversions, in the code page the path library
// would choose (AreFileApisANSI: ANSI, else OEM). Characters without an
// equivalent become the code page's default character. 0, or the last-error
// code of the failed conversion.
ErrorCode ConvertToWideText(const std::string& narrow, std::wstring* wide);
ErrorCode ConvertToNarrowText(const std::wstring& wide, std::string* narrow);

// Takes Ctrl+C and Ctrl+Break as the run's end from the first call on.
void HandleControlEvents();

// A device control that returns only once it is done, on any handle (one
// opened for overlapped reads included). FALSE with the last-error code.
BOOL ControlAndWait(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                    LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned);

}  // namespace platform
