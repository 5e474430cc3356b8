// The Linux body of the platform operations, declared once and defined one
// concept per file: device.cpp (device I/O), console.cpp (output, keyboard,
// terminal and signals), current_volume.cpp (current directory and paths to
// block device), memory.cpp, clock.cpp, text.cpp (narrow/wide conversions),
// machine.cpp (the machine's name, its local time, error codes in words).
#pragma once

#include <cerrno>

#include "platform/platform.h"

namespace platform {

// The last-error code GetLastError reports: errno of the failed call.
extern DWORD lastError;

// CLOCK_MONOTONIC in nanoseconds (clock.cpp): the fine clock, and the
// console's pace for looking at the foreground.
std::int64_t MonotonicNanoseconds();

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
  BOOL DescribeVolume(HANDLE device, VolumeDescription* description) override;
  BOOL ReadIoCounters(HANDLE device, IoCounters* counters) override;
  void WriteErrorLine(const std::string& line) override;
  BOOL QualifyPath(const std::string& path, std::string* qualified) override;
  std::string NameDevice(const std::string& devicePath) override;
  std::string DescribeErrorCode(DWORD code) override;
  std::string ReadMachineName() override;
  std::string ReadLocalTime() override;
};

}  // namespace platform
