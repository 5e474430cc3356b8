// The Linux body of the platform operations, declared once and defined one
// concept per file: device.cpp (device I/O), console.cpp (output),
// keyboard.cpp (keys and the terminal's mode), signals.cpp (signals),
// current_volume.cpp (current directory and paths to block device),
// memory.cpp, clock.cpp, text.cpp (narrow/wide conversions), read_queue.cpp
// (queued reads through io_uring), thread_clock.cpp (a thread's processor
// time), machine.cpp (the machine's name, its local time, error codes in
// words).
#pragma once

#include <cerrno>
#include <cstdint>

#include "platform/linux/system.h"
#include "platform/platform.h"

namespace platform {

// The last-error code GetLastError reports: errno of the failed call.
extern DWORD lastError;

// What a reading handle is (device.cpp opens it; read_queue.cpp queues
// reads on its descriptor).
struct OpenDevice {
  int fd;
  std::int64_t position;  // kept here, so that a block costs one pread
  int statFd = -1;        // the device's sysfs counters, once asked for
};

inline OpenDevice* ToDevice(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? nullptr
                                                             : static_cast<OpenDevice*>(handle);
}

inline BOOL Fail(int error) {
  lastError = static_cast<DWORD>(error);
  return FALSE;
}

class LinuxOperations final : public Operations {
 public:
  HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                     LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                     DWORD flagsAndAttributes, HANDLE templateFile) override;
  BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                       LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                       LPOVERLAPPED overlapped) override;
  BOOL CloseHandle(HANDLE object) override;
  DWORD GetLastError() override { return lastError; }
  void GetSystemInfo(LPSYSTEM_INFO systemInfo) override;
  BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer,
                        DWORD moveMethod) override;
  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
                LPOVERLAPPED overlapped) override;
  DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) override;
  BOOL ConvertToWide(const std::string& narrow, std::wstring* wide) override;
  BOOL ConvertToNarrow(const std::wstring& wide, std::string* narrow) override;
  int vprintf(const char* format, std::va_list args) override;
  std::int32_t clock() override;
  int _kbhit() override;
  int _getch() override;
  void* _aligned_malloc(std::size_t size, std::size_t alignment) override;
  void _aligned_free(void* memory) override;
  RunSignal TakeRunSignal() override;
  std::int64_t ReadFineClock() override;
  void WaitMilliseconds(std::uint32_t milliseconds) override;
  BOOL ListAvailableProcessors(std::vector<int>* processors) override;
  BOOL PinThreadToProcessor(int processor) override;
  BOOL DescribeVolume(HANDLE device, VolumeDescription* description) override;
  BOOL ReadIoCounters(HANDLE device, IoCounters* counters) override;
  void WriteErrorLine(const std::string& line) override;
  void ShowProgress(const std::string& text) override;
  BOOL QualifyPath(const std::string& path, std::string* qualified) override;
  std::string NameDevice(const std::string& devicePath) override;
  std::string DescribeErrorCode(DWORD code) override;
  std::string ReadMachineName() override;
  std::string ReadLocalTime() override;
  std::FILE* OpenTextFile(const std::string& path, DWORD* error) override;
  BOOL OpenThreadClock(ThreadClock** clock) override;
  BOOL ReadThreadClock(ThreadClock* clock, ThreadTimes* times) override;
  void CloseThreadClock(ThreadClock* clock) override;
  BOOL OpenReadQueue(HANDLE device, std::uint32_t depth, void* buffer, std::uint32_t blockBytes,
                     SlotQueue** queue) override;
  BOOL SubmitReads(SlotQueue* queue, const QueuedRead* reads, std::uint32_t count,
                   Submission when) override;
  int TakeCompletedReads(SlotQueue* queue, CompletedRead* completed, std::uint32_t capacity,
                         std::uint32_t minimum, std::uint32_t waitMilliseconds) override;
  void CloseReadQueue(SlotQueue* queue) override;
  std::uint32_t CancelReadQueue(SlotQueue* queue, std::uint32_t waitMilliseconds) override;
  BOOL DescribeReadQueue(SlotQueue* queue, ReadQueueSetup* setup) override;
  void FailWithInvalidArgument() override;
};

}  // namespace platform
