// The platform operations on Windows: the Win32-shaped ones passed straight
// through, the others by the system body, their codes as the last error.
#include <conio.h>
#include <malloc.h>

#include <cerrno>
#include <cstdio>

#include "platform/elapsed_milliseconds.h"
#include "platform/windows/operations.h"

namespace platform {
namespace {

BOOL Succeeded(ErrorCode code) {
  if (code == 0) return TRUE;
  ::SetLastError(code);
  return FALSE;
}

LONGLONG CounterFrequency() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// At namespace scope, not a function's static: a call needs no guard check.
const LONGLONG counterFrequency = CounterFrequency();

// Whole seconds and the remainder apart, so that the product never
// overflows.
std::uint64_t CounterIn(LONGLONG unitsPerSecond) {
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  const LONGLONG seconds = counter.QuadPart / counterFrequency;
  const LONGLONG rest = counter.QuadPart % counterFrequency;
  return static_cast<std::uint64_t>(seconds * unitsPerSecond +
                                    rest * unitsPerSecond / counterFrequency);
}

// The clock counts from here, which is as close to the process's start as
// a library can get.
const std::uint64_t processStartMs = CounterIn(1000);

}  // namespace

Operations& RealOperations() {
  static WindowsOperations operations;
  return operations;
}

HANDLE WindowsOperations::CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                                      LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                      DWORD flagsAndAttributes, HANDLE templateFile) {
  return ::CreateFileA(fileName, desiredAccess, shareMode, security, creationDisposition,
                       flagsAndAttributes, templateFile);
}

BOOL WindowsOperations::DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                        DWORD inBufferSize, LPVOID outBuffer,
                                        DWORD outBufferSize, LPDWORD bytesReturned,
                                        LPOVERLAPPED overlapped) {
  if (overlapped == nullptr) {
    return ControlAndWait(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                          bytesReturned);
  }
  return ::DeviceIoControl(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                           outBufferSize, bytesReturned, overlapped);
}

BOOL WindowsOperations::SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove,
                                         PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  return ::SetFilePointerEx(file, distanceToMove, newFilePointer, moveMethod);
}

BOOL WindowsOperations::ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead,
                                 LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped) {
  return ::ReadFile(file, buffer, numberOfBytesToRead, numberOfBytesRead, overlapped);
}

DWORD WindowsOperations::GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  return ::GetCurrentDirectoryW(bufferLength, buffer);
}

// A Windows path names its volume itself (a drive or a network name), or
// names none.
BOOL WindowsOperations::QualifyPath(const std::string& path, std::string* qualified) {
  *qualified = path;
  return TRUE;
}

std::string WindowsOperations::NameDevice(const std::string& devicePath) { return devicePath; }

BOOL WindowsOperations::ConvertToWide(const std::string& narrow, std::wstring* wide) {
  return Succeeded(ConvertToWideText(narrow, wide));
}

BOOL WindowsOperations::ConvertToNarrow(const std::wstring& wide, std::string* narrow) {
  return Succeeded(ConvertToNarrowText(wide, narrow));
}

int WindowsOperations::vprintf(const char* format, std::va_list args) {
  const int written = std::vprintf(format, args);
  // Every line reaches a pipe or a file at once, not when the CRT's
  // buffer fills; a buffered write fails only there.
  if (written < 0 || std::fflush(stdout) != 0) {
    Fail(static_cast<DWORD>(errno));
    return -1;
  }
  return written;
}

// Not the C runtime's clock(): it stops at 2^31 - 1 after 24.8 days, while
// the loop expects a count that wraps at 32 bits.
std::int32_t WindowsOperations::clock() {
  return MillisecondsSince(processStartMs, CounterIn(1000));
}

std::int64_t WindowsOperations::ReadFineClock() { return system_.NowNanoseconds(); }

void WindowsOperations::WaitMilliseconds(std::uint32_t milliseconds) {
  system_.WaitMilliseconds(milliseconds);
}

int WindowsOperations::_kbhit() { return system_.KeyWaiting() ? 1 : 0; }

int WindowsOperations::_getch() { return ::_getch(); }

void WindowsOperations::GetSystemInfo(LPSYSTEM_INFO systemInfo) { ::GetSystemInfo(systemInfo); }

void* WindowsOperations::_aligned_malloc(std::size_t size, std::size_t alignment) {
  return ::_aligned_malloc(size, alignment);
}

void WindowsOperations::_aligned_free(void* memory) { ::_aligned_free(memory); }

RunSignal WindowsOperations::TakeRunSignal() { return system_.TakeRunSignal(); }

BOOL WindowsOperations::ListAvailableProcessors(std::vector<int>* processors) {
  return Succeeded(system_.ListAvailableProcessors(processors));
}

BOOL WindowsOperations::PinThreadToProcessor(int processor) {
  return Succeeded(system_.PinThreadToProcessor(processor));
}

BOOL WindowsOperations::DescribeVolume(HANDLE device, VolumeDescription* description) {
  WindowsVolume volume;
  volume.handle = device;
  return Succeeded(system_.DescribeVolume(&volume, description));
}

BOOL WindowsOperations::ReadIoCounters(HANDLE device, IoCounters* counters) {
  WindowsVolume volume;
  volume.handle = device;
  return Succeeded(system_.ReadIoCounters(&volume, counters));
}

void WindowsOperations::WriteErrorLine(const std::string& line) { system_.WriteErrorLine(line); }

void WindowsOperations::ShowProgress(const std::string& text) { system_.ShowProgress(text); }

std::string WindowsOperations::DescribeErrorCode(DWORD code) {
  return system_.DescribeErrorCode(code);
}

std::string WindowsOperations::ReadMachineName() { return system_.ReadMachineName(); }

std::string WindowsOperations::ReadLocalTime() { return system_.ReadLocalTime(); }

std::FILE* WindowsOperations::OpenTextFile(const std::string& path, DWORD* error) {
  ErrorCode code = 0;
  std::FILE* file = system_.OpenTextFile(path, &code);
  *error = code;
  return file;
}

BOOL WindowsOperations::OpenThreadClock(ThreadClock** clock) {
  return Succeeded(system_.OpenThreadClock(clock));
}

BOOL WindowsOperations::ReadThreadClock(ThreadClock* clock, ThreadTimes* times) {
  return Succeeded(system_.ReadThreadClock(clock, times));
}

void WindowsOperations::CloseThreadClock(ThreadClock* clock) { system_.CloseThreadClock(clock); }

}  // namespace platform
